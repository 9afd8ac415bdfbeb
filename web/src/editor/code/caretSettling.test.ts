import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type * as Monaco from "monaco-editor";
import { CURSOR_BLINK_TIMEOUT_MS } from "../../ui/cursorBlink";
import { settleEditorCaret } from "./caretSettling";

/** The parts of an editor the settling uses: its element with the input field, its events, its options. */
function fakeEditor() {
  const root = document.createElement("div");
  const field = document.createElement("textarea");
  document.body.appendChild(root);
  // The field comes with the editor's view, after the editor.
  const showModel = () => root.appendChild(field);
  const listeners: Record<string, (() => void)[]> = {};
  const event = (name: string) => (fn: () => void) => {
    (listeners[name] ??= []).push(fn);
    return { dispose: () => (listeners[name] = listeners[name].filter((f) => f !== fn)) };
  };
  const blinking: string[] = [];
  const editor = {
    getDomNode: () => root,
    updateOptions: (o: { cursorBlinking?: string }) => o.cursorBlinking && blinking.push(o.cursorBlinking),
    onKeyDown: event("key"),
    onMouseDown: event("mouse"),
    onDidChangeCursorSelection: event("cursor"),
    onDidFocusEditorText: event("focus"),
    onDidCompositionStart: event("composition"),
  };
  const fire = (name: string) => (listeners[name] ?? []).forEach((fn) => fn());
  return { editor: editor as unknown as Monaco.editor.IStandaloneCodeEditor, field, blinking, fire, showModel };
}

describe("the code editor's caret", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.restoreAllMocks();
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  it.each(["key", "mouse", "cursor", "focus", "composition"])(
    "stops blinking once left alone, and blinks again after a %s",
    (what) => {
      const { editor, field, blinking, fire, showModel } = fakeEditor();
      const putAway = vi.spyOn(Selection.prototype, "removeAllRanges");
      const stop = settleEditorCaret(editor);
      showModel();
      field.focus();
      vi.advanceTimersByTime(50);
      expect(blinking).toEqual(["blink"]);
      // The field's caret goes once the editor has drawn the change (a frame).
      vi.advanceTimersByTime(CURSOR_BLINK_TIMEOUT_MS + 50);
      // Still and shown; the input field's own caret is put away meanwhile.
      expect(blinking).toEqual(["blink", "solid"]);
      expect(putAway).toHaveBeenCalledTimes(1);
      expect(document.activeElement).toBe(field);
      fire(what);
      // After the frame that draws what woke it.
      expect(blinking).toEqual(["blink", "solid"]);
      vi.advanceTimersByTime(50);
      expect(blinking).toEqual(["blink", "solid", "blink"]);
      stop();
      vi.advanceTimersByTime(CURSOR_BLINK_TIMEOUT_MS);
      fire(what);
      expect(blinking).toEqual(["blink", "solid", "blink"]);
    },
  );
});
