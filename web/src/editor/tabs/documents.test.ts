import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../../test/fakeBridge";
import { AUTOSAVE_DELAY_MS, EXTERNAL_CHANGE_DELAY_MS, SAVE_RETRY_DELAY_MS } from "./documents";

/** The documents and the tabs store as a page loaded afresh has them: nothing held for any tab. */
async function freshModules() {
  vi.resetModules();
  return { ...(await import("./documents")), ...(await import("./tabsStore")) };
}
let page = await freshModules();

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
const tab = () => page.useTabsStore.getState().openTabs.find((t) => t.id === ID);
const meta = () => page.useDocumentStore.getState().docs[ID]?.meta;
const settle = () => vi.advanceTimersByTimeAsync(0);

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

beforeEach(async () => {
  vi.useFakeTimers();
  page = await freshModules();
  bridge = installFakeBridge();
  diskMtime = 1000;
  bridge.answers.set("read_file_meta", () => file("disk text"));
  bridge.answers.set("write_file_checked", () => ({ mtimeMs: ++diskMtime, conflict: false }));
  page.openPath("p", "/p/a.ts");
  await settle();
});

afterEach(async () => {
  // Nothing of this page may act in the next test (a failed save's retry waits for the window's focus).
  for (const t of page.useTabsStore.getState().openTabs) await page.closeTabAsking(t.id, true);
  vi.useRealTimers();
  vi.spyOn(console, "error").mockRestore();
});

describe("saving typed text", () => {
  it("writes once, 1500 ms after the last of many keystrokes, with the last seen time", async () => {
    for (let i = 0; i < 10; i++) {
      page.changeBuffer(ID, `text ${i}`);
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
    page.changeBuffer(ID, "one");
    void page.saveTab(ID);
    await settle();
    page.changeBuffer(ID, "one two");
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
    page.changeBuffer(ID, "a");
    void page.saveTab(ID);
    void page.saveTab(ID);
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
    page.changeBuffer(ID, "precious");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(tab()?.isDirty).toBe(true);
    expect(page.bufferOf(ID)).toBe("precious");
    expect(page.useDocumentStore.getState().docs[ID]?.saveError).toBe("Permission denied (os error 13)");
  });

  it("writes nothing on a conflict until the user overwrites, which sends no expected time", async () => {
    bridge.answers.set("write_file_checked", (args) => (args.force ? { mtimeMs: 1005, conflict: false } : { mtimeMs: 1003, conflict: true }));
    page.changeBuffer(ID, "mine");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(meta()?.conflict).toBe(true);
    page.changeBuffer(ID, "mine again");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(writes().map((w) => w.expectedMtimeMs)).toEqual([1000, 1000]);
    await page.saveTab(ID, true);
    expect(writes()[2]).toEqual({ path: "/p/a.ts", content: "mine again", expectedMtimeMs: null, force: true });
    expect([meta()?.conflict, tab()?.isDirty]).toEqual([false, false]);
  });

  it("reverts to the disk text and clears the dirty mark", async () => {
    page.changeBuffer(ID, "mine");
    bridge.answers.set("read_file_meta", () => file("theirs", 2000));
    await page.revertTab(ID);
    expect([page.bufferOf(ID), tab()?.isDirty, meta()?.mtimeMs]).toEqual(["theirs", false, 2000]);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(writes()).toEqual([]);
  });
});

describe("a save that failed", () => {
  const works = () => ({ mtimeMs: ++diskMtime, conflict: false });
  // What happens once the first save has failed for want of space; then how many writes were
  // asked for, and what became of the tab.
  it.each([
    [
      "tries again by itself every few seconds, until the cause is gone",
      async () => {
        await vi.advanceTimersByTimeAsync(SAVE_RETRY_DELAY_MS);
        bridge.answers.set("write_file_checked", works);
        await vi.advanceTimersByTimeAsync(SAVE_RETRY_DELAY_MS);
      },
      3,
      "saved",
    ],
    [
      "tries again at once when the window gets the focus back",
      async () => {
        bridge.answers.set("write_file_checked", works);
        window.dispatchEvent(new Event("focus"));
        await settle();
      },
      2,
      "saved",
    ],
    [
      "is written once, by the autosave, when more is typed before its next try",
      async () => {
        bridge.answers.set("write_file_checked", works);
        await vi.advanceTimersByTimeAsync(SAVE_RETRY_DELAY_MS - 500);
        page.changeBuffer(ID, "precious, and more");
        await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
      },
      2,
      "saved",
    ],
    [
      "waits while the unsaved-changes question is open, and is saved after Cancel",
      async () => {
        const question = deferred<string>();
        bridge.answers.set("write_file_checked", works);
        bridge.answers.set("plugin:dialog|message", () => question.promise);
        const closing = page.closeTabAsking(ID);
        await vi.advanceTimersByTimeAsync(3 * SAVE_RETRY_DELAY_MS);
        expect(writes()).toHaveLength(1);
        question.resolve("Cancel");
        await closing;
        await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
      },
      2,
      "saved",
    ],
    [
      "is not tried while the file has changed on disk: the user chooses",
      async () => {
        bridge.answers.set("write_file_checked", works);
        bridge.answers.set("read_file_meta", () => file("outside", 3000));
        page.noteExternalChange("p", { kind: "modify", path: "/p/a.ts" });
        await vi.advanceTimersByTimeAsync(EXTERNAL_CHANGE_DELAY_MS);
        expect(meta()?.conflict).toBe(true);
      },
      1,
      "dirty",
    ],
    [
      "is not tried once its tab is closed",
      async () => {
        bridge.answers.set("write_file_checked", works);
        await page.closeTabAsking(ID, true);
      },
      1,
      "closed",
    ],
  ] as const)("%s", async (_name, then, writeCount, outcome) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answers.set("write_file_checked", () => Promise.reject("No space left on device (os error 28)"));
    page.changeBuffer(ID, "precious");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(page.useDocumentStore.getState().docs[ID]?.saveError).toBe("No space left on device (os error 28)");
    await then();
    // Nothing more once it is saved, or while it may not be.
    await vi.advanceTimersByTimeAsync(3 * SAVE_RETRY_DELAY_MS);
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(writes()).toHaveLength(writeCount);
    const became = !tab() ? "closed" : tab()?.isDirty ? "dirty" : "saved";
    expect(became).toBe(outcome);
    if (outcome === "saved") expect(page.useDocumentStore.getState().docs[ID]?.saveError).toBeUndefined();
  });
});

