// The code editor's caret blinks while the editor is in use and stays shown, still,
// once it has been left alone, as the terminal's cursor does (the blink comes back
// with the next key, click or move of the caret). The caret of the editor's hidden
// input field, which the engine blinks on its own, is put away meanwhile.
import type * as Monaco from "monaco-editor";
import { settlingBlink } from "../../ui/cursorBlink";
import { parkableCaret, type ParkedCaret } from "../../ui/fieldCaret";

export function settleEditorCaret(editor: Monaco.editor.IStandaloneCodeEditor): () => void {
  // The input field is made with the editor's view, once it shows a model, and again for a new view.
  let caret: { field: HTMLTextAreaElement; parking: ParkedCaret } | null = null;
  const parkFieldCaret = () => {
    const root = editor.getDomNode();
    const field = root?.querySelector("textarea");
    if (!root || !field) return;
    if (caret?.field !== field) {
      caret?.parking.dispose();
      caret = { field, parking: parkableCaret(field, root) };
    }
    caret.parking.park();
  };
  // Work left for after the frame now being drawn.
  let cancelLater: (() => void) | null = null;
  const afterFrame = (work: () => void) => {
    cancelLater?.();
    let timer: ReturnType<typeof setTimeout> | null = null;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => {
        cancelLater = null;
        work();
      }, 0);
    });
    cancelLater = () => {
      cancelAnimationFrame(frame);
      if (timer !== null) clearTimeout(timer);
      cancelLater = null;
    };
  };
  const blink = settlingBlink((on) => {
    if (on) {
      // Changing an option draws the whole editor again: the key that woke the caret is drawn first.
      afterFrame(() => editor.updateOptions({ cursorBlinking: "blink" }));
      return;
    }
    editor.updateOptions({ cursorBlinking: "solid" });
    // The editor writes its input field again when it draws the change: the caret goes after that.
    afterFrame(parkFieldCaret);
  });
  const subscriptions = [
    editor.onKeyDown(blink.wake),
    editor.onMouseDown(blink.wake),
    editor.onDidChangeCursorSelection(blink.wake),
    editor.onDidFocusEditorText(blink.wake),
    editor.onDidCompositionStart(blink.wake),
  ];
  return () => {
    cancelLater?.();
    blink.dispose();
    caret?.parking.dispose();
    for (const s of subscriptions) s.dispose();
  };
}
