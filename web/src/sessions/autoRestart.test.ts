import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../api", async (importOriginal) => (await import("../../test/sessionFixtures")).fakeClient(await importOriginal()));

import * as api from "../api";
import { AUTO_RESTART_DELAY_MS, AutoRestartWatcher, restartPending, usePendingRestartStore } from "./autoRestart";
import { SessionFeeds } from "./sessionFeed";
import { autoRestartTurnedOff, startAgent, stopAgent } from "./sessionOps";
import { useProjectStore } from "../stores/projectStore";
import { useSessionStore, type SessionRecord } from "./sessionStore";
import { agent, EventHub, project, quietConsole, resetStores, settle } from "../../test/sessionFixtures";

const client = vi.mocked(api);
const sessions = () => useSessionStore.getState().sessions;
let hub: EventHub;
let watcher: AutoRestartWatcher | null = null;
let stopFeeds: (() => void) | null = null;

/** The page's feeds and the watcher over them, as the page root starts them. */
function startWatching() {
  const feeds = new SessionFeeds();
  stopFeeds = feeds.start();
  watcher = new AutoRestartWatcher(feeds);
}

const rec = (over: Partial<SessionRecord>): SessionRecord => ({
  sessionId: "s-1",
  projectId: "p1",
  label: "Agent: Codex",
  shell: "codex",
  status: "running",
  kind: "agent",
  entityId: "a1",
  autoRestart: true,
  ...over,
});

async function watch(records: SessionRecord[], activeSessionId: string | null = null) {
  useSessionStore.setState({ sessions: records, activeSessionId });
  startWatching();
  await settle();
}

beforeEach(() => {
  vi.resetAllMocks();
  vi.useFakeTimers();
  quietConsole();
  resetStores();
  hub = new EventHub();
  client.onPtyExit.mockImplementation((id, handler) => hub.listen(`pty:exit:${id}`, (p) => handler(p as number)));
  client.onPtyData.mockImplementation((id, handler) =>
    hub.listen(`pty:data:${id}`, (p) => void handler((p as { data: string }).data, (p as { seq: number }).seq)),
  );
  client.ptyReplay.mockResolvedValue({ chunks: [], exitCode: null });
});

afterEach(() => {
  watcher?.dispose();
  watcher = null;
  stopFeeds?.();
  stopFeeds = null;
  vi.useRealTimers();
});