describe("opening a file", () => {
  it("reads it once while it is opened again meanwhile (a double click), so what is typed after the first answer stays", async () => {
    const B = "p:/p/b.ts";
    const answers = [deferred<unknown>(), deferred<unknown>(), deferred<unknown>()];
    let calls = 0;
    bridge.answers.set("read_file_meta", () => answers[calls++].promise);
    // The first click, the second, and the double click.
    for (const takeKeyboard of [false, false, true]) page.openPath("p", "/p/b.ts", takeKeyboard);
    answers[0].resolve(file("disk text"));
    await settle();
    page.changeBuffer(B, "typed disk text");
    for (const later of answers.slice(1)) later.resolve(file("disk text"));
    await settle();
    expect(page.bufferOf(B)).toBe("typed disk text");
    expect(calls).toBe(1);
  });
});

describe("a file too large for the editor", () => {
  const large = { ...file(""), size: 200 * 1048576, tooLarge: true };

  it("keeps its tab and notice with the reason when even \"Open anyway\" refuses it, and opens once it may", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answers.set("read_file_meta", () => large);
    await page.readTab(ID);
    const refusal = "file is too large for the editor: it opens files of up to 128 MB";
    bridge.answers.set("read_file_meta", (args) => (args.force ? Promise.reject(refusal) : large));
    await page.readTab(ID, true);
    expect(tab()).toBeDefined();
    expect(meta()?.tooLarge).toBe(true);
    expect(page.useDocumentStore.getState().docs[ID]?.openError).toBe(refusal);
    bridge.answers.set("read_file_meta", () => file("now small"));
    await page.readTab(ID, true);
    expect([page.bufferOf(ID), page.useDocumentStore.getState().docs[ID]?.openError]).toEqual(["now small", undefined]);
  });

  it("still closes a tab whose file cannot be read at all", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answers.set("read_file_meta", () => Promise.reject("No such file or directory (os error 2)"));
    await page.readTab(ID, true);
    expect(tab()).toBeUndefined();
  });
});

