import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../api", async (importOriginal) => (await import("../../test/sessionFixtures")).fakeClient(await importOriginal()));

import * as api from "../api";
import type { PtyReplay } from "../api";
import { FEED_OUTPUT_MAX_CHARS, SessionFeeds, type FeedViewer } from "./sessionFeed";
import { useSessionStore, type SessionRecord } from "./sessionStore";
import { exitLine, TerminalOutput, type OutputChunk } from "./terminalOutput";
import { EventHub, quietConsole, resetStores, settle } from "../../test/sessionFixtures";

const client = vi.mocked(api);
let hub: EventHub;
let feeds: SessionFeeds;
let stopFeeds: () => void;
/** The replay answers, settled by the test. */
let answerReplay: (answer: PtyReplay | Error) => void;

const record = (over: Partial<SessionRecord> = {}): SessionRecord => ({
  sessionId: "s-1",
  projectId: "p1",
  label: "Agent: Codex",
  shell: "codex",
  status: "running",
  kind: "agent",
  entityId: "a1",
  ...over,
});
const chunk = (seq: number, data = `line ${seq}\r\n`): OutputChunk => ({ seq, data });
const data = (seq: number, text?: string) => hub.emit("pty:data:s-1", chunk(seq, text));
const status = (id = "s-1") => useSessionStore.getState().sessions.find((r) => r.sessionId === id)?.status;

/** A terminal view's output, written into one text at once. */
function textViewer() {
  const seen = { text: "", replays: 0, exits: [] as number[] };
  const output = new TerminalOutput(
    { write: (text, parsed) => ((seen.text += text), parsed()) },
    { request: (cb) => (queueMicrotask(cb), 1), cancel: () => {} },
  );
  const viewer: FeedViewer = {
    replay: (chunks) => {
      seen.replays += 1;
      output.applySnapshot(chunks);
    },
    live: (c) => output.live(c.data, c.seq),
    exit: (code) => {
      seen.exits.push(code);
      output.exit(code);
    },
  };
  return { viewer, seen };
}

beforeEach(() => {
  vi.resetAllMocks();
  quietConsole();
  resetStores();
  hub = new EventHub();
  client.onPtyExit.mockImplementation((id, handler) => hub.listen(`pty:exit:${id}`, (p) => handler(p as number)));
  client.onPtyData.mockImplementation((id, handler) =>
    hub.listen(`pty:data:${id}`, (p) => handler((p as OutputChunk).data, (p as OutputChunk).seq)),
  );
  client.ptyReplay.mockImplementation(
    () =>
      new Promise((resolve, reject) => {
        answerReplay = (answer) => (answer instanceof Error ? reject(answer) : resolve(answer));
      }),
  );
  feeds = new SessionFeeds();
  stopFeeds = feeds.start();
});

afterEach(() => stopFeeds());

/** A record comes into the store; its feed listens and asks for the replay. */
async function started(over: Partial<SessionRecord> = {}) {
  useSessionStore.getState().addSession(record(over));
  await settle();
}