describe("the automatic restart", () => {
  it("starts an exited agent again after the pause, in its place, without taking the active mark", async () => {
    await watch([rec({}), rec({ sessionId: "t-1", kind: "terminal", entityId: undefined, autoRestart: undefined })], "t-1");
    client.spawnAgent.mockResolvedValue("s-2");
    hub.emit("pty:exit:s-1", 1);
    expect(sessions()[0].status).toBe("stopped");
    await vi.advanceTimersByTimeAsync(AUTO_RESTART_DELAY_MS - 1);
    expect(client.spawnAgent).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(client.spawnAgent).toHaveBeenCalledWith("a1");
    expect(sessions().map((r) => [r.sessionId, r.status])).toEqual([
      ["s-2", "running"],
      ["t-1", "running"],
    ]);
    expect(useSessionStore.getState().activeSessionId).toBe("t-1");
    await settle();
    expect(hub.count("pty:exit:s-1")).toBe(0);
    expect(hub.count("pty:exit:s-2")).toBe(1);
  });

  it("starts an agent again whose program ended before the page listened to it", async () => {
    client.ptyReplay.mockResolvedValueOnce({ chunks: [{ seq: 1, data: "not-signed-in\r\n" }], exitCode: 1 });
    client.spawnAgent.mockResolvedValue("s-2");
    await watch([rec({})]);
    expect(sessions()[0].status).toBe("stopped");
    await vi.advanceTimersByTimeAsync(AUTO_RESTART_DELAY_MS);
    expect(client.spawnAgent).toHaveBeenCalledTimes(1);
    expect(sessions().map((r) => [r.sessionId, r.status])).toEqual([["s-2", "running"]]);
  });

  it("moves the active mark with the replacement when the exited session was active", async () => {
    await watch([rec({})], "s-1");
    client.spawnAgent.mockResolvedValue("s-2");
    hub.emit("pty:exit:s-1", 0);
    await vi.advanceTimersByTimeAsync(AUTO_RESTART_DELAY_MS);
    expect(useSessionStore.getState().activeSessionId).toBe("s-2");
  });

  it("runs a saved command again without sending a working directory", async () => {
    await watch([rec({ kind: "command", entityId: "c1", label: "Command: Dev" })]);
    client.runCommand.mockResolvedValue("s-2");
    hub.emit("pty:exit:s-1", 0);
    await vi.advanceTimersByTimeAsync(AUTO_RESTART_DELAY_MS);
    expect(client.runCommand).toHaveBeenCalledWith("c1", {}, undefined);
  });

  it.each([
    { case: "a terminal", over: { kind: "terminal" as const, entityId: undefined } },
    { case: "an agent without auto-restart", over: { autoRestart: false } },
    { case: "an agent without a record id", over: { entityId: undefined } },
  ])("only marks $case stopped", async ({ over }) => {
    await watch([rec(over)]);
    hub.emit("pty:exit:s-1", 0);
    await vi.advanceTimersByTimeAsync(AUTO_RESTART_DELAY_MS * 4);
    expect(sessions()[0].status).toBe("stopped");
    expect(client.spawnAgent).not.toHaveBeenCalled();
    expect(client.spawnTerminal).not.toHaveBeenCalled();
  });

  it("never subscribes to the exit of error sessions", async () => {
    await watch([rec({ sessionId: "agent-error-a1-5", error: "x", status: "stopped" })]);
    expect(client.onPtyExit).not.toHaveBeenCalled();
  });

  it("starts no copy when the agent is stopped during the pause", async () => {
    await watch([rec({})]);
    hub.emit("pty:exit:s-1", 0);
    await stopAgent(agent());
    await vi.advanceTimersByTimeAsync(AUTO_RESTART_DELAY_MS);
    expect(client.spawnAgent).not.toHaveBeenCalled();
    expect(sessions()[0]).toMatchObject({ status: "stopped", autoRestart: false });
  });

  it("starts no copy when the record leaves the store during the pause", async () => {
    await watch([rec({})]);
    hub.emit("pty:exit:s-1", 0);
    useSessionStore.getState().removeSession("s-1");
    await vi.advanceTimersByTimeAsync(AUTO_RESTART_DELAY_MS);
    expect(client.spawnAgent).not.toHaveBeenCalled();
  });

  it("ends a copy that started after its record was removed", async () => {
    await watch([rec({})]);
    let finish: (id: string) => void = () => {};
    client.spawnAgent.mockReturnValue(new Promise((resolve) => (finish = resolve)));
    hub.emit("pty:exit:s-1", 0);
    await vi.advanceTimersByTimeAsync(AUTO_RESTART_DELAY_MS);
    useSessionStore.getState().removeSession("s-1");
    finish("s-2");
    await settle();
    expect(client.killAgent).toHaveBeenCalledWith("s-2");
    expect(sessions()).toEqual([]);
  });

  it("leaves the record stopped under its old id when the restart fails", async () => {
    await watch([rec({})]);
    client.spawnAgent.mockRejectedValue("Unable to spawn codex because it does not exist on the filesystem.");
    hub.emit("pty:exit:s-1", 0);
    await vi.advanceTimersByTimeAsync(AUTO_RESTART_DELAY_MS);
    expect(sessions()[0]).toMatchObject({ sessionId: "s-1", status: "stopped" });
    expect(console.error).toHaveBeenCalledWith(
      "auto-restart failed for",
      "s-1",
      "Unable to spawn codex because it does not exist on the filesystem.",
    );
  });

  it("cancels the subscription of a record that left the store before it was confirmed", async () => {
    let confirm: (unlisten: () => void) => void = () => {};
    client.onPtyExit.mockReturnValue(new Promise((resolve) => (confirm = resolve)));
    useSessionStore.setState({ sessions: [rec({})] });
    startWatching();
    useSessionStore.getState().removeSession("s-1");
    const unlisten = vi.fn();
    confirm(unlisten);
    await settle();
    expect(unlisten).toHaveBeenCalled();
    expect(client.onPtyExit).toHaveBeenCalledTimes(1);
  });
});