describe("closing a tab", () => {
  const asked = () => bridge.calls.filter((c) => c.cmd === "plugin:dialog|message").map((c) => c.args);

  // The question stays open past the autosave's delay: the answer alone decides.
  it.each([
    ["Cancel", true, 1],
    ["Don't Save", false, 0],
  ])("with unsaved text asks first and writes nothing while asking; %s leaves it open: %s", async (button, staysOpen, writesAfter) => {
    const answer = deferred<string>();
    bridge.answers.set("plugin:dialog|message", () => answer.promise);
    // Kept open, the tab's editor has the keyboard again; closed, the next tab's new editor takes it.
    const focus = vi.fn();
    page.setShownEditor(ID, { applyExternalContent: () => {}, focus });
    page.changeBuffer(ID, "unsaved");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 100);
    const closing = page.closeTabAsking(ID);
    await vi.advanceTimersByTimeAsync(3000);
    expect(writes()).toEqual([]);
    answer.resolve(button);
    expect(await closing).toBe(!staysOpen);
    expect(tab() !== undefined).toBe(staysOpen);
    expect(asked().map((a) => [a.message, a.title, a.kind, a.buttons])).toEqual([
      ["Do you want to save the changes you made to a.ts?", "Unsaved changes", "warning", { ok: "Don't Save", cancel: "Cancel" }],
    ]);
    expect(focus).toHaveBeenCalledTimes(staysOpen ? 1 : 0);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(writes()).toHaveLength(writesAfter);
  });

  it("waits for a save on its way, and closes without asking when it leaves nothing unsaved", async () => {
    const write = deferred<unknown>();
    bridge.answers.set("write_file_checked", () => write.promise);
    page.changeBuffer(ID, "saved meanwhile");
    void page.saveTab(ID);
    const closing = page.closeTabAsking(ID);
    await settle();
    write.resolve({ mtimeMs: 1001, conflict: false });
    expect(await closing).toBe(true);
    expect(asked()).toEqual([]);
  });

  it("without unsaved text closes at once", async () => {
    expect(await page.closeTabAsking(ID)).toBe(true);
    expect(bridge.namesCalled()).not.toContain("plugin:dialog|message");
  });

  it("closes all of a project's tabs in order and stops at the first Cancel", async () => {
    page.openPath("p", "/p/b.ts");
    page.openPath("p", "/p/c.ts");
    await settle();
    for (const id of ["p:/p/a.ts", "p:/p/b.ts", "p:/p/c.ts"]) page.changeBuffer(id, "unsaved");
    const buttons = ["Don't Save", "Cancel", "Don't Save"];
    bridge.answers.set("plugin:dialog|message", () => buttons.shift());
    await page.closeAllTabs("p");
    expect(asked()).toHaveLength(2);
    expect(page.useTabsStore.getState().openTabs.map((t) => t.filePath)).toEqual(["/p/b.ts", "/p/c.ts"]);
  });
});

