import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const resetEditorZoom = vi.hoisted(() => vi.fn());
vi.mock("../code", () => ({
  CodeEditor: ({ filePath, large }: { filePath: string; large?: boolean }) => (
    <div data-code-editor={filePath} data-large={large ? "yes" : "no"} />
  ),
  disposeFileModel: () => {},
  resetEditorZoom,
  LARGE_FILE_BYTES: 1024 * 1024,
}));

import { installFakeBridge, project, type FakeBridge } from "../../../test/fakeBridge";
import { EDITOR_STATE_SAVE_DELAY_MS } from "./editorState";

/**
 * The workspace and the stores it reads as a page loaded afresh has them: no project's
 * saved tabs asked for yet, nothing held for any tab.
 */
async function freshModules() {
  vi.resetModules();
  return {
    ...(await import("./EditorWorkspace")),
    ...(await import("../tabs/tabsStore")),
    ...(await import("../../stores/projectStore")),
  };
}
let { EditorWorkspace, useTabsStore, useProjectStore } = await freshModules();

let bridge: FakeBridge;
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const calls = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const file = (content: string) => ({ content, mtimeMs: 1, size: content.length, isBinary: false, tooLarge: false, lineEnding: "lf" });

beforeEach(async () => {
  vi.useFakeTimers();
  ({ EditorWorkspace, useTabsStore, useProjectStore } = await freshModules());
  bridge = installFakeBridge();
  bridge.answers.set("read_dir", () => []);
  bridge.answers.set("read_file_meta", () => file("text"));
  bridge.answers.set("get_editor_state", () => ({ openFiles: ["/work/a/x.ts", "/work/a/y.ts"], activeFile: "/gone.ts" }));
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function show(fields: Parameters<typeof project>[1] = {}) {
  useProjectStore.setState({ projects: [project("a", fields)], activeProjectId: "a" });
  render(<EditorWorkspace />);
}

describe("the editor workspace", () => {
  it("restores the saved tabs, reads only the shown one, and stores the state again", async () => {
    show();
    await settle();
    const tabs = useTabsStore.getState();
    expect(tabs.openTabs.map((t) => t.filePath)).toEqual(["/work/a/x.ts", "/work/a/y.ts"]);
    expect(tabs.activeTabId).toBe("a:/work/a/y.ts");
    expect(calls("read_file_meta")).toEqual([{ path: "/work/a/y.ts", force: false }]);
    await act(() => vi.advanceTimersByTimeAsync(EDITOR_STATE_SAVE_DELAY_MS));
    expect(calls("save_editor_state").at(-1)).toEqual({
      projectId: "a",
      openFiles: ["/work/a/x.ts", "/work/a/y.ts"],
      activeFile: "/work/a/y.ts",
    });
  });

  it("closes the shown tab on the menu's Close Editor", async () => {
    show();
    await settle();
    act(() => bridge.emit("menu:closeTab", null));
    await settle();
    expect(useTabsStore.getState().openTabs.map((t) => t.filePath)).toEqual(["/work/a/x.ts"]);
  });

  it("toggles quick open with Ctrl+P and lists the project's files", async () => {
    show();
    await settle();
    act(() => void fireEvent.keyDown(window, { key: "p", ctrlKey: true }));
    await settle();
    expect(screen.getByPlaceholderText("Go to file…")).toBeTruthy();
    act(() => void fireEvent.keyDown(window, { key: "p", ctrlKey: true }));
    expect(screen.queryByPlaceholderText("Go to file…")).toBeNull();
  });

  it("takes back the editor's own wheel zoom with Ctrl+0, and only then", async () => {
    show();
    await settle();
    resetEditorZoom.mockClear();
    for (const key of ["=", "-", "0"]) act(() => void fireEvent.keyDown(window, { key, ctrlKey: true }));
    expect(resetEditorZoom).toHaveBeenCalledTimes(1);
  });

  it.each([
    [1024 * 1024, "no"],
    [1024 * 1024 + 1, "yes"],
  ])("opens a file of %i bytes as a large one: %s", async (size, large) => {
    bridge.answers.set("read_file_meta", () => ({ ...file("text"), size }));
    show();
    await settle();
    expect(document.querySelector("[data-code-editor]")?.getAttribute("data-large")).toBe(large);
  });

  it("leaves a VS Code Web project's keys and folder alone but still keeps its tabs", async () => {
    show({ editorEngine: "vscodeWeb" });
    await settle();
    act(() => void fireEvent.keyDown(window, { key: "p", ctrlKey: true }));
    expect(screen.queryByPlaceholderText("Go to file…")).toBeNull();
    expect(calls("watch_dir")).toEqual([]);
    expect(useTabsStore.getState().openTabs).toHaveLength(2);
    expect(document.querySelector("[data-vscode-web-view]")).not.toBeNull();
  });
});
