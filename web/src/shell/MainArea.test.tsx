import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../api", async (importOriginal) => (await import("../../test/sessionFixtures")).fakeClient(await importOriginal()));
vi.mock("../sessions/TerminalView", () => ({ TerminalView: ({ sessionId }: { sessionId: string }) => <div data-view={sessionId} /> }));
vi.mock("../editor/workspace/EditorWorkspace", () => ({ EditorWorkspace: () => <div data-editor-workspace="" /> }));

import * as api from "../api";
import { useViewStore } from "../stores/viewStore";
import { useProjectStore } from "../stores/projectStore";
import { AgentUsageText, AGENT_USAGE_POLL_INTERVAL_MS } from "../sessions/AgentUsageText";
import { isIntegratedTerminalShortcut, MainArea } from "./MainArea";
import { useSessionStore } from "../sessions/sessionStore";
import { project, quietConsole, resetStores, settle } from "../../test/sessionFixtures";

const client = vi.mocked(api);

beforeEach(() => {
  vi.resetAllMocks();
  quietConsole();
  resetStores();
  client.detectShells.mockResolvedValue(["/bin/bash"]);
  client.spawnTerminal.mockResolvedValue("t-1");
});
afterEach(cleanup);

const press = (init: KeyboardEventInit) => {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  window.dispatchEvent(event);
  return event;
};

describe("the integrated-terminal shortcut", () => {
  it.each([
    [{ ctrlKey: true, code: "Backquote", key: "`" }, true],
    [{ metaKey: true, code: "Backquote", key: "`" }, true],
    [{ ctrlKey: true, code: "KeyX", key: "`" }, true],
    [{ ctrlKey: true, shiftKey: true, code: "Backquote", key: "~" }, false],
    [{ ctrlKey: true, altKey: true, code: "Backquote", key: "`" }, false],
    [{ code: "Backquote", key: "`" }, false],
  ])("%j counts: %s", (init, counts) => {
    expect(isIntegratedTerminalShortcut(new KeyboardEvent("keydown", init))).toBe(counts);
  });

  it("opens the terminal below the editor and starts one when the project has no session", async () => {
    useViewStore.setState({ mainView: "editor", integratedTerminalOpen: false });
    render(<MainArea />);
    const event = press({ ctrlKey: true, code: "Backquote", key: "`" });
    await act(settle);
    expect(event.defaultPrevented).toBe(true);
    expect(useViewStore.getState().integratedTerminalOpen).toBe(true);
    expect(client.spawnTerminal).toHaveBeenCalledTimes(1);
    press({ ctrlKey: true, code: "Backquote", key: "`" });
    expect(useViewStore.getState().integratedTerminalOpen).toBe(false);
  });

  it("starts no terminal when the project already has a stopped agent session", async () => {
    useSessionStore.setState({
      sessions: [{ sessionId: "s", projectId: "p1", label: "Agent: X", shell: "x", status: "stopped", kind: "agent", entityId: "a" }],
    });
    useViewStore.setState({ mainView: "editor" });
    render(<MainArea />);
    press({ ctrlKey: true, code: "Backquote", key: "`" });
    await act(settle);
    expect(useViewStore.getState().integratedTerminalOpen).toBe(true);
    expect(client.spawnTerminal).not.toHaveBeenCalled();
  });

  it.each([
    { case: "the terminal view", view: "terminal" as const, engine: "builtin" as const },
    { case: "the welcome view", view: "welcome" as const, engine: "builtin" as const },
    { case: "a VS Code Web project", view: "editor" as const, engine: "vscodeWeb" as const },
  ])("does nothing in $case", async ({ view, engine }) => {
    useProjectStore.setState({ projects: [{ ...project(), editorEngine: engine }], activeProjectId: "p1" });
    useViewStore.setState({ mainView: view });
    render(<MainArea />);
    const event = press({ ctrlKey: true, code: "Backquote", key: "`" });
    expect(event.defaultPrevented).toBe(false);
    expect(useViewStore.getState().integratedTerminalOpen).toBe(false);
  });
});

