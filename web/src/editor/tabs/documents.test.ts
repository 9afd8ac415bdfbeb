import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../testing/fakeBridge";
import {
  AUTOSAVE_DELAY_MS,
  EXTERNAL_CHANGE_DELAY_MS,
  bufferOf,
  changeBuffer,
  closeTabAsking,
  flushAutosaves,
  followRename,
  noteExternalChange,
  openPath,
  readTab,
  resetDocuments,
  revertTab,
  saveTab,
  useDocumentStore,
} from "./documents";
import { useTabsStore } from "./tabsStore";

const ID = "p:/p/a.ts";
let bridge: FakeBridge;
let diskMtime: number;

const file = (content: string, mtimeMs = diskMtime) => ({
  content,
  mtimeMs,
  size: content.length,
  isBinary: false,
  tooLarge: false,
  lineEnding: "lf",
});
const writes = () => bridge.calls.filter((c) => c.cmd === "write_file_checked").map((c) => c.args);
const tab = () => useTabsStore.getState().openTabs.find((t) => t.id === ID);
const meta = () => useDocumentStore.getState().docs[ID]?.meta;
const settle = () => vi.advanceTimersByTimeAsync(0);

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

beforeEach(async () => {
  vi.useFakeTimers();
  resetDocuments();
  useTabsStore.setState({ openTabs: [], activeTabId: null });
  bridge = installFakeBridge();
  diskMtime = 1000;
  bridge.answers.set("read_file_meta", () => file("disk text"));
  bridge.answers.set("write_file_checked", () => ({ mtimeMs: ++diskMtime, conflict: false }));
  openPath("p", "/p/a.ts");
  await settle();
});

afterEach(() => {
  vi.useRealTimers();
  vi.spyOn(console, "error").mockRestore();
});

describe("saving typed text", () => {
  it("writes once, 1500 ms after the last of many keystrokes, with the last seen time", async () => {
    for (let i = 0; i < 10; i++) {
      changeBuffer(ID, `text ${i}`);
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(writes()).toEqual([]);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(writes()).toEqual([{ path: "/p/a.ts", content: "text 9", expectedMtimeMs: 1000, force: false }]);
    expect(tab()?.isDirty).toBe(false);
    expect(meta()?.mtimeMs).toBe(1001);
  });

  it("keeps the tab dirty when an edit comes while its save is on its way, and saves that edit later", async () => {
    const first = deferred<unknown>();
    bridge.answers.set("write_file_checked", () => first.promise);
    changeBuffer(ID, "one");
    void saveTab(ID);
    await settle();
    changeBuffer(ID, "one two");
    first.resolve({ mtimeMs: 1001, conflict: false });
    await settle();
    expect(tab()?.isDirty).toBe(true);
    bridge.answers.set("write_file_checked", () => ({ mtimeMs: 1002, conflict: false }));
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(writes().map((w) => [w.content, w.expectedMtimeMs])).toEqual([
      ["one", 1000],
      ["one two", 1001],
    ]);
    expect(tab()?.isDirty).toBe(false);
  });

  it("runs a second save of the same tab only after the first has answered", async () => {
    const first = deferred<unknown>();
    bridge.answers.set("write_file_checked", () => first.promise);
    changeBuffer(ID, "a");
    void saveTab(ID);
    void saveTab(ID);
    await settle();
    expect(writes()).toHaveLength(1);
    bridge.answers.set("write_file_checked", () => ({ mtimeMs: 1002, conflict: false }));
    first.resolve({ mtimeMs: 1001, conflict: false });
    await settle();
    expect(writes().map((w) => w.expectedMtimeMs)).toEqual([1000, 1001]);
  });

  it("keeps the text and shows the error when a save fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answers.set("write_file_checked", () => Promise.reject("Permission denied (os error 13)"));
    changeBuffer(ID, "precious");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(tab()?.isDirty).toBe(true);
    expect(bufferOf(ID)).toBe("precious");
    expect(useDocumentStore.getState().docs[ID]?.saveError).toBe("Permission denied (os error 13)");
  });

  it("writes nothing on a conflict until the user overwrites, which sends no expected time", async () => {
    bridge.answers.set("write_file_checked", (args) => (args.force ? { mtimeMs: 1005, conflict: false } : { mtimeMs: 0, conflict: true }));
    changeBuffer(ID, "mine");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(meta()?.conflict).toBe(true);
    changeBuffer(ID, "mine again");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(writes().map((w) => w.expectedMtimeMs)).toEqual([1000, 1000]);
    await saveTab(ID, true);
    expect(writes()[2]).toEqual({ path: "/p/a.ts", content: "mine again", expectedMtimeMs: null, force: true });
    expect([meta()?.conflict, tab()?.isDirty]).toEqual([false, false]);
  });

  it("reverts to the disk text and clears the dirty mark", async () => {
    changeBuffer(ID, "mine");
    bridge.answers.set("read_file_meta", () => file("theirs", 2000));
    await revertTab(ID);
    expect([bufferOf(ID), tab()?.isDirty, meta()?.mtimeMs]).toEqual(["theirs", false, 2000]);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(writes()).toEqual([]);
  });
});