describe("changes on disk", () => {
  const change = async (kind: "create" | "modify" | "delete") => {
    page.noteExternalChange("p", { kind, path: "/p/a.ts" });
    await vi.advanceTimersByTimeAsync(EXTERNAL_CHANGE_DELAY_MS);
  };
  const missing = () => Promise.reject("No such file or directory (os error 2)");

  it("reloads a clean tab once per burst", async () => {
    bridge.answers.set("read_file_meta", () => file("outside", 3000));
    const reads = () => bridge.calls.filter((c) => c.cmd === "read_file_meta").length;
    const before = reads();
    page.noteExternalChange("p", { kind: "modify", path: "/p/a.ts" });
    await vi.advanceTimersByTimeAsync(50);
    await change("modify");
    expect(reads() - before).toBe(1);
    expect([page.bufferOf(ID), meta()?.mtimeMs]).toEqual(["outside", 3000]);
  });

  it("marks a dirty tab in conflict and keeps its text", async () => {
    page.changeBuffer(ID, "mine");
    bridge.answers.set("read_file_meta", () => file("outside", 3000));
    await change("modify");
    expect([page.bufferOf(ID), meta()?.conflict, tab()?.isDirty]).toEqual(["mine", true, true]);
  });

  // What happens to the open file outside, with what the tab then shows and what a save does.
  it.each([
    ["deleted", [["delete"]], { deleted: true, buffer: "disk text" }],
    ["renamed away (a change of a name that cannot be read)", [["modify", missing]], { deleted: true, buffer: "disk text" }],
    ["deleted and made again within the quiet time", [["delete"], ["create", () => file("made again", 4000)]], { deleted: false, buffer: "made again" }],
  ] as const)("a file %s", async (_name, steps, expected) => {
    for (const [kind, read] of steps) {
      if (read) bridge.answers.set("read_file_meta", read);
      page.noteExternalChange("p", { kind, path: "/p/a.ts" });
      await vi.advanceTimersByTimeAsync(EXTERNAL_CHANGE_DELAY_MS / 3);
    }
    await vi.advanceTimersByTimeAsync(EXTERNAL_CHANGE_DELAY_MS);
    expect({ deleted: !!meta()?.deleted, buffer: page.bufferOf(ID) }).toEqual(expected);
    expect([tab()?.isDirty, !!meta()?.conflict]).toEqual([false, false]);
  });

  it("never writes a file that went away until the user asks, and shows why that failed", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answers.set("read_file_meta", missing);
    await change("modify");
    page.changeBuffer(ID, "typed after it went");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    await page.flushAutosaves();
    expect(writes()).toEqual([]);
    expect(tab()?.isDirty).toBe(true);
    bridge.answers.set("write_file_checked", () => Promise.reject("No such file or directory (os error 2)"));
    await page.saveTab(ID, true);
    expect(writes()).toEqual([{ path: "/p/a.ts", content: "typed after it went", expectedMtimeMs: null, force: true }]);
    expect([meta()?.deleted, page.useDocumentStore.getState().docs[ID]?.saveError]).toEqual([true, "No such file or directory (os error 2)"]);
  });

  it.each([
    ["a conflict without a time", () => ({ mtimeMs: 0, conflict: true })],
    ["a failure for want of the file's folder", () => Promise.reject("No such file or directory (os error 2)")],
  ])("takes %s (the file is not there any more) as a deletion", async (_name, answer) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answers.set("write_file_checked", answer);
    page.changeBuffer(ID, "mine");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect([!!meta()?.deleted, !!meta()?.conflict, tab()?.isDirty]).toEqual([true, false, true]);
    expect(page.useDocumentStore.getState().docs[ID]?.saveError).toBeUndefined();
  });

  // Our own saves, with their change events in every order: no conflict, not even for a moment.
  it.each([
    ["the event arrives while the save is on its way", ["type", "save", "event", "answer", "type"]],
    ["the event arrives after the save answered", ["type", "save", "answer", "type", "event"]],
    ["two saves, both events after, the tab dirty again", ["type", "save", "answer", "type", "save", "answer", "type", "event", "event"]],
    ["a save begins while the event's reading is on its way", ["type", "save", "answer", "event", "type", "event-read", "save", "answer", "read-answers-old"]],
  ])("recognises its own save when %s", async (_name, steps) => {
    let conflictSeen = false;
    const stop = page.useDocumentStore.subscribe((s) => {
      if (s.docs[ID]?.meta?.conflict) conflictSeen = true;
    });
    let write = deferred<unknown>();
    let read = deferred<unknown>();
    let disk = { text: "disk text", mtime: 1000 };
    const before = { ...disk };
    // The text is on disk as soon as the write is asked for; its answer comes at "answer".
    bridge.answers.set("write_file_checked", (args) => {
      disk = { text: String(args.content), mtime: disk.mtime + 1 };
      const written = disk.mtime;
      return write.promise.then(() => ({ mtimeMs: written, conflict: false }));
    });
    bridge.answers.set("read_file_meta", () => file(disk.text, disk.mtime));
    let typed = 0;
    for (const step of steps) {
      if (step === "type") page.changeBuffer(ID, `typed ${++typed}`);
      else if (step === "save") void page.saveTab(ID);
      else if (step === "answer") {
        write.resolve(undefined);
        write = deferred<unknown>();
      } else if (step === "event") await change("modify");
      else if (step === "event-read") {
        Object.assign(before, disk);
        bridge.answers.set("read_file_meta", () => read.promise.then(() => file(before.text, before.mtime)));
        await change("modify");
      } else if (step === "read-answers-old") {
        read.resolve(undefined);
        read = deferred<unknown>();
      }
      await settle();
    }
    stop();
    expect(conflictSeen).toBe(false);
    expect(page.bufferOf(ID)).toBe(`typed ${typed}`);
  });
});

