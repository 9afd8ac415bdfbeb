// Undo over text taken in from disk, on a real text model of the code editor: one state at
// a time, and what undo brings back is saved under the same check as typed text.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as monaco from "monaco-editor/editor/editor.api";
import { installFakeBridge, type FakeBridge } from "../../../test/fakeBridge";
import { watchModelEdits } from "../code/modelEdits";
import { AUTOSAVE_DELAY_MS, EXTERNAL_CHANGE_DELAY_MS } from "./documents";

const PATH = "/p/a.ts";
const ID = `p:${PATH}`;

let page: typeof import("./documents") & typeof import("./tabsStore");
let bridge: FakeBridge;
let disk: { text: string; mtime: number };
let model: monaco.editor.ITextModel;

const writes = () => bridge.calls.filter((c) => c.cmd === "write_file_checked").map((c) => [c.args.content, c.args.expectedMtimeMs]);
const settle = () => vi.advanceTimersByTimeAsync(0);

/** Typed at the end of the first line, a key at a time, as the editor's cursor types. */
function type(text: string): void {
  for (const key of text) {
    const end = model.getLineMaxColumn(1);
    model.pushEditOperations([], [{ range: new monaco.Range(1, end, 1, end), text: key }], () => null);
  }
}

/** A change made outside, and its change event once its quiet time is over. */
async function changeOutside(text: string, mtime: number): Promise<void> {
  disk = { text, mtime };
  page.noteExternalChange("p", { kind: "modify", path: PATH });
  await vi.advanceTimersByTimeAsync(EXTERNAL_CHANGE_DELAY_MS);
}

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  page = { ...(await import("./documents")), ...(await import("./tabsStore")) };
  bridge = installFakeBridge();
  disk = { text: "base\n", mtime: 1000 };
  bridge.answers.set("read_file_meta", () => ({
    content: disk.text,
    mtimeMs: disk.mtime,
    size: disk.text.length,
    isBinary: false,
    tooLarge: false,
    lineEnding: "lf",
  }));
  // The core's checked write: refused when the file is not the one the tab last saw.
  bridge.answers.set("write_file_checked", (args) => {
    if (!args.force && args.expectedMtimeMs !== disk.mtime) return { mtimeMs: disk.mtime, conflict: true };
    disk = { text: String(args.content), mtime: disk.mtime + 1 };
    return { mtimeMs: disk.mtime, conflict: false };
  });
  page.openPath("p", PATH);
  await settle();
  // The shown editor, as the document area wires it to the file's model.
  model = monaco.editor.createModel(page.bufferOf(ID) ?? "", "plaintext", monaco.Uri.file(PATH));
  const edits = watchModelEdits(model, () => page.changeBuffer(ID, model.getValue()));
  page.setShownEditor(ID, { applyExternalContent: (text) => edits.takeOutsideText(text, model.getEndOfLineSequence()), focus: () => {} });
  type(" // mine");
  await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
});

afterEach(() => {
  model.dispose();
  vi.useRealTimers();
});

describe("undo after the text was taken in from disk", () => {
  // How the outside text came in: by itself into the clean tab, or by Revert out of a conflict.
  it.each([
    ["taken in by the clean tab", async () => changeOutside("outside\n", 3000), "base // mine\n"],
    [
      "taken in by Revert",
      async () => {
        type(" more");
        await changeOutside("outside\n", 3000);
        expect(page.useDocumentStore.getState().docs[ID]?.meta?.conflict).toBe(true);
        await page.revertTab(ID);
      },
      "base // mine more\n",
    ],
  ])("goes back to the text before it first, and saves that like typed text, when %s", async (_how, takeIn, before) => {
    await takeIn();
    expect([model.getValue(), disk.text]).toEqual(["outside\n", "outside\n"]);
    model.undo();
    expect(model.getValue()).toBe(before);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(writes().at(-1)).toEqual([before, 3000]);
    expect(disk.text).toBe(before);
    model.undo();
    expect(model.getValue()).toBe("base\n");
  });

  it("shows a conflict, and writes nothing, when the file changed again before the undone text was saved", async () => {
    await changeOutside("outside\n", 3000);
    model.undo();
    disk = { text: "outside again\n", mtime: 4000 };
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(writes().at(-1)).toEqual(["base // mine\n", 3000]);
    expect(page.useDocumentStore.getState().docs[ID]?.meta?.conflict).toBe(true);
    expect(disk.text).toBe("outside again\n");
    expect(page.useTabsStore.getState().openTabs.find((t) => t.id === ID)?.isDirty).toBe(true);
  });
});
