import { describe, expect, it, vi } from "vitest";
import {
  exitLine,
  InputSender,
  MAX_BACKLOG_CHARS,
  MAX_WRITE_CHARS,
  MAX_UNPARSED_CHARS,
  TerminalOutput,
  type OutputChunk,
} from "./terminalOutput";

/** Frames run when the test says so; the emulator parses when the test says so. */
class Harness {
  frames: Array<() => void> = [];
  writes: string[] = [];
  unparsed: Array<() => void> = [];
  autoParse = true;
  output = new TerminalOutput(
    {
      write: (text, parsed) => {
        this.writes.push(text);
        if (this.autoParse) parsed();
        else this.unparsed.push(parsed);
      },
    },
    {
      request: (cb) => this.frames.push(cb),
      cancel: (handle) => {
        this.frames[handle - 1] = () => {};
      },
    },
  );

  frame(): void {
    const due = this.frames.splice(0);
    for (const cb of due) cb();
  }

  /** Runs frames until nothing is pending. */
  drain(): string {
    for (let i = 0; i < 10000 && this.frames.length > 0; i++) this.frame();
    return this.writes.join("");
  }
}

const chunks = (from: number, to: number): OutputChunk[] =>
  Array.from({ length: to - from + 1 }, (_, i) => ({ seq: from + i, data: `<${from + i}>` }));

describe("merging the snapshot with live output", () => {
  it.each([
    { case: "live chunks also held by the snapshot", live: [5, 6], snapshot: [1, 6], shown: [1, 6] },
    { case: "live chunks newer than the snapshot", live: [6, 7, 8], snapshot: [1, 6], shown: [1, 8] },
    { case: "a snapshot missing its oldest chunks", live: [], snapshot: [40, 42], shown: [40, 42] },
    { case: "only live chunks and an empty snapshot", live: [3, 4], snapshot: null, shown: [3, 4] },
    // A flood while the snapshot was on its way: the core's buffer no longer holds
    // the oldest live chunks, which must still be shown.
    { case: "live chunks older than the snapshot's oldest", live: [1, 10], snapshot: [8, 12], shown: [1, 12] },
  ])("shows every chunk once for $case", ({ live, snapshot, shown }) => {
    const h = new Harness();
    if (live.length) for (const c of chunks(live[0], live[live.length - 1])) h.output.live(c.data, c.seq);
    expect(h.writes).toEqual([]);
    h.output.applySnapshot(snapshot ? chunks(snapshot[0], snapshot[1]) : []);
    expect(h.drain()).toBe(chunks(shown[0], shown[1]).map((c) => c.data).join(""));
  });

  it("drops a live chunk numbered below one already written, even if it was never shown", () => {
    const h = new Harness();
    h.output.applySnapshot([]);
    h.output.live("<5>", 5);
    h.output.live("<4>", 4);
    h.output.live("<5 again>", 5);
    h.output.live("<6>", 6);
    expect(h.drain()).toBe("<5><6>");
  });

  it("numbers a chunk without a sequence number after the last one", () => {
    const h = new Harness();
    h.output.applySnapshot(chunks(1, 2));
    h.output.live("<n>", null);
    h.output.live("<3>", 3);
    expect(h.drain()).toBe("<1><2><n>");
    expect(h.output.lastAppliedSeq).toBe(3);
  });

  it("applies the queued chunks when the snapshot cannot be had", () => {
    const h = new Harness();
    h.output.live("<7>", 7);
    h.output.applySnapshot(null);
    expect(h.drain()).toBe("<7>");
  });

  it("writes the exit line after all output received before the exit, snapshot or not", () => {
    const h = new Harness();
    h.output.live("<2>", 2);
    h.output.exit(0);
    h.output.applySnapshot(chunks(1, 1));
    expect(h.drain()).toBe(`<1><2>${exitLine(0)}`);
    expect(exitLine(137)).toBe("\r\n\x1b[90m[Process exited with code 137]\x1b[0m\r\n");
  });
});