describe("one file open in two projects (one inside the other)", () => {
  const OTHER = "q:/p/a.ts";

  it("shares its saves: the other tab takes the saved text and time, so its own save sees no conflict", async () => {
    page.openPath("q", "/p/a.ts");
    await settle();
    bridge.answers.set("write_file_checked", (args) =>
      args.expectedMtimeMs === diskMtime ? { mtimeMs: ++diskMtime, conflict: false } : { mtimeMs: diskMtime, conflict: true },
    );
    page.changeBuffer(ID, "from p");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect([page.bufferOf(OTHER), page.useDocumentStore.getState().docs[OTHER]?.meta?.mtimeMs]).toEqual(["from p", 1001]);
    page.changeBuffer(OTHER, "from p, then q");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(writes().map((w) => [w.content, w.expectedMtimeMs])).toEqual([
      ["from p", 1000],
      ["from p, then q", 1001],
    ]);
    expect(page.useTabsStore.getState().openTabs.map((t) => [t.id, t.isDirty])).toEqual([
      [ID, false],
      [OTHER, false],
    ]);
    expect(page.useDocumentStore.getState().docs[OTHER]?.meta?.conflict).toBeFalsy();
  });
});

describe("before the program ends", () => {
  it("writes what is waiting and names what could not be written", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    page.openPath("p", "/p/b.ts");
    await settle();
    page.changeBuffer(ID, "waiting");
    page.changeBuffer("p:/p/b.ts", "doomed");
    bridge.answers.set("write_file_checked", (args) =>
      args.path === "/p/b.ts" ? Promise.reject("No space left on device (os error 28)") : { mtimeMs: ++diskMtime, conflict: false },
    );
    expect(await page.saveAllBeforeQuit()).toEqual([
      { path: "/p/b.ts", reason: "The file could not be saved: No space left on device (os error 28)" },
    ]);
    expect(writes().map((w) => w.content)).toEqual(["waiting", "doomed"]);
    expect(tab()?.isDirty).toBe(false);
  });
});

describe("renames from the explorer", () => {
  it("keep the unsaved text and its autosave under the new path", async () => {
    page.changeBuffer(ID, "moving");
    page.followRename("/p", "/p2");
    const moved = "p:/p2/a.ts";
    expect(page.useTabsStore.getState().openTabs.map((t) => [t.id, t.isDirty])).toEqual([[moved, true]]);
    expect(page.bufferOf(moved)).toBe("moving");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(writes().map((w) => [w.path, w.content])).toEqual([["/p2/a.ts", "moving"]]);
  });

  it("keep a save on its way: the next save under the new path starts once it has answered", async () => {
    const first = deferred<unknown>();
    bridge.answers.set("write_file_checked", () => first.promise);
    page.changeBuffer(ID, "one");
    void page.saveTab(ID);
    await settle();
    page.followRename("/p", "/p2");
    const moved = "p:/p2/a.ts";
    page.changeBuffer(moved, "one two");
    void page.saveTab(moved);
    await settle();
    expect(writes().map((w) => w.path)).toEqual(["/p/a.ts"]);
    bridge.answers.set("write_file_checked", () => ({ mtimeMs: 1002, conflict: false }));
    first.resolve({ mtimeMs: 1001, conflict: false });
    await settle();
    expect(writes().map((w) => [w.path, w.content])).toEqual([
      ["/p/a.ts", "one"],
      ["/p2/a.ts", "one two"],
    ]);
  });
});

describe("a project going away", () => {
  it("has its waiting autosaves written at once", async () => {
    page.changeBuffer(ID, "last words");
    await page.flushAutosaves("p");
    expect(writes().map((w) => w.content)).toEqual(["last words"]);
    expect(tab()?.isDirty).toBe(false);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(writes()).toHaveLength(1);
  });
});