describe("a session's feed", () => {
  it("listens to the session before it asks what the session wrote", async () => {
    await started();
    expect(hub.count("pty:data:s-1")).toBe(1);
    expect(hub.count("pty:exit:s-1")).toBe(1);
    expect(client.ptyReplay).toHaveBeenCalledWith("s-1");
  });

  it.each([
    {
      case: "a program that ended before the page listened",
      live: () => {},
      answer: { chunks: [chunk(1, "not-signed-in\r\n")], exitCode: 1 },
      after: () => {},
      shown: "not-signed-in\r\n",
    },
    {
      case: "a program whose output came live while the replay was on its way",
      live: () => {
        data(2);
        data(3);
        hub.emit("pty:exit:s-1", 1);
      },
      answer: { chunks: [chunk(1), chunk(2)], exitCode: null },
      after: () => {},
      shown: "line 1\r\nline 2\r\nline 3\r\n",
    },
    {
      case: "a program whose exit came both live and in the replay",
      live: () => {
        data(1);
        hub.emit("pty:exit:s-1", 1);
      },
      answer: { chunks: [chunk(1)], exitCode: 1 },
      after: () => hub.emit("pty:exit:s-1", 1),
      shown: "line 1\r\n",
    },
    {
      case: "a program that ended after the replay",
      live: () => {},
      answer: { chunks: [chunk(1)], exitCode: null },
      after: () => {
        data(1);
        data(2);
        hub.emit("pty:exit:s-1", 1);
      },
      shown: "line 1\r\nline 2\r\n",
    },
  ])("shows each chunk of $case once, then its exit once, and marks it stopped", async ({ live, answer, after, shown }) => {
    const ended = vi.fn();
    feeds.onEnd(ended);
    await started();
    const early = textViewer();
    feeds.attach("s-1", early.viewer);
    live();
    answerReplay(answer);
    await settle();
    after();
    // A view made afterwards (another place, a project switch) shows the same.
    const late = textViewer();
    feeds.attach("s-1", late.viewer);
    await settle();
    for (const { seen } of [early, late]) {
      expect(seen.text).toBe(shown + exitLine(1));
      expect(seen.exits).toEqual([1]);
    }
    expect(status()).toBe("stopped");
    expect(ended).toHaveBeenCalledTimes(1);
    expect(ended).toHaveBeenCalledWith("s-1", 1);
  });

  it("marks a terminal whose shell ended at once stopped too", async () => {
    await started({ kind: "terminal", entityId: undefined, label: "bash \u2014 1" });
    answerReplay({ chunks: [], exitCode: 0 });
    await settle();
    expect(status()).toBe("stopped");
  });

  it("shows only live output when the replay fails, and the exit that follows", async () => {
    await started();
    const { viewer, seen } = textViewer();
    feeds.attach("s-1", viewer);
    answerReplay(new Error("boom"));
    await settle();
    data(4);
    hub.emit("pty:exit:s-1", 2);
    await settle();
    expect(seen).toMatchObject({ text: "line 4\r\n" + exitLine(2), replays: 1, exits: [2] });
    expect(status()).toBe("stopped");
  });

  it("keeps the newest output within its budget, the newest chunk always", async () => {
    await started();
    answerReplay({ chunks: [], exitCode: null });
    await settle();
    const seqs = () => {
      const kept: number[] = [];
      feeds.attach("s-1", { replay: (chunks) => kept.push(...(chunks ?? []).map((c) => c.seq)), live: () => undefined, exit: () => {} });
      return kept;
    };
    const tenth = FEED_OUTPUT_MAX_CHARS / 10;
    for (let seq = 1; seq <= 25; seq++) data(seq, "x".repeat(tenth));
    expect(seqs()).toEqual([16, 17, 18, 19, 20, 21, 22, 23, 24, 25]);
    data(26, "y".repeat(FEED_OUTPUT_MAX_CHARS + 5));
    expect(seqs()).toEqual([26]);
  });

  it("holds the session's events while a view cannot take more", async () => {
    await started();
    answerReplay({ chunks: [], exitCode: null });
    await settle();
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    feeds.attach("s-1", { replay: () => {}, live: () => held, exit: () => {} });
    // The feed's handler of the session's output events, as the bridge calls it.
    const handler = client.onPtyData.mock.calls[0][1];
    expect(handler("a", 1)).toBeInstanceOf(Promise);
    const answer = handler("b", 2) as Promise<void>;
    let settled = false;
    void answer.then(() => (settled = true));
    await settle();
    expect(settled).toBe(false);
    release();
    await settle();
    expect(settled).toBe(true);
  });
});

describe("the feeds of the session store", () => {
  it("follow its records, never an error session's, and stop listening when a record goes", async () => {
    await started();
    await started({ sessionId: "agent-error-a1-5", error: "x", status: "stopped" });
    expect(client.ptyReplay.mock.calls.map(([id]) => id)).toEqual(["s-1"]);
    useSessionStore.getState().replaceSessionId("s-1", "s-2");
    await settle();
    expect(hub.count("pty:data:s-1")).toBe(0);
    expect(hub.count("pty:data:s-2")).toBe(1);
    expect(feeds.feed("s-1")).toBeUndefined();
  });

  it("keep a feed with a view attached until the view goes", async () => {
    await started();
    const detach = feeds.attach("s-1", textViewer().viewer);
    useSessionStore.getState().removeSession("s-1");
    expect(feeds.feed("s-1")).toBeDefined();
    detach();
    expect(feeds.feed("s-1")).toBeUndefined();
    expect(hub.count("pty:exit:s-1")).toBe(0);
  });

  it("cancel a subscription confirmed after its record left", async () => {
    let confirm: (unlisten: () => void) => void = () => {};
    client.onPtyExit.mockReturnValue(new Promise((resolve) => (confirm = resolve)));
    useSessionStore.getState().addSession(record());
    useSessionStore.getState().removeSession("s-1");
    const unlisten = vi.fn();
    confirm(unlisten);
    await settle();
    expect(unlisten).toHaveBeenCalled();
    expect(client.ptyReplay).not.toHaveBeenCalled();
  });
});
