import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../api", async (importOriginal) => (await import("../../test/sessionFixtures")).fakeClient(await importOriginal()));

import * as api from "../api";
import { Sidebar } from "./Sidebar";
import { AUTO_RESTART_DELAY_MS, AutoRestartWatcher } from "../sessions/autoRestart";
import { SessionFeeds } from "../sessions/sessionFeed";
import { useSessionStore } from "../sessions/sessionStore";
import { agent, command, EventHub, project, quietConsole, resetStores, settle } from "../../test/sessionFixtures";

const client = vi.mocked(api);
const SHELLS = [
  { id: "auto", label: "Auto (system default)", path: null },
  { id: "bash", label: "bash", path: "/bin/bash" },
];

async function renderSidebar() {
  render(<Sidebar onAddProject={vi.fn()} onEditProject={vi.fn()} onRemoveProject={vi.fn()} />);
  await act(settle);
}

const section = (title: string) => document.querySelector(`[data-section="${title}"]`) as HTMLElement;
const click = async (el: Element) => act(async () => fireEvent.click(el));
const type = (label: string, value: string) =>
  fireEvent.change(screen.getByLabelText(label, { selector: "input" }), { target: { value } });

beforeEach(() => {
  vi.resetAllMocks();
  quietConsole();
  resetStores();
  client.getAgents.mockResolvedValue([]);
  client.getCommands.mockResolvedValue([]);
  client.listShells.mockResolvedValue(SHELLS);
  client.getAgentTemplates.mockResolvedValue([]);
  client.getSessionResourceUsage.mockResolvedValue([]);
  client.onPtyExit.mockResolvedValue(() => {});
});

afterEach(cleanup);

describe("the sidebar lists", () => {
  it("shows the project's agents and commands with counts, and the empty texts", async () => {
    client.getAgents.mockResolvedValue([agent(), agent({ id: "a2", name: "Aider" })]);
    await renderSidebar();
    expect(client.getAgents).toHaveBeenCalledWith("p1");
    expect(client.getCommands).toHaveBeenCalledWith("p1");
    expect(within(section("Agents")).getByText("2")).toBeTruthy();
    expect(within(section("Agents")).getByText("Aider")).toBeTruthy();
    expect(within(section("Terminals")).getByText("No terminals")).toBeTruthy();
    expect(within(section("Commands")).getByText("No commands yet")).toBeTruthy();
    expect(within(section("Agents")).getAllByText("CPU 0.0%  MEM 0 MB", { normalizer: (s) => s })).toHaveLength(2);
  });

  it("asks for the figures of running sessions only, and not at all while none runs", async () => {
    const terminal = (sessionId: string, status: "running" | "stopped") =>
      ({ sessionId, projectId: "p1", label: sessionId, shell: "bash", status, kind: "terminal" as const });
    useSessionStore.setState({ sessions: [terminal("live", "running"), terminal("ended", "stopped")], activeSessionId: "live" });
    await renderSidebar();
    expect(client.getSessionResourceUsage.mock.calls).toEqual([[["live"]]]);
    cleanup();
    client.getSessionResourceUsage.mockClear();
    useSessionStore.setState({ sessions: [terminal("ended", "stopped")], activeSessionId: "ended" });
    await renderSidebar();
    expect(client.getSessionResourceUsage).not.toHaveBeenCalled();
  });

  it("cuts the header's badge by whole characters", async () => {
    resetStores({ ...project(), badge: "\u{1F469}\u200D\u{1F4BB}\u{1F44D}\u{1F3FD}\u{1F1E9}\u{1F1EA}\u{1F389}" });
    await renderSidebar();
    expect(screen.getByText(/\u{1F469}/u).textContent).toBe("\u{1F469}\u200D\u{1F4BB}\u{1F44D}\u{1F3FD}\u{1F1E9}\u{1F1EA}");
  });

  it("shows a failed terminal start with the error's text", async () => {
    client.spawnTerminal.mockRejectedValue("Unable to spawn /bin/zsh because it does not exist on the filesystem.");
    await renderSidebar();
    await click(within(section("Terminals")).getByRole("button", { name: "New Terminal" }));
    expect(within(section("Terminals")).getByRole("alert").textContent).toContain(
      "Unable to spawn /bin/zsh because it does not exist on the filesystem.",
    );
    expect(useSessionStore.getState().sessions).toEqual([]);
  });

  it.each([
    { what: "agent", list: "getAgents", remove: "deleteAgent", title: "Agents", question: 'Delete agent "Codex"?' },
    { what: "command", list: "getCommands", remove: "deleteCommand", title: "Commands", question: 'Delete command "Dev server"?' },
  ] as const)("shows a failed $what deletion and keeps the item listed", async ({ list, remove, title, question }) => {
    (client[list] as ReturnType<typeof vi.fn>).mockResolvedValue(list === "getAgents" ? [agent()] : [command()]);
    (client[remove] as ReturnType<typeof vi.fn>).mockRejectedValue("error returned from database: (code: 5) database is locked");
    await renderSidebar();
    await click(within(section(title)).getByRole("button", { name: "Delete" }));
    expect(screen.getByRole("dialog", { name: question })).toBeTruthy();
    await click(screen.getByRole("button", { name: "OK" }));
    await act(settle);
    expect(within(section(title)).getByRole("alert").textContent).toContain("database is locked");
    expect(within(section(title)).getByText(list === "getAgents" ? "Codex" : "Dev server")).toBeTruthy();
  });

  it("deletes nothing when the question is cancelled", async () => {
    client.getAgents.mockResolvedValue([agent()]);
    await renderSidebar();
    await click(within(section("Agents")).getByRole("button", { name: "Delete" }));
    await click(screen.getByRole("button", { name: "Cancel" }));
    expect(client.deleteAgent).not.toHaveBeenCalled();
    expect(within(section("Agents")).getByText("Codex")).toBeTruthy();
  });

  it("shows start and no stop for an agent without a session, and the reverse while it runs", async () => {
    client.getAgents.mockResolvedValue([agent()]);
    client.spawnAgent.mockResolvedValue("s-1");
    await renderSidebar();
    const row = () => within(section("Agents"));
    expect(row().queryByRole("button", { name: "Start" })).toBeTruthy();
    expect(row().queryByRole("button", { name: "Stop" })).toBeNull();
    await click(row().getByRole("button", { name: "Start" }));
    expect(row().queryByRole("button", { name: "Start" })).toBeNull();
    expect(row().getByRole("button", { name: "Restart" })).toBeTruthy();
    expect(row().getByRole("button", { name: "Stop" })).toBeTruthy();
  });
});

