import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../api", async (importOriginal) => (await import("../../test/sessionFixtures")).fakeClient(await importOriginal()));

import * as api from "../api";
import { useViewStore } from "../stores/viewStore";
import {
  killSession,
  restartAgent,
  restartSession,
  runCommand,
  shellDisplayName,
  spawnNew,
  startAgent,
  stopAgent,
  stopCommand,
} from "./sessionOps";
import { useSessionNoticeStore, useSessionStore } from "./sessionStore";
import { agent, command, quietConsole, resetStores } from "../../test/sessionFixtures";

const client = vi.mocked(api);
const sessions = () => useSessionStore.getState().sessions;
const active = () => useSessionStore.getState().activeSessionId;
const terminalErrors = () => useSessionNoticeStore.getState().terminalErrors;

beforeEach(() => {
  vi.resetAllMocks();
  quietConsole();
  resetStores();
});

describe("starting terminals", () => {
  it.each([
    [undefined, "shell"],
    ["/bin/zsh", "zsh"],
    ["C:\\Tools\\pwsh.EXE", "pwsh"],
    ["/opt/run.cmd", "run"],
    ["/usr/bin/", "shell"],
    [".exe", "shell"],
  ])("names the shell %s %s", (path, name) => {
    expect(shellDisplayName(path)).toBe(name);
  });

  it("opens the terminal in the project folder and numbers it after every record of the project", async () => {
    useSessionStore.setState({
      sessions: [
        { sessionId: "agent-1", projectId: "p1", label: "Agent: X", shell: "x", status: "running", kind: "agent", entityId: "a" },
        { sessionId: "other", projectId: "p2", label: "t", shell: "default", status: "running" },
      ],
    });
    client.spawnTerminal.mockResolvedValue("t-1");
    await expect(spawnNew("/bin/bash")).resolves.toBe("t-1");
    expect(client.spawnTerminal).toHaveBeenCalledWith("p1", "/bin/bash", "/work/p1");
    expect(sessions()[2]).toEqual({
      sessionId: "t-1",
      projectId: "p1",
      label: "bash \u2014 2",
      shell: "/bin/bash",
      status: "running",
      kind: "terminal",
    });
    expect(active()).toBe("t-1");
  });

  it("does nothing without an active project", async () => {
    resetStores(null);
    await expect(spawnNew()).resolves.toBeUndefined();
    expect(client.spawnTerminal).not.toHaveBeenCalled();
  });

  it("shows a failed start with the error's text and adds nothing, until a start succeeds", async () => {
    client.spawnTerminal.mockRejectedValueOnce("project folder unavailable (/gone): No such file or directory (os error 2)");
    await expect(spawnNew()).resolves.toBeUndefined();
    expect(sessions()).toEqual([]);
    expect(terminalErrors()).toEqual({
      p1: "project folder unavailable (/gone): No such file or directory (os error 2)",
    });
    client.spawnTerminal.mockResolvedValueOnce("t-1");
    await spawnNew();
    expect(terminalErrors()).toEqual({});
    expect(sessions()[0]).toMatchObject({ label: "shell \u2014 1", shell: "default" });
  });

  it("restarts a terminal under a new id in the same place, keeping its label", async () => {
    client.spawnTerminal.mockResolvedValueOnce("t-1").mockResolvedValueOnce("t-2");
    await spawnNew();
    await spawnNew();
    useSessionStore.getState().updateSession("t-1", { label: "build", status: "stopped" });
    client.restartTerminal.mockResolvedValue("t-1b");
    await restartSession("t-1");
    expect(sessions().map((r) => [r.sessionId, r.label, r.status])).toEqual([
      ["t-1b", "build", "running"],
      ["t-2", "shell \u2014 2", "running"],
    ]);
  });

  it("keeps the record when a restart fails and shows why", async () => {
    client.spawnTerminal.mockResolvedValue("t-1");
    await spawnNew();
    client.restartTerminal.mockRejectedValue("session not found: t-1");
    await restartSession("t-1");
    expect(sessions().map((r) => r.sessionId)).toEqual(["t-1"]);
    expect(terminalErrors()).toEqual({ p1: "session not found: t-1" });
  });

  it("removes a killed terminal even when the kill fails", async () => {
    client.spawnTerminal.mockResolvedValue("t-1");
    await spawnNew();
    client.killTerminal.mockRejectedValue("boom");
    await killSession("t-1");
    expect(client.killTerminal).toHaveBeenCalledWith("t-1");
    expect(sessions()).toEqual([]);
  });
});

