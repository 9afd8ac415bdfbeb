import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Project } from "../api";
import { useProjectStore } from "../stores/projectStore";
import { useViewStore } from "../stores/viewStore";
import { installFakeBridge, project, type FakeBridge } from "../../test/fakeBridge";
import { changeBuffer, flushAutosaves, openPath } from "../editor/tabs/documents";
import { useTabsStore } from "../editor/tabs/tabsStore";
import { App, TRANSIENT_RELEASE_MS } from "./App";
import { ERROR_NOTICE_MS } from "./ErrorNotice";

vi.mock("../editor/workspace/EditorWorkspace", () => ({ EditorWorkspace: () => <div data-editor-workspace="" /> }));

// The sidebar's own content is not under test here: a stand-in exposes its three actions.
vi.mock("../sidebar/Sidebar", () => ({
  Sidebar: (props: {
    onAddProject: () => void;
    onEditProject: (p: Project) => void;
    onRemoveProject: (p: Project) => void;
  }) => {
    const active = useProjectStore((s) => s.projects.find((p) => p.id === s.activeProjectId));
    const target = () => active ?? useProjectStore.getState().projects[0];
    return (
      <div data-testid="sidebar">
        <button onClick={props.onAddProject}>sidebar add</button>
        <button onClick={() => props.onEditProject(target())}>sidebar edit</button>
        <button onClick={() => props.onRemoveProject(useProjectStore.getState().projects[0])}>
          sidebar remove
        </button>
      </div>
    );
  },
}));

let bridge: FakeBridge;
const stored = [project("a", { lastOpened: "2026-01-02T00:00:00Z" }), project("b")];

async function renderApp() {
  render(<App />);
  await act(async () => {});
}

const view = () => useViewStore.getState();
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.answers.set("get_projects", () => stored);
  bridge.answers.set("plugin:app|version", () => "26.6.1");
  useProjectStore.setState(useProjectStore.getInitialState());
  useViewStore.setState(useViewStore.getInitialState());
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__VANTOREL__;
});

describe("the application shell at start-up", () => {
  it("loads the projects, subscribes to the edit menu and selects nothing", async () => {
    await renderApp();
    expect(useProjectStore.getState().projects.map((p) => p.id)).toEqual(["a", "b"]);
    expect(useProjectStore.getState().activeProjectId).toBeNull();
    expect(view().mainView).toBe("welcome");
    expect(screen.getByText("26.6.1")).toBeTruthy();
    expect(button("Open with VS Code").disabled).toBe(true);
    expect(button("Show Right Panel").disabled).toBe(true);
    expect(screen.getByText("⎇ main")).toBeTruthy();
    expect(screen.getByText("Ln 1 · Col 1")).toBeTruthy();
  });

  it("shows no version when the version call fails", async () => {
    bridge.answers.set("plugin:app|version", () => Promise.reject("unavailable"));
    await renderApp();
    expect(screen.queryByText("26.6.1")).toBeNull();
    expect(screen.getByText("Vantorel")).toBeTruthy();
  });
});

describe("the title bar", () => {
  it("starts a window drag from the version text but not from its buttons", async () => {
    await renderApp();
    fireEvent.mouseDown(screen.getByText("26.6.1"), { button: 0 });
    fireEvent.mouseDown(button("Open with VS Code"), { button: 0 });
    fireEvent.mouseDown(screen.getByText("Vantorel"), { button: 2 });
    expect(bridge.namesCalled().filter((n) => n === "plugin:window|start_dragging")).toHaveLength(1);
  });

  it("toggles the right panel: editor with explorer first, then only the explorer hides", async () => {
    await renderApp();
    act(() => {
      useProjectStore.getState().setActiveProject("a");
      view().setMainView("terminal");
    });
    fireEvent.click(button("Show Right Panel"));
    expect([view().mainView, view().editorExplorerOpen]).toEqual(["editor", true]);
    fireEvent.click(button("Hide Right Panel"));
    expect([view().mainView, view().editorExplorerOpen]).toEqual(["editor", false]);
    expect(screen.getByText("/work/a")).toBeTruthy();
  });

  it("shows a failed VS Code launch in a notice that closes itself and blocks the overlay meanwhile", async () => {
    bridge.answers.set("open_project_in_vscode", () => Promise.reject("command not found: open_project_in_vscode"));
    await renderApp();
    act(() => useProjectStore.getState().setActiveProject("a"));
    vi.useFakeTimers();
    await act(async () => fireEvent.click(button("Open with VS Code")));
    expect(screen.getByRole("alert").textContent).toContain("command not found: open_project_in_vscode");
    expect(bridge.calls.find((c) => c.cmd === "open_project_in_vscode")?.args).toEqual({ projectId: "a" });
    expect(view().nativeOverlayBlockers).toHaveProperty("project-modal");
    act(() => vi.advanceTimersByTime(ERROR_NOTICE_MS));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(view().nativeOverlayBlocked).toBe(false);
  });
});