describe("a stopped row whose automatic restart is under way", () => {
  const menuItems = () =>
    (client.popupMenu.mock.calls.at(-1)?.[0] ?? []).flatMap((item) => (item.kind === "item" ? [[item.text, item.enabled]] : []));
  let stopWatching = () => {};

  beforeEach(() => {
    vi.useFakeTimers();
    const hub = new EventHub();
    client.onPtyExit.mockImplementation((id, handler) => hub.listen(`pty:exit:${id}`, (p) => handler(p as number)));
    client.onPtyData.mockImplementation((id) => hub.listen(`pty:data:${id}`, () => {}));
    // The program ended before the page listened: the replay brings its exit.
    client.ptyReplay.mockResolvedValue({ chunks: [], exitCode: 1 });
    const feeds = new SessionFeeds();
    const stopFeeds = feeds.start();
    const watcher = new AutoRestartWatcher(feeds);
    stopWatching = () => {
      watcher.dispose();
      stopFeeds();
    };
  });

  afterEach(() => {
    stopWatching();
    vi.useRealTimers();
  });

  it.each([
    { kind: "agent", title: "Agents", list: "getAgents", record: agent({ autoRestart: true }), stop: "killAgent", start: "spawnAgent" },
    { kind: "command", title: "Commands", list: "getCommands", record: command({ autoRestart: true }), stop: "stopCommand", start: "runCommand" },
  ] as const)("offers Stop as well as Start for $kind, and Stop ends the restart", async ({ kind, title, list, record, stop, start }) => {
    client[list].mockResolvedValue([record as never]);
    useSessionStore.setState({
      sessions: [{ sessionId: "s-1", projectId: "p1", label: "x", shell: "sh", status: "running", kind, entityId: record.id, autoRestart: true }],
      activeSessionId: "s-1",
    });
    await renderSidebar();
    await act(settle);
    const row = within(section(title));
    expect(useSessionStore.getState().sessions[0].status).toBe("stopped");
    expect(row.getByRole("button", { name: "Start" })).toBeTruthy();
    expect(row.getByRole("button", { name: "Stop" })).toBeTruthy();
    client.popupMenu.mockResolvedValue(null);
    await act(async () => fireEvent.contextMenu(row.getByText(record.name)));
    expect(menuItems().slice(0, 3)).toEqual([
      ["Start", true],
      ["Stop", true],
      ["Restart", true],
    ]);
    await click(row.getByRole("button", { name: "Stop" }));
    expect(client[stop]).toHaveBeenCalledWith("s-1");
    expect(row.queryByRole("button", { name: "Stop" })).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(AUTO_RESTART_DELAY_MS * 4));
    expect(client[start]).not.toHaveBeenCalled();
    expect(useSessionStore.getState().sessions).toMatchObject([{ sessionId: "s-1", status: "stopped", autoRestart: false }]);
    expect(row.getByRole("button", { name: "Start" })).toBeTruthy();
  });
});