describe("an agent whose program exits at once", () => {
  /** Each start takes a moment to answer, and its program ends right after. */
  function exitingAtOnce() {
    let started = 0;
    client.spawnAgent.mockImplementation(
      () =>
        new Promise((resolve) => {
          const id = `s-${++started}`;
          setTimeout(() => {
            resolve(id);
            setTimeout(() => hub.emit(`pty:exit:${id}`, 1), 20);
          }, 30);
        }),
    );
    client.killAgent.mockResolvedValue(null);
    return () => started;
  }
  const flaky = agent({ autoRestart: true });
  const agentRecords = () => sessions().filter((r) => r.kind === "agent");

  it("is started no more after Stop, however often Start was pressed during its restarts", async () => {
    await watch([]);
    const starts = exitingAtOnce();
    void startAgent(flaky);
    await vi.advanceTimersByTimeAsync(35);
    // Presses of Start at every moment of the cycle: during the pause, while a
    // restart is on its way, right after a start.
    for (let press = 0; press < 12; press++) {
      await vi.advanceTimersByTimeAsync(45 + press * 17);
      void startAgent(flaky);
    }
    await vi.advanceTimersByTimeAsync(25);
    await stopAgent(flaky);
    const afterStop = starts();
    await vi.advanceTimersByTimeAsync(AUTO_RESTART_DELAY_MS * 20);
    expect(starts() - afterStop).toBe(0);
    expect(agentRecords()).toHaveLength(1);
    expect(agentRecords()[0]).toMatchObject({ status: "stopped", autoRestart: false });
    // Every copy but the last one shown was ended by the page or by itself.
    expect(client.killAgent.mock.calls.length).toBeGreaterThan(0);
  });

  it("keeps one session and one pending restart when Start is pressed during the pause", async () => {
    await watch([]);
    const starts = exitingAtOnce();
    void startAgent(flaky);
    await vi.advanceTimersByTimeAsync(35);
    await vi.advanceTimersByTimeAsync(60); // exited: the pause has begun
    expect(agentRecords()[0].status).toBe("stopped");
    await vi.advanceTimersByTimeAsync(100);
    void startAgent(flaky); // replaces the restart that was waiting
    await vi.advanceTimersByTimeAsync(AUTO_RESTART_DELAY_MS + 10);
    // The press started one copy; its exit waits out its own pause.
    expect(starts()).toBe(2);
    expect(agentRecords()).toHaveLength(1);
  });

  const pending = () => restartPending(usePendingRestartStore.getState().pending, "agent", "a1");

  it("shows its restart as under way from each exit until the new session is in place, for as many runs as it makes", async () => {
    await watch([]);
    const starts = exitingAtOnce();
    void startAgent(flaky);
    await vi.advanceTimersByTimeAsync(35);
    expect(pending()).toBe(false);
    // One run: the pause, 30 ms to start, 20 ms running.
    for (let run = 1; run <= 5; run++) {
      await vi.advanceTimersByTimeAsync(25); // exited: the pause has begun
      expect([agentRecords()[0].status, pending()]).toEqual(["stopped", true]);
      await vi.advanceTimersByTimeAsync(AUTO_RESTART_DELAY_MS + 10); // starting
      expect([agentRecords()[0].status, pending()]).toEqual(["stopped", true]);
      await vi.advanceTimersByTimeAsync(15); // in place
      expect([agentRecords()[0].status, pending(), starts()]).toEqual(["running", false, run + 1]);
    }
  });

  it.each([
    { case: "during the pause", after: 60 },
    { case: "while the restart is starting", after: 60 + AUTO_RESTART_DELAY_MS + 10 },
  ])("is started no more after Stop $case, and its restart is no longer under way", async ({ after }) => {
    await watch([]);
    const starts = exitingAtOnce();
    void startAgent(flaky);
    await vi.advanceTimersByTimeAsync(35);
    await vi.advanceTimersByTimeAsync(after);
    expect([agentRecords()[0].status, pending()]).toEqual(["stopped", true]);
    const before = starts();
    await stopAgent(flaky);
    expect(pending()).toBe(false);
    await vi.advanceTimersByTimeAsync(AUTO_RESTART_DELAY_MS * 20);
    // A start already asked for is ended as soon as it answers.
    expect(starts()).toBe(before);
    expect(agentRecords()).toHaveLength(1);
    expect(agentRecords()[0]).toMatchObject({ status: "stopped", autoRestart: false });
    expect(pending()).toBe(false);
    if (after > 60) expect(client.killAgent).toHaveBeenCalledWith(`s-${before}`);
  });

  it.each([
    { case: "automatic restart turned off in the form", act: () => autoRestartTurnedOff("agent", "a1") },
    { case: "the record deleted", act: () => useSessionStore.getState().removeSession(agentRecords()[0].sessionId) },
    { case: "its project removed", act: () => useProjectStore.setState({ projects: [project("p2")], activeProjectId: "p2" }) },
  ])("is not started again once $case", async ({ act }) => {
    await watch([]);
    const starts = exitingAtOnce();
    void startAgent(flaky);
    await vi.advanceTimersByTimeAsync(35);
    await vi.advanceTimersByTimeAsync(60);
    act();
    await vi.advanceTimersByTimeAsync(AUTO_RESTART_DELAY_MS * 10);
    expect(starts()).toBe(1);
  });
});