describe("the transient block of the native overlay", () => {
  it("is released 120 ms after leaving the rail, and stays on when the pointer comes back in time", async () => {
    await renderApp();
    vi.useFakeTimers();
    const rail = document.querySelector("[data-project-rail-item]")!.closest(".shrink-0") as HTMLElement;
    fireEvent.pointerEnter(rail);
    expect(view().nativeOverlayBlocked).toBe(true);
    fireEvent.pointerLeave(rail);
    act(() => vi.advanceTimersByTime(TRANSIENT_RELEASE_MS - 1));
    fireEvent.pointerEnter(rail);
    act(() => vi.advanceTimersByTime(TRANSIENT_RELEASE_MS * 2));
    expect(view().nativeOverlayBlocked).toBe(true);
    fireEvent.pointerLeave(rail);
    act(() => vi.advanceTimersByTime(TRANSIENT_RELEASE_MS));
    expect(view().nativeOverlayBlocked).toBe(false);
  });

  it("is released once a dialog opened from the rail closes with the pointer gone from the rail", async () => {
    await renderApp();
    vi.useFakeTimers();
    const rail = document.querySelector("[data-project-rail-item]")!.closest(".shrink-0") as HTMLElement;
    fireEvent.pointerEnter(rail);
    fireEvent.click(button("Add Project"));
    fireEvent.pointerLeave(rail); // on the way to the dialog's buttons
    act(() => vi.advanceTimersByTime(TRANSIENT_RELEASE_MS * 2));
    expect(view().nativeOverlayBlocked).toBe(true);
    fireEvent.click(button("Cancel"));
    act(() => vi.advanceTimersByTime(TRANSIENT_RELEASE_MS));
    expect(view().nativeOverlayBlocked).toBe(false);
  });
});

