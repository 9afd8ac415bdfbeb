import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const resetEditorZoom = vi.hoisted(() => vi.fn());
/** Every call of an editor's `focus`, by file. */
const editorFocused = vi.hoisted(() => vi.fn());
vi.mock("../code", async () => {
  const { forwardRef, useImperativeHandle } = await import("react");
  type Props = { filePath: string; large?: boolean; takeKeyboard?: boolean };
  return {
    CodeEditor: forwardRef<unknown, Props>(function CodeEditor({ filePath, large, takeKeyboard }, ref) {
      useImperativeHandle(ref, () => ({ focus: () => editorFocused(filePath), applyExternalContent: () => {} }), [filePath]);
      return <div data-code-editor={filePath} data-large={large ? "yes" : "no"} data-take-keyboard={takeKeyboard ? "yes" : "no"} />;
    }),
    disposeFileModel: () => {},
    resetEditorZoom,
    LARGE_FILE_BYTES: 1024 * 1024,
  };
});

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
    ...(await import("../tabs/documents")),
    ...(await import("../../stores/projectStore")),
  };
}
let { EditorWorkspace, useTabsStore, useProjectStore, useDocumentStore } = await freshModules();

let bridge: FakeBridge;
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const calls = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const file = (content: string) => ({ content, mtimeMs: 1, size: content.length, isBinary: false, tooLarge: false, lineEnding: "lf" });

beforeEach(async () => {
  vi.useFakeTimers();
  ({ EditorWorkspace, useTabsStore, useProjectStore, useDocumentStore } = await freshModules());
  editorFocused.mockClear();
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

  describe("gives the keyboard back to the shown tab's editor after a button", () => {
    const SHOWN = "a:/work/a/y.ts";
    /** A press that leaves the keyboard where it is, then the click. */
    async function press(name: string) {
      const button = screen.getByRole("button", { name });
      expect(fireEvent.mouseDown(button), `a press on ${name} takes the keyboard`).toBe(false);
      await act(async () => void fireEvent.click(button));
      await settle();
    }
    const markShown = (patch: Record<string, unknown>) =>
      act(() =>
        useDocumentStore.setState((s) => ({
          docs: { ...s.docs, [SHOWN]: { ...s.docs[SHOWN], ...patch, meta: { ...s.docs[SHOWN].meta!, ...(patch.meta as object) } } },
        })),
      );

    it.each([
      { banner: "a change on disk", patch: { meta: { conflict: true } }, button: "Revert" },
      { banner: "a change on disk", patch: { meta: { conflict: true } }, button: "Overwrite" },
      { banner: "a failed save", patch: { saveError: "disk full" }, button: "Retry" },
      { banner: "the file deleted from disk", patch: { meta: { deleted: true } }, button: "Save (recreate)" },
    ])("on the row of $banner: $button", async ({ patch, button }) => {
      bridge.answers.set("write_file_checked", () => ({ mtimeMs: 2, conflict: false }));
      show();
      await settle();
      markShown(patch);
      editorFocused.mockClear();
      await press(button);
      expect(editorFocused.mock.calls).toEqual([["/work/a/y.ts"]]);
    });

    it("on the explorer's error note: Dismiss", async () => {
      show();
      await settle();
      await act(async () => void fireEvent.click(screen.getByRole("button", { name: "New File" })));
      const name = screen.getByRole("textbox");
      fireEvent.change(name, { target: { value: "x/y.ts" } });
      act(() => void fireEvent.keyDown(name, { key: "Enter" }));
      await settle();
      expect(screen.getByRole("alert")).toBeTruthy();
      editorFocused.mockClear();
      await press("Dismiss");
      expect(screen.queryByRole("alert")).toBeNull();
      expect(editorFocused.mock.calls).toEqual([["/work/a/y.ts"]]);
    });

    it("of a large file opened without the keyboard (a single click in the explorer): Open anyway, once its editor is there", async () => {
      bridge.answers.set("read_dir", () => [{ name: "big.log", path: "/work/a/big.log", isDir: false }]);
      bridge.answers.set("read_file_meta", (args) =>
        args.force ? file("whole") : { ...file(""), size: 200 * 1048576, tooLarge: true },
      );
      show();
      await settle();
      act(() => void fireEvent.click(screen.getByText("big.log")));
      await settle();
      expect(screen.getByText(/This file is large/)).toBeTruthy();
      await press("Open anyway");
      expect(document.querySelector("[data-code-editor]")?.getAttribute("data-take-keyboard")).toBe("yes");
    });
  });
});
