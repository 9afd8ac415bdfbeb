import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  copyFromCodeEditor,
  insertIntoCodeEditor,
  releaseLastCodeEditor,
  routeEditCommand,
  setLastCodeEditor,
  type EditCommand,
  type RoutableCodeEditor,
} from "./editRouting";
import { useEditRoutingFixture } from "../../test/editRoutingFixture";

interface Range {
  startLineNumber: number;
  startColumn: number;
  endLineNumber: number;
  endColumn: number;
}

/** A code editor that records what the router asks of it. */
function fakeEditor({ cursors = 1, eol = "\n", readOnly = false, textFocus = false } = {}) {
  const log: string[] = [];
  const edits: { source: string; texts: string[] }[] = [];
  const at = (line: number): Range => ({ startLineNumber: line, startColumn: 1, endLineNumber: line, endColumn: 1 });
  const model = {
    getEOL: () => eol,
    undo: () => void log.push("undo"),
    redo: () => void log.push("redo"),
    getFullModelRange: () => ({ startLineNumber: 1, startColumn: 1, endLineNumber: 9, endColumn: 1 }),
  };
  const editor = {
    getModel: () => model,
    getSelections: () => Array.from({ length: cursors }, (_, i) => at(i + 1)),
    executeEdits: (source: string, list: { text: string }[]) => {
      edits.push({ source, texts: list.map((e) => e.text) });
      return true;
    },
    pushUndoStop: () => {
      log.push("stop");
      return true;
    },
    trigger: (source: string, id: string) => void log.push(`${source}:${id}`),
    hasTextFocus: () => textFocus,
    getRawOptions: () => ({ readOnly }),
    setSelection: (range: Range) => void log.push(`select:${range.endLineNumber}`),
  };
  return { editor: editor as unknown as RoutableCodeEditor, log, edits };
}

/** The editor's DOM: its hidden input and a find box inside its root. */
function mountEditorDom() {
  const root = document.createElement("div");
  root.className = "monaco-editor";
  const input = document.createElement("textarea");
  input.className = "inputarea";
  const find = document.createElement("input");
  find.value = "needle";
  root.append(input, find);
  document.body.appendChild(root);
  return { input, find };
}

function pasteEvent(target: Element, text: string): Event {
  const event = new Event("paste", { bubbles: true, cancelable: true });
  Object.defineProperty(event, "clipboardData", { value: { getData: () => text } });
  target.dispatchEvent(event);
  return event;
}

const bridgeOf = useEditRoutingFixture();
let now = 1_000_000;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  now += 10_000;
  vi.setSystemTime(now);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("edit commands in the code editor", () => {
  it.each<[EditCommand, string[], string[]]>([
    ["cut", ["menu:editor.action.clipboardCutAction"], []],
    ["copy", ["menu:editor.action.clipboardCopyAction"], []],
    ["selectAll", ["select:9"], []],
    ["undo", ["undo"], []],
    ["redo", ["redo"], []],
    ["paste", ["stop", "stop"], ["clip"]],
  ])("%s acts on the editor whose text has the focus", async (command, log, inserted) => {
    const { editor, log: seen, edits } = fakeEditor();
    mountEditorDom().input.focus();
    setLastCodeEditor(editor);
    await routeEditCommand(command);
    expect(seen).toEqual(log);
    expect(edits.flatMap((e) => e.texts)).toEqual(inserted);
    releaseLastCodeEditor(editor);
  });

  it("reaches the editor while its text has focus even when the page's focus is elsewhere", async () => {
    const { editor, log } = fakeEditor({ textFocus: true });
    setLastCodeEditor(editor);
    await routeEditCommand("undo");
    expect(log).toEqual(["undo"]);
    releaseLastCodeEditor(editor);
    const documentCommand = vi.fn(() => true);
    document.execCommand = documentCommand;
    await routeEditCommand("undo");
    expect(log).toEqual(["undo"]);
    expect(documentCommand).toHaveBeenCalledWith("undo");
  });

  it("leaves select-all in the find box to the find box", async () => {
    const { editor, log } = fakeEditor();
    const { find } = mountEditorDom();
    find.focus();
    setLastCodeEditor(editor);
    await routeEditCommand("selectAll");
    expect(log).toEqual([]);
    expect([find.selectionStart, find.selectionEnd]).toEqual([0, 6]);
    releaseLastCodeEditor(editor);
  });

  it("pastes one keystroke once, whichever of the webview's event and the menu's comes first", async () => {
    const { editor, edits } = fakeEditor();
    const { input } = mountEditorDom();
    input.focus();
    setLastCodeEditor(editor);
    const event = pasteEvent(input, "native");
    await routeEditCommand("paste");
    expect(event.defaultPrevented).toBe(true);
    expect(edits.map((e) => e.texts)).toEqual([["native"]]);

    vi.setSystemTime((now += 1000));
    await routeEditCommand("paste");
    pasteEvent(input, "native");
    expect(edits.map((e) => e.texts)).toEqual([["native"], ["clip"]]);
    releaseLastCodeEditor(editor);
  });
});

