import { Terminal } from "@xterm/xterm";
import { afterEach, describe, expect, it } from "vitest";
import { filterReplayAnswers } from "./replayAnswers";
import { TerminalOutput } from "./terminalOutput";

/** Queries a program like vim sends at start, each answered by the emulator. */
const QUERIES = [
  "\x1b[c", // primary device attributes
  "\x1b[>c", // secondary device attributes
  "\x1b[6n", // cursor position
  "\x1b]11;?\x07", // background colour
  "\x1b]10;?\x1b\\", // foreground colour
  "\x1b[?2004$p", // a private mode's state
  "\x1bP$qm\x1b\\", // a setting
  "\x1b[?1004h", // focus reporting, which reports the focus at once
];

/** A real emulator fed through the view's output path; frames run at once. */
function harness() {
  const term = new Terminal({ allowProposedApi: true });
  // Colour reports come from the opened emulator's theme.
  term.open(document.body.appendChild(document.createElement("div")));
  const output = new TerminalOutput(
    { write: (text, parsed) => term.write(text, parsed) },
    { request: (cb) => (queueMicrotask(cb), 1), cancel: () => {} },
  );
  const filter = filterReplayAnswers(term, output);
  const sent: string[] = [];
  term.onData((data) => {
    if (filter.allows()) sent.push(data);
  });
  /** Resolves once the emulator has parsed everything written so far. */
  const parsed = () => new Promise<void>((resolve) => term.write("", resolve));
  const settle = async () => {
    for (let i = 0; i < 20 && output.backlogChars > 0; i++) await parsed();
    await parsed();
  };
  return { term, output, filter, sent, settle };
}

let open: Array<{ dispose(): void }> = [];
afterEach(() => {
  for (const t of open) t.dispose();
  open = [];
});

describe("answers to terminal queries", () => {
  it.each(QUERIES.map((q) => [JSON.stringify(q), q]))("are sent for live output %s", async (_name, query) => {
    const h = harness();
    open.push(h.term, h.filter);
    h.output.applySnapshot([]);
    h.output.live(query, 1);
    await h.settle();
    expect(h.sent.join("")).not.toBe("");
  });

  it("are not sent for any query in a replayed snapshot, while live queries around it are answered", async () => {
    const h = harness();
    open.push(h.term, h.filter);
    h.output.live("\x1b[5n", 3); // arrives before the snapshot answer, newer than it
    h.output.applySnapshot([
      { seq: 1, data: QUERIES.join("") },
      { seq: 2, data: "prompt$ " },
    ]);
    await h.settle();
    expect(h.sent).toEqual(["\x1b[0n"]);
    h.output.live(QUERIES[0], 4);
    await h.settle();
    expect(h.sent).toEqual(["\x1b[0n", "\x1b[?1;2c"]);
  });

  it("keeps the replayed output's effect on the screen and modes", async () => {
    const h = harness();
    open.push(h.term, h.filter);
    h.output.applySnapshot([{ seq: 1, data: "\x1b[?2004h" + QUERIES.join("") + "shown" }]);
    await h.settle();
    expect(h.term.buffer.active.getLine(0)?.translateToString(true)).toBe("shown");
    expect(h.term.modes.bracketedPasteMode).toBe(true);
    expect(h.sent).toEqual([]);
  });
});