describe("the main area", () => {
  it("returns to the welcome view without a project", () => {
    resetStores(null);
    useViewStore.setState({ mainView: "terminal" });
    render(<MainArea />);
    expect(screen.getByText("Add or select a project to get started")).toBeTruthy();
    expect(useViewStore.getState().mainView).toBe("welcome");
  });

  it("shows an agent's error session without a header and without the new-terminal button", () => {
    useSessionStore.setState({
      sessions: [
        { sessionId: "agent-error-a-1", projectId: "p1", label: "Agent: X", shell: "x", status: "stopped", kind: "agent", entityId: "a", error: "Failed to start X." },
      ],
    });
    useViewStore.setState({ mainView: "terminal" });
    render(<MainArea />);
    expect(screen.getByText("Unable to start agent")).toBeTruthy();
    expect(screen.getByText("Failed to start X.")).toBeTruthy();
    expect(screen.queryByText("+ New Terminal")).toBeNull();
    expect(screen.queryByText("Agent: X")).toBeNull();
  });
});

describe("the agent usage text", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [{ connected: true, primary: "12 sessions", secondary: "1.2k msgs", limit: "limit reached", error: null }, "12 sessions·1.2k msgs/ limit reached"],
    [{ connected: true, primary: "3 sessions", secondary: null, limit: null, error: null }, "3 sessions"],
    [{ connected: false, primary: null, secondary: null, limit: null, error: "no stats for 'aider'" }, "no stats for 'aider'"],
    [{ connected: false, primary: null, secondary: null, limit: null, error: null }, "unavailable"],
  ])("shows %j as %j", async (usage, shown) => {
    client.fetchAgentUsage.mockResolvedValue(usage);
    const { container } = render(<AgentUsageText agentType="claude" enabled />);
    expect(container.textContent).toBe("checking…");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(container.textContent).toBe(shown);
  });

  it("asks again every interval, keeps the last figures on a failure and asks nothing while stopped", async () => {
    client.fetchAgentUsage
      .mockResolvedValueOnce({ connected: true, primary: "1 session", secondary: null, limit: null, error: null })
      .mockRejectedValueOnce("boom");
    const { container, rerender } = render(<AgentUsageText agentType="/usr/bin/codex" enabled />);
    await act(() => vi.advanceTimersByTimeAsync(AGENT_USAGE_POLL_INTERVAL_MS));
    expect(client.fetchAgentUsage).toHaveBeenCalledTimes(2);
    expect(client.fetchAgentUsage).toHaveBeenCalledWith("/usr/bin/codex");
    expect(container.textContent).toBe("1 session");
    rerender(<AgentUsageText agentType="/usr/bin/codex" enabled={false} />);
    await act(() => vi.advanceTimersByTimeAsync(AGENT_USAGE_POLL_INTERVAL_MS * 3));
    expect(client.fetchAgentUsage).toHaveBeenCalledTimes(2);
    expect(container.textContent).toBe("checking…");
  });
});

describe("a failed terminal start", () => {
  it("shows its error in its own project only", async () => {
    const [first, second] = [project("p1", { path: "/gone" }), project("p2")];
    useProjectStore.setState({ projects: [first, second], activeProjectId: "p1" });
    useViewStore.setState({ mainView: "terminal" });
    client.spawnTerminal.mockRejectedValueOnce("project folder unavailable (/gone): No such file or directory (os error 2)");
    render(<MainArea />);
    await act(async () => screen.getByRole("button", { name: "+ New Terminal" }).click());
    await act(settle);
    expect(screen.getByRole("alert").textContent).toMatch(/^project folder unavailable/);

    act(() => useProjectStore.setState({ activeProjectId: "p2" }));
    useViewStore.setState({ mainView: "terminal" });
    await act(settle);
    expect(screen.queryByRole("alert")).toBeNull();
    // A start that works in the second project leaves the first one's error where it was.
    await act(async () => screen.getByRole("button", { name: "+ New Terminal" }).click());
    await act(settle);
    act(() => useProjectStore.setState({ activeProjectId: "p1" }));
    useViewStore.setState({ mainView: "terminal" });
    await act(settle);
    expect(screen.getByRole("alert").textContent).toMatch(/^project folder unavailable/);
  });
});