describe("inserting pasted text", () => {
  it.each([
    ["one line per cursor when the counts match", 3, "\n", "a\nb\nc", ["a", "b", "c"]],
    ["the whole text at each cursor otherwise", 3, "\n", "a\nb", ["a\nb", "a\nb", "a\nb"]],
    ["line breaks in the file's own ending", 1, "\r\n", "a\nb\rc", ["a\r\nb\r\nc"]],
    ["a single cursor taking every line", 1, "\n", "x\r\ny", ["x\ny"]],
  ])("puts %s", (_name, cursors, eol, text, expected) => {
    const { editor, edits, log } = fakeEditor({ cursors, eol });
    expect(insertIntoCodeEditor(editor, text)).toBe(true);
    expect(edits).toEqual([{ source: "paste", texts: expected }]);
    expect(log).toEqual(["stop", "stop"]);
  });

  it.each([
    ["a read-only editor", { readOnly: true }, "text"],
    ["empty text", {}, ""],
    ["no cursor", { cursors: 0 }, "text"],
  ])("inserts nothing into %s", (_name, options, text) => {
    const { editor, edits } = fakeEditor(options);
    expect(insertIntoCodeEditor(editor, text)).toBe(false);
    expect(edits).toEqual([]);
  });
});

describe("copying and cutting from the editor's own menu", () => {
  /** An editor over real text: lines of "\n"-joined text, selections as [line, column, line, column]. */
  function textEditor(text: string, selections: [number, number, number, number][], readOnly = false) {
    let lines = text.split("\n");
    const offset = (line: number, column: number) => lines.slice(0, line - 1).reduce((n, l) => n + l.length + 1, 0) + column - 1;
    const model = {
      getEOL: () => "\n",
      getLineCount: () => lines.length,
      getLineContent: (line: number) => lines[line - 1],
      getLineMaxColumn: (line: number) => lines[line - 1].length + 1,
      getValueInRange: (r: Range) => lines.join("\n").slice(offset(r.startLineNumber, r.startColumn), offset(r.endLineNumber, r.endColumn)),
    };
    const editor = {
      getModel: () => model,
      getSelections: () => selections.map(([a, b, c, d]) => ({ startLineNumber: a, startColumn: b, endLineNumber: c, endColumn: d })),
      getRawOptions: () => ({ readOnly }),
      pushUndoStop: () => true,
      executeEdits: (_source: string, edits: { range: Range; text: string }[]) => {
        let whole = lines.join("\n");
        for (const { range, text: put } of [...edits].reverse()) {
          whole = whole.slice(0, offset(range.startLineNumber, range.startColumn)) + put + whole.slice(offset(range.endLineNumber, range.endColumn));
        }
        lines = whole.split("\n");
        return true;
      },
    };
    return { editor: editor as unknown as RoutableCodeEditor, text: () => lines.join("\n") };
  }
  const clipboardWrites = () =>
    bridgeOf().calls.filter((c) => c.cmd === "plugin:clipboard-manager|write_text").map((c) => c.args.text);

  it.each([
    ["the selection", "alpha beta\ngamma", [[1, 7, 1, 11]], false, "beta", "alpha \ngamma"],
    ["the whole line of an empty selection", "alpha\nbeta\ngamma", [[2, 3, 2, 3]], false, "beta\n", "alpha\ngamma"],
    ["the last line of an empty selection", "alpha\nbeta", [[2, 1, 2, 1]], false, "beta\n", "alpha\n"],
    ["every selection, one per line", "one two three", [[1, 1, 1, 4], [1, 9, 1, 14]], false, "one\nthree", " two "],
    ["a selection over lines", "ab\ncd", [[1, 2, 2, 2]], false, "b\nc", "ad"],
    ["from a read-only editor, which keeps its text", "alpha beta", [[1, 1, 1, 6]], true, "alpha", "alpha beta"],
  ] as [string, string, [number, number, number, number][], boolean, string, string][])(
    "takes %s",
    async (_name, text, selections, readOnly, copied, afterCut) => {
      const copy = textEditor(text, selections, readOnly);
      await copyFromCodeEditor(copy.editor, false);
      expect(copy.text()).toBe(text);
      const cut = textEditor(text, selections, readOnly);
      await copyFromCodeEditor(cut.editor, true);
      expect(cut.text()).toBe(afterCut);
      expect(clipboardWrites()).toEqual([copied, copied]);
    },
  );
});