describe("starting agents and saved commands", () => {
  it("starts an agent as the active session of the active project and shows the terminal view", async () => {
    client.spawnAgent.mockResolvedValue("s-1");
    await startAgent(agent({ autoRestart: true }));
    expect(client.spawnAgent).toHaveBeenCalledWith("a1");
    expect(sessions()).toEqual([
      {
        sessionId: "s-1",
        projectId: "p1",
        label: "Agent: Codex",
        shell: "codex",
        status: "running",
        kind: "agent",
        entityId: "a1",
        autoRestart: true,
        error: undefined,
      },
    ]);
    expect(active()).toBe("s-1");
    expect(useViewStore.getState().mainView).toBe("terminal");
  });

  it("turns a failed agent start into an error session that a later start replaces in place", async () => {
    vi.spyOn(Date, "now").mockReturnValue(1700000000000);
    client.spawnTerminal.mockResolvedValue("t-1");
    await spawnNew();
    client.spawnAgent.mockRejectedValueOnce("Unable to spawn codex because it was not found in PATH.");
    await startAgent(agent());
    expect(sessions()[1]).toEqual({
      sessionId: "agent-error-a1-1700000000000",
      projectId: "p1",
      label: "Agent: Codex",
      shell: "codex",
      status: "stopped",
      kind: "agent",
      entityId: "a1",
      autoRestart: false,
      error: [
        "Failed to start Codex.",
        "",
        "Executable: codex",
        "Working directory: /work/p1",
        "",
        "Unable to spawn codex because it was not found in PATH.",
      ].join("\n"),
    });
    expect(active()).toBe("agent-error-a1-1700000000000");
    useSessionStore.getState().setActive("t-1");
    client.spawnAgent.mockResolvedValueOnce("s-2");
    await startAgent(agent());
    expect(sessions().map((r) => r.sessionId)).toEqual(["t-1", "s-2"]);
    expect(sessions()[1]).toMatchObject({ status: "running", error: undefined });
    expect(active()).toBe("s-2");
  });

  it.each([
    { workingDir: null, sentCwd: "/work/p1" },
    { workingDir: "/work/p1/web", sentCwd: "/work/p1/web" },
  ])("runs a command with no variables in $sentCwd", async ({ workingDir, sentCwd }) => {
    client.runCommand.mockResolvedValue("s-1");
    await runCommand(command({ workingDir }));
    expect(client.runCommand).toHaveBeenCalledWith("c1", {}, sentCwd);
    expect(sessions()[0]).toMatchObject({ label: "Command: Dev server", shell: "npm", kind: "command", entityId: "c1" });
  });

  it("names a failed command start by its command text and the directory sent", async () => {
    client.runCommand.mockRejectedValue(new Error("command cwd (/x) is outside registered project folders"));
    await runCommand(command({ command: "   ", workingDir: "/x" }));
    expect(sessions()[0]).toMatchObject({ shell: "command", status: "stopped" });
    expect(sessions()[0].error).toBe(
      "Failed to start Dev server.\n\nExecutable:    \nWorking directory: /x\n\ncommand cwd (/x) is outside registered project folders",
    );
  });

  it("stops an agent by clearing its auto-restart before the kill and keeps its record", async () => {
    client.spawnAgent.mockResolvedValue("s-1");
    await startAgent(agent({ autoRestart: true }));
    client.killAgent.mockImplementation(async () => {
      expect(sessions()[0].autoRestart).toBe(false);
      throw "kill failed";
    });
    await stopAgent(agent({ autoRestart: true }));
    expect(client.killAgent).toHaveBeenCalledWith("s-1");
    expect(sessions()[0]).toMatchObject({ sessionId: "s-1", status: "stopped", autoRestart: false });
  });

  it("stops nothing for a command that never ran", async () => {
    await stopCommand(command());
    expect(client.stopCommand).not.toHaveBeenCalled();
  });

  it("restarts an agent in place with the auto-restart setting of the record passed in", async () => {
    client.spawnAgent.mockResolvedValueOnce("s-1").mockResolvedValueOnce("s-2");
    await startAgent(agent());
    client.spawnTerminal.mockResolvedValue("t-1");
    await spawnNew();
    useViewStore.setState({ mainView: "editor" });
    await restartAgent(agent({ autoRestart: true }));
    expect(client.killAgent).toHaveBeenCalledWith("s-1");
    expect(sessions().map((r) => [r.sessionId, r.status, r.autoRestart])).toEqual([
      ["s-2", "running", true],
      ["t-1", "running", undefined],
    ]);
    expect(active()).toBe("s-2");
    expect(useViewStore.getState().mainView).toBe("terminal");
  });

  it("restarting an agent without a session starts it", async () => {
    client.spawnAgent.mockResolvedValue("s-1");
    await restartAgent(agent());
    expect(client.killAgent).not.toHaveBeenCalled();
    expect(sessions().map((r) => r.sessionId)).toEqual(["s-1"]);
  });

  it("does not start agents or commands without an active project", async () => {
    resetStores(null);
    await startAgent(agent());
    await runCommand(command());
    expect(client.spawnAgent).not.toHaveBeenCalled();
    expect(client.runCommand).not.toHaveBeenCalled();
  });
});
