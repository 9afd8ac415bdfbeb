// The caret of a hidden text field that takes a view's keys (the terminal's, the
// code editor's). The engine draws and blinks that caret itself for as long as the
// field has the keyboard, and here every blink draws the whole window again: about
// a tenth of a core where drawing is done in software, for a caret nobody sees.
// Once the view has been left alone, the caret is put away: the document's
// selection is emptied while the field keeps the focus, so nothing blinks. Before
// the next key, composition, click or paste reaches the field, the caret is put
// back exactly where it was, so the input method (dead keys, compose, IME) and
// the field's own reading of its text work as ever.

export interface ParkedCaret {
  /** Puts the caret away, if the field has the keyboard and nothing is being composed. */
  park: () => void;
  /** Whether the caret is put away now. */
  parked: () => boolean;
  dispose: () => void;
}

/** What reaches the field and needs its caret: listened to on `scope`, before the field sees it. */
const INPUT_EVENTS = [
  "keydown",
  "keypress",
  "beforeinput",
  "compositionstart",
  "mousedown",
  "pointerdown",
  "touchstart",
  "paste",
  "cut",
  "copy",
  "drop",
] as const;

export function parkableCaret(field: HTMLTextAreaElement | HTMLInputElement, scope: HTMLElement): ParkedCaret {
  let saved: { start: number; end: number; direction: "forward" | "backward" | "none" } | null = null;
  let composing = false;
  const hasKeyboard = () => field.ownerDocument.activeElement === field;

  const putBack = () => {
    if (!saved) return;
    const { start, end, direction } = saved;
    saved = null;
    if (hasKeyboard()) field.setSelectionRange(start, end, direction);
  };
  const onCompositionStart = () => {
    composing = true;
  };
  const onCompositionEnd = () => {
    composing = false;
  };
  // A field given the keyboard again shows the caret it had; nothing is left to put back.
  const onFocus = () => {
    saved = null;
  };
  for (const type of INPUT_EVENTS) scope.addEventListener(type, putBack, true);
  scope.addEventListener("compositionstart", onCompositionStart, true);
  scope.addEventListener("compositionend", onCompositionEnd, true);
  field.addEventListener("focus", onFocus);

  return {
    park: () => {
      if (saved || composing || !hasKeyboard()) return;
      const selection = field.ownerDocument.getSelection();
      if (!selection) return;
      saved = {
        start: field.selectionStart ?? field.value.length,
        end: field.selectionEnd ?? field.value.length,
        direction: field.selectionDirection ?? "none",
      };
      selection.removeAllRanges();
    },
    parked: () => saved !== null,
    dispose: () => {
      putBack();
      for (const type of INPUT_EVENTS) scope.removeEventListener(type, putBack, true);
      scope.removeEventListener("compositionstart", onCompositionStart, true);
      scope.removeEventListener("compositionend", onCompositionEnd, true);
      field.removeEventListener("focus", onFocus);
    },
  };
}
