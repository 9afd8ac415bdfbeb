import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FileNode } from "../../api";
import { installFakeBridge, type FakeBridge } from "../../../test/fakeBridge";
import { useFileClipboardStore } from "./fileClipboard";
import { FileTree, TREE_REFRESH_DELAY_MS, type FileTreeHandle } from "./FileTree";

const node = (path: string, isDir = false, children: FileNode[] | null = null): FileNode => ({
  name: path.slice(path.lastIndexOf("/") + 1),
  path,
  isDir,
  children,
  extension: null,
});

let bridge: FakeBridge;
let listing: FileNode[];
const onPathRenamed = vi.fn();
const calls = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const row = (path: string) => document.querySelector(`[data-path="${path}"]`) as HTMLElement;

async function mount() {
  const handle = { current: null as FileTreeHandle | null };
  render(
    <FileTree
      ref={(h) => {
        handle.current = h;
      }}
      projectId="p"
      projectPath="/p"
      activeFilePath={null}
      onFileClick={() => {}}
      onPathRenamed={onPathRenamed}
      onPathDeleted={() => {}}
    />,
  );
  await act(() => vi.advanceTimersByTimeAsync(0));
  return handle;
}

async function rename(path: string, text: string) {
  act(() => {
    fireEvent.click(row(path));
  });
  const menu = bridge.answers.get("plugin:menu|popup");
  bridge.answers.set("plugin:menu|popup", (args) => String((args.items as { text?: string }[]).findIndex((i) => i.text === "Rename")));
  await act(async () => {
    fireEvent.contextMenu(row(path));
    await vi.advanceTimersByTimeAsync(0);
  });
  if (menu) bridge.answers.set("plugin:menu|popup", menu);
  const input = screen.getByLabelText("New name") as HTMLInputElement;
  await act(async () => {
    fireEvent.change(input, { target: { value: text } });
    fireEvent.keyDown(input, { key: "Enter" });
    await vi.advanceTimersByTimeAsync(0);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installFakeBridge();
  listing = [node("/p/src", true, [node("/p/src/a.ts")]), node("/p/b.ts")];
  bridge.answers.set("read_dir", () => listing);
  bridge.answers.set("paste_path", (args) => `${args.targetDir}/${String(args.source).split("/").pop()}`);
  useFileClipboardStore.getState().clear();
  onPathRenamed.mockReset();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the file tree", () => {
  it("reads the folder once, 300 ms after the last of a burst of changes", async () => {
    await mount();
    expect(calls("watch_dir")).toEqual([{ projectId: "p", path: "/p" }]);
    const before = calls("read_dir").length;
    for (let i = 0; i < 3; i++) {
      bridge.emit("fs:change:p", { kind: "modify", path: "/p/b.ts" });
      await act(() => vi.advanceTimersByTimeAsync(100));
    }
    expect(calls("read_dir").length).toBe(before);
    await act(() => vi.advanceTimersByTimeAsync(TREE_REFRESH_DELAY_MS - 100));
    expect(calls("read_dir").length).toBe(before + 1);
  });

  it.each([
    ["its own name with blanks around it", "  b.ts ", []],
    ["a name with a slash", "x/y.ts", []],
    ["a name with a backslash", "x\\y.ts", []],
    ["the name ..", "..", []],
    ["a new name", " c.ts ", [{ from: "/p/b.ts", to: "/p/c.ts" }]],
  ])("renames to %s with %j", async (_name, text, expected) => {
    await mount();
    await rename("/p/b.ts", text);
    expect(calls("rename_path")).toEqual(expected);
  });

  it("shows the core's error text when a rename fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answers.set("rename_path", () => Promise.reject("destination already exists: /p/c.ts"));
    await mount();
    await rename("/p/b.ts", "c.ts");
    expect(screen.getByRole("alert").textContent).toContain("destination already exists: /p/c.ts");
  });

  it("pastes a copy twice and keeps it; a cut moves once and empties the clipboard", async () => {
    await mount();
    const tree = document.querySelector("[data-file-tree]") as HTMLElement;
    act(() => void fireEvent.click(row("/p/b.ts")));
    act(() => void fireEvent.keyDown(tree, { key: "c", code: "KeyC", ctrlKey: true }));
    expect(useFileClipboardStore.getState()).toMatchObject({ operation: "copy", paths: ["/p/b.ts"] });
    act(() => void fireEvent.click(row("/p/src")));
    for (let i = 0; i < 2; i++) {
      await act(async () => {
        fireEvent.keyDown(tree, { key: "v", code: "KeyV", ctrlKey: true });
        await vi.advanceTimersByTimeAsync(0);
      });
    }
    expect(calls("paste_path")).toEqual([
      { source: "/p/b.ts", targetDir: "/p/src", moveItem: false },
      { source: "/p/b.ts", targetDir: "/p/src", moveItem: false },
    ]);
    expect(useFileClipboardStore.getState().operation).toBe("copy");

    act(() => void fireEvent.click(row("/p/src")));
    act(() => void fireEvent.click(row("/p/src")));
    act(() => void fireEvent.keyDown(tree, { key: "x", code: "KeyX", ctrlKey: true }));
    expect(row("/p/src").style.opacity).toBe("0.5");
    expect(row("/p/src/a.ts").style.opacity).toBe("0.5");
    act(() => void fireEvent.click(row("/p/b.ts")));
    await act(async () => {
      fireEvent.keyDown(tree, { key: "v", code: "KeyV", ctrlKey: true });
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(calls("paste_path")[2]).toEqual({ source: "/p/src", targetDir: "/p", moveItem: true });
    expect(onPathRenamed).toHaveBeenCalledWith("/p/src", "/p/src");
    expect(useFileClipboardStore.getState().operation).toBeNull();
  });

  it("keeps a copy but drops a cut on Escape", async () => {
    await mount();
    const tree = document.querySelector("[data-file-tree]") as HTMLElement;
    for (const [operation, kept] of [["copy", "copy"], ["cut", null]] as const) {
      useFileClipboardStore.getState().setClipboard(operation, ["/p/b.ts"]);
      act(() => {
        fireEvent.keyDown(tree, { key: "Escape" });
      });
      expect(useFileClipboardStore.getState().operation).toBe(kept);
    }
  });

  it("never lets a listing that answers after a project switch replace the new project's tree", async () => {
    let answerOld: (nodes: FileNode[]) => void = () => {};
    bridge.answers.set("read_dir", (args) =>
      args.path === "/p" ? new Promise<FileNode[]>((resolve) => (answerOld = resolve)) : [node("/q/new.ts")],
    );
    const tree = (projectId: string, projectPath: string) => (
      <FileTree
        projectId={projectId}
        projectPath={projectPath}
        activeFilePath={null}
        onFileClick={() => {}}
        onPathRenamed={() => {}}
        onPathDeleted={() => {}}
      />
    );
    const { rerender } = render(tree("p", "/p"));
    await act(() => vi.advanceTimersByTimeAsync(0));
    rerender(tree("q", "/q"));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(row("/q/new.ts")).not.toBeNull();
    await act(async () => {
      answerOld([node("/p/old.ts")]);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(row("/p/old.ts")).toBeNull();
    expect(row("/q/new.ts")).not.toBeNull();
  });

  it("offers a new file in an empty folder and creates it from the pending row", async () => {
    listing = [];
    const handle = await mount();
    expect(screen.getByText("Empty folder")).toBeTruthy();
    act(() => handle.current?.startCreateAtRoot("file"));
    const input = screen.getByPlaceholderText("file.ext");
    await act(async () => {
      fireEvent.change(input, { target: { value: "new.ts" } });
      fireEvent.keyDown(input, { key: "Enter" });
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(calls("create_file")).toEqual([{ path: "/p/new.ts" }]);
  });
});