describe("the project dialogs", () => {
  it("opens the new-project form from the rail and the sidebar, blocking the overlay while open", async () => {
    await renderApp();
    fireEvent.click(button("Add Project"));
    expect(screen.getByText("Add New Project")).toBeTruthy();
    expect(view().nativeOverlayBlockers).toHaveProperty("project-modal");
    fireEvent.click(button("Cancel"));
    expect(screen.queryByText("Add New Project")).toBeNull();
    expect(view().nativeOverlayBlockers).not.toHaveProperty("project-modal");
    fireEvent.click(screen.getByText("sidebar add"));
    expect(screen.getByText("Add New Project")).toBeTruthy();
  });

  it.each([
    ["the selected project clears the selection", "a", null],
    ["another project keeps the selection", "b", "b"],
  ])("removing %s", async (_n, selected, after) => {
    await renderApp();
    act(() => useProjectStore.getState().setActiveProject(selected));
    // The stand-in sidebar always asks to remove the first project, "a".
    fireEvent.click(screen.getByText("sidebar remove"));
    expect(screen.getByRole("dialog", { name: "Remove Project" })).toBeTruthy();
    await act(async () => fireEvent.click(button("Remove Project")));
    expect(bridge.calls.find((c) => c.cmd === "delete_project")?.args).toEqual({ id: "a" });
    expect(useProjectStore.getState().projects.map((p) => p.id)).toEqual(["b"]);
    expect(useProjectStore.getState().activeProjectId).toBe(after);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps the removal dialog open with the failure's text, and Cancel then closes it", async () => {
    bridge.answers.set("delete_project", () => Promise.reject("database is locked"));
    await renderApp();
    fireEvent.click(screen.getByText("sidebar remove"));
    await act(async () => fireEvent.click(button("Remove Project")));
    expect(screen.getByText("database is locked")).toBeTruthy();
    expect(useProjectStore.getState().projects.map((p) => p.id)).toEqual(["a", "b"]);
    fireEvent.click(button("Cancel"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["writes it over the outside change, then removes", "Save and Remove", true],
    ["drops it, then removes", "Remove Without Saving", false],
  ])("names a file of the project whose text is not on disk, and %s, leaving no tab of it", async (_n, pressed, saves) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answers.set("read_file_meta", () => ({ content: "disk", mtimeMs: 1, size: 4, isBinary: false, tooLarge: false, lineEnding: "lf" }));
    // The file changed outside: the checked save finds a conflict; only a forced one writes.
    bridge.answers.set("write_file_checked", (args) => (args.force ? { mtimeMs: 9, conflict: false } : { mtimeMs: 5, conflict: true }));
    await renderApp();
    openPath("a", "/a/util.py");
    await act(async () => {});
    changeBuffer("a:/a/util.py", "typed, changed outside meanwhile");
    await act(async () => flushAutosaves());
    fireEvent.click(screen.getByText("sidebar remove"));
    expect(screen.getByText("util.py: This file has changed on disk.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Remove Project" })).toBeNull();
    await act(async () => fireEvent.click(button(pressed)));
    const forced = bridge.calls.filter((c) => c.cmd === "write_file_checked" && c.args.force);
    expect(forced.map((c) => c.args.content)).toEqual(saves ? ["typed, changed outside meanwhile"] : []);
    expect(bridge.namesCalled()).toContain("delete_project");
    expect(useTabsStore.getState().openTabs.filter((t) => t.projectId === "a")).toEqual([]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps the project, and says so, when its unsaved text cannot be written", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answers.set("read_file_meta", () => ({ content: "disk", mtimeMs: 1, size: 4, isBinary: false, tooLarge: false, lineEnding: "lf" }));
    bridge.answers.set("write_file_checked", () => Promise.reject("Read-only file system (os error 30)"));
    await renderApp();
    openPath("a", "/a/notes.md");
    await act(async () => {});
    changeBuffer("a:/a/notes.md", "typed on a read-only disk");
    fireEvent.click(screen.getByText("sidebar remove"));
    await act(async () => fireEvent.click(button("Save and Remove")));
    expect(bridge.namesCalled()).not.toContain("delete_project");
    expect(screen.getByText(/notes\.md: The file could not be saved/)).toBeTruthy();
    expect(useTabsStore.getState().openTabs.some((t) => t.id === "a:/a/notes.md")).toBe(true);
    await act(async () => fireEvent.click(button("Remove Without Saving")));
    expect(useTabsStore.getState().openTabs.filter((t) => t.projectId === "a")).toEqual([]);
  });

  it("ignores Cancel while a removal is under way", async () => {
    let finish: (v: null) => void = () => {};
    bridge.answers.set("delete_project", () => new Promise((r) => (finish = r)));
    await renderApp();
    fireEvent.click(screen.getByText("sidebar remove"));
    await act(async () => fireEvent.click(button("Remove Project")));
    expect(button("Removing...").disabled).toBe(true);
    fireEvent.click(button("Cancel"));
    expect(screen.getByRole("dialog", { name: "Remove Project" })).toBeTruthy();
    await act(async () => finish(null));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("edits the project the sidebar names", async () => {
    await renderApp();
    fireEvent.click(screen.getByText("sidebar edit"));
    expect(screen.getByText("Edit Project")).toBeTruthy();
    expect((screen.getByPlaceholderText("My Project") as HTMLInputElement).value).toBe("Project a");
  });
});
