import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../api", async (importOriginal) => (await import("./testSupport")).fakeClient(await importOriginal()));

import * as api from "../api";
import { AUTO_RESTART_DELAY_MS, AutoRestartWatcher } from "./autoRestart";
import { stopAgent } from "./sessionOps";
import { useSessionStore, type SessionRecord } from "./sessionStore";
import { agent, EventHub, quietConsole, resetStores, settle } from "./testSupport";

const client = vi.mocked(api);
const sessions = () => useSessionStore.getState().sessions;
let hub: EventHub;
let watcher: AutoRestartWatcher | null = null;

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
  watcher = new AutoRestartWatcher();
  await settle();
}

beforeEach(() => {
  vi.resetAllMocks();
  vi.useFakeTimers();
  quietConsole();
  resetStores();
  hub = new EventHub();
  client.onPtyExit.mockImplementation((id, handler) => hub.listen(`pty:exit:${id}`, (p) => handler(p as number)));
});

afterEach(() => {
  watcher?.dispose();
  watcher = null;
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
    watcher = new AutoRestartWatcher();
    useSessionStore.getState().removeSession("s-1");
    const unlisten = vi.fn();
    confirm(unlisten);
    await settle();
    expect(unlisten).toHaveBeenCalled();
    expect(client.onPtyExit).toHaveBeenCalledTimes(1);
  });
});