describe("the agent form", () => {
  async function openAddAgent() {
    await renderSidebar();
    await click(within(section("Agents")).getByRole("button", { name: "Add Agent" }));
    await act(settle);
  }

  it.each([
    { name: " ", executable: "codex", args: "", error: "Name and executable are required." },
    { name: "Codex", executable: "codex", args: '--msg "open', error: "Arguments contain an unterminated quote." },
  ])("refuses $error and sends nothing", async ({ name, executable, args, error }) => {
    await openAddAgent();
    type("Name", name);
    type("Executable", executable);
    type("Arguments", args);
    await click(screen.getByRole("button", { name: "Create Agent" }));
    expect(screen.getByText(error)).toBeTruthy();
    expect(client.createAgent).not.toHaveBeenCalled();
  });

  it("creates the agent with split arguments and no shell for Auto, then lists it", async () => {
    client.createAgent.mockImplementation(async (input) => agent({ id: "a9", name: input.name, args: input.args }));
    await openAddAgent();
    type("Name", " Helper ");
    type("Arguments", '--model "big one"');
    await click(screen.getByRole("button", { name: "Create Agent" }));
    expect(client.createAgent).toHaveBeenCalledWith({
      projectId: "p1",
      name: "Helper",
      executable: "codex",
      args: ["--model", "big one"],
      envVars: {},
      autoRestart: false,
      shell: undefined,
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(within(section("Agents")).getByText("Helper")).toBeTruthy();
  });

  it("keeps the input and shows a rejected save's text", async () => {
    client.createAgent.mockRejectedValue("error returned from database: (code: 19) FOREIGN KEY constraint failed");
    await openAddAgent();
    await click(screen.getByRole("button", { name: "Create Agent" }));
    expect(screen.getByRole("alert").textContent).toBe("error returned from database: (code: 19) FOREIGN KEY constraint failed");
    expect((screen.getByLabelText("Name", { selector: "input" }) as HTMLInputElement).value).toBe("Codex");
  });

  it("warns about a stored shell that is gone, switches to Auto and keeps the environment", async () => {
    const stored = agent({ shell: "tcsh", envVars: { API_KEY: "k" }, args: ["two words", "-v"] });
    client.getAgents.mockResolvedValue([stored]);
    client.updateAgent.mockResolvedValue(stored);
    await renderSidebar();
    await click(within(section("Agents")).getByRole("button", { name: "Edit" }));
    await act(settle);
    expect(screen.getByText("tcsh")).toBeTruthy();
    expect((screen.getByLabelText("Shell", { selector: "select" }) as HTMLSelectElement).value).toBe("auto");
    await click(screen.getByRole("button", { name: "Save Agent" }));
    expect(client.updateAgent).toHaveBeenCalledWith("a1", {
      name: "Codex",
      executable: "codex",
      args: ["two words", "-v"],
      envVars: { API_KEY: "k" },
      autoRestart: false,
      shell: undefined,
    });
  });
});

describe("the command form", () => {
  it("sends no working directory or description when left empty", async () => {
    client.createCommand.mockImplementation(async (input) => command({ id: "c9", name: input.name }));
    await renderSidebar();
    await click(within(section("Commands")).getByRole("button", { name: "Add Command" }));
    await act(settle);
    expect(screen.getByTestId("working-directory").textContent).toBe("Project folder");
    await click(screen.getByRole("button", { name: "Create Command" }));
    expect(client.createCommand).toHaveBeenCalledWith({
      projectId: "p1",
      name: "Dev server",
      command: "npm run dev",
      workingDir: undefined,
      description: undefined,
      category: "general",
      color: "#4c8cf5",
      autoRestart: false,
      shell: undefined,
    });
  });
});