describe("writing to the emulator", () => {
  it("writes to an idle emulator at once and what arrives while it parses once a frame, replayed output apart from live output", () => {
    const h = new Harness();
    h.autoParse = false;
    h.output.live("<4>", 4);
    h.output.applySnapshot(chunks(1, 3));
    expect(h.writes).toEqual(["<1><2><3>", "<4>"]);
    h.output.live("<5>", 5);
    h.output.live("<6>", 6);
    expect(h.frames).toHaveLength(1);
    h.frame();
    expect(h.writes).toEqual(["<1><2><3>", "<4>", "<5><6>"]);
    // Parsed: the next arrival is written without waiting for a frame.
    for (const parsed of h.unparsed.splice(0)) parsed();
    h.output.live("<7>", 7);
    expect(h.writes).toEqual(["<1><2><3>", "<4>", "<5><6>", "<7>"]);
    expect(h.frames).toHaveLength(0);
  });

  it("spreads a flood over frames and pauses while the emulator is behind, losing nothing", () => {
    const h = new Harness();
    h.autoParse = false;
    h.output.applySnapshot([]);
    const piece = "x".repeat(4096);
    const total = Math.ceil((MAX_UNPARSED_CHARS * 3) / piece.length);
    for (let seq = 1; seq <= total; seq++) h.output.live(piece, seq);
    for (let i = 0; i < 100; i++) h.frame();
    const written = h.writes.reduce((n, w) => n + w.length, 0);
    expect(Math.max(...h.writes.map((w) => w.length))).toBeLessThanOrEqual(MAX_WRITE_CHARS);
    expect(written).toBeLessThanOrEqual(MAX_UNPARSED_CHARS + MAX_WRITE_CHARS);
    expect(h.frames).toHaveLength(0);
    for (let i = 0; i < 10000 && (h.unparsed.length > 0 || h.frames.length > 0); i++) {
      for (const parsed of h.unparsed.splice(0)) parsed();
      h.frame();
    }
    expect(h.writes.join("").length).toBe(total * piece.length);
    expect(h.output.backlogChars).toBe(0);
    expect(h.output.stats.gaps).toBe(0);
  });

  it("tells its observer of the backlog as it grows and as the emulator works through it", () => {
    const seen: number[] = [];
    const parsed: Array<() => void> = [];
    const frames: Array<() => void> = [];
    const output = new TerminalOutput(
      { write: (_text, done) => parsed.push(done) },
      { request: (cb) => frames.push(cb), cancel: () => {} },
      (chars) => seen.push(chars),
    );
    output.applySnapshot([]);
    output.live("abc", 1);
    output.live("de", 2);
    for (const cb of frames.splice(0)) cb();
    expect(seen).toEqual([3, 5]);
    for (const done of parsed.splice(0)) done();
    expect(seen).toEqual([3, 5, 2, 0]);
  });

  it("drops pending output and late chunks once disposed", () => {
    const h = new Harness();
    h.autoParse = false;
    h.output.applySnapshot(chunks(1, 1));
    h.output.live("<2>", 2);
    h.output.dispose();
    h.output.live("<3>", 3);
    h.output.exit(1);
    h.frame();
    for (const parsed of h.unparsed.splice(0)) parsed();
    expect(h.writes).toEqual(["<1>"]);
  });
});

describe("sending input", () => {
  it("sends input in order, one write at a time, joining what was typed meanwhile", async () => {
    const sent: string[] = [];
    const finish: Array<() => void> = [];
    const sender = new InputSender((data) => {
      sent.push(data);
      return new Promise<void>((resolve) => finish.push(resolve));
    });
    sender.send("e");
    sender.send("ch");
    sender.send("o\r");
    expect(sent).toEqual(["e"]);
    finish.shift()!();
    await Promise.resolve();
    await Promise.resolve();
    expect(sent).toEqual(["e", "cho\r"]);
  });

  it("keeps sending after a rejected write", async () => {
    const sent: string[] = [];
    vi.spyOn(console, "error").mockImplementation(() => {});
    const sender = new InputSender(async (data) => {
      sent.push(data);
      if (data === "a") throw "session not found: s";
    });
    sender.send("a");
    sender.send("b");
    for (let i = 0; i < 5; i++) await Promise.resolve();
    expect(sent).toEqual(["a", "b"]);
  });
});

describe("holding back a flood of output", () => {
  it("asks the desktop to wait while the backlog is large and lets go once the emulator caught up", async () => {
    const h = new Harness();
    h.autoParse = false;
    h.output.applySnapshot([]);
    const piece = "x".repeat(64 * 1024);
    let seq = 0;
    let held: Promise<void> | undefined;
    while (!held) held = h.output.live(piece, ++seq);
    expect(h.output.backlogChars).toBeGreaterThanOrEqual(MAX_BACKLOG_CHARS);
    let released = false;
    void held.then(() => {
      released = true;
    });
    await Promise.resolve();
    expect(released).toBe(false);
    // The emulator parses everything: frames keep writing until the backlog is gone.
    for (let i = 0; i < 1000 && (h.frames.length > 0 || h.unparsed.length > 0); i++) {
      h.frame();
      for (const parsed of h.unparsed.splice(0)) parsed();
    }
    await held;
    expect(released).toBe(true);
    expect(h.output.backlogChars).toBe(0);
    expect(h.writes.join("").length).toBe(seq * piece.length);
  });

  it("lets go of a waiting desktop when the view goes away", async () => {
    const h = new Harness();
    h.autoParse = false;
    h.output.applySnapshot([]);
    let held: Promise<void> | undefined;
    for (let seq = 1; !held; seq++) held = h.output.live("y".repeat(1024 * 1024), seq);
    h.output.dispose();
    await expect(held).resolves.toBeUndefined();
  });
});