describe("a file too large for the editor", () => {
  const large = { ...file(""), size: 200 * 1048576, tooLarge: true };

  it("keeps its tab and notice with the reason when even \"Open anyway\" refuses it, and opens once it may", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answers.set("read_file_meta", () => large);
    await readTab(ID);
    const refusal = "file is too large for the editor: it opens files of up to 128 MB";
    bridge.answers.set("read_file_meta", (args) => (args.force ? Promise.reject(refusal) : large));
    await readTab(ID, true);
    expect(tab()).toBeDefined();
    expect(meta()?.tooLarge).toBe(true);
    expect(useDocumentStore.getState().docs[ID]?.openError).toBe(refusal);
    bridge.answers.set("read_file_meta", () => file("now small"));
    await readTab(ID, true);
    expect([bufferOf(ID), useDocumentStore.getState().docs[ID]?.openError]).toEqual(["now small", undefined]);
  });

  it("still closes a tab whose file cannot be read at all", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answers.set("read_file_meta", () => Promise.reject("No such file or directory (os error 2)"));
    await readTab(ID, true);
    expect(tab()).toBeUndefined();
  });
});

describe("closing a tab", () => {
  it.each([
    ["Cancel", true],
    ["Don't Save", false],
  ])("with unsaved text asks first; %s leaves it open: %s", async (button, staysOpen) => {
    bridge.answers.set("plugin:dialog|message", () => button);
    changeBuffer(ID, "unsaved");
    const closed = await closeTabAsking(ID);
    expect(closed).toBe(!staysOpen);
    expect(tab() !== undefined).toBe(staysOpen);
    const ask = bridge.calls.find((c) => c.cmd === "plugin:dialog|message")?.args;
    expect(ask?.message).toBe("Do you want to save the changes you made to a.ts?");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(writes()).toHaveLength(staysOpen ? 1 : 0);
  });

  it("without unsaved text closes at once", async () => {
    expect(await closeTabAsking(ID)).toBe(true);
    expect(bridge.namesCalled()).not.toContain("plugin:dialog|message");
  });
});

describe("changes on disk", () => {
  const change = async (kind: "create" | "modify" | "delete") => {
    noteExternalChange("p", { kind, path: "/p/a.ts" });
    await vi.advanceTimersByTimeAsync(EXTERNAL_CHANGE_DELAY_MS);
  };

  it("reloads a clean tab once per burst", async () => {
    bridge.answers.set("read_file_meta", () => file("outside", 3000));
    const reads = () => bridge.calls.filter((c) => c.cmd === "read_file_meta").length;
    const before = reads();
    noteExternalChange("p", { kind: "modify", path: "/p/a.ts" });
    await vi.advanceTimersByTimeAsync(50);
    await change("modify");
    expect(reads() - before).toBe(1);
    expect([bufferOf(ID), meta()?.mtimeMs]).toEqual(["outside", 3000]);
  });

  it("marks a dirty tab in conflict and keeps its text", async () => {
    changeBuffer(ID, "mine");
    bridge.answers.set("read_file_meta", () => file("outside", 3000));
    await change("modify");
    expect([bufferOf(ID), meta()?.conflict, tab()?.isDirty]).toEqual(["mine", true, true]);
  });

  it("recognises its own save by the modification time", async () => {
    changeBuffer(ID, "mine");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    changeBuffer(ID, "more");
    bridge.answers.set("read_file_meta", () => file("mine", 1001));
    await change("modify");
    expect([bufferOf(ID), !!meta()?.conflict]).toEqual(["more", false]);
  });

  it("judges a change that arrives during a save only after the save has answered", async () => {
    const write = deferred<unknown>();
    bridge.answers.set("write_file_checked", () => write.promise);
    changeBuffer(ID, "mine");
    void saveTab(ID);
    bridge.answers.set("read_file_meta", () => file("mine", 1001));
    await change("modify");
    write.resolve({ mtimeMs: 1001, conflict: false });
    await settle();
    expect([!!meta()?.conflict, tab()?.isDirty]).toEqual([false, false]);
  });

  it("marks a deleted file", async () => {
    await change("delete");
    expect(meta()?.deleted).toBe(true);
  });
});

describe("renames from the explorer", () => {
  it("keep the unsaved text and its autosave under the new path", async () => {
    changeBuffer(ID, "moving");
    followRename("/p", "/p2");
    const moved = "p:/p2/a.ts";
    expect(useTabsStore.getState().openTabs.map((t) => [t.id, t.isDirty])).toEqual([[moved, true]]);
    expect(bufferOf(moved)).toBe("moving");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(writes().map((w) => [w.path, w.content])).toEqual([["/p2/a.ts", "moving"]]);
  });
});

describe("a project going away", () => {
  it("has its waiting autosaves written at once", async () => {
    changeBuffer(ID, "last words");
    await flushAutosaves("p");
    expect(writes().map((w) => w.content)).toEqual(["last words"]);
    expect(tab()?.isDirty).toBe(false);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(writes()).toHaveLength(1);
  });
});
