// What the workspace hears from a file's text model: every edit of the user's (typed,
// pasted, undone or redone alike) is reported, and text taken in from disk is not. The
// text from disk is an undo step of its own, so undo goes back over it one state at a time.

import type * as Monaco from "monaco-editor";

export interface ModelEdits {
  /** Puts text from disk in place of the model's, as one undo step; not reported as an edit. */
  takeOutsideText(text: string, eol: Monaco.editor.EndOfLineSequence): void;
  dispose(): void;
}

export function watchModelEdits(model: Monaco.editor.ITextModel, onEdit: () => void): ModelEdits {
  let outside = false;
  const listener = model.onDidChangeContent(() => {
    if (!outside) onEdit();
  });
  return {
    takeOutsideText(text, eol) {
      if (model.getValue() === text) return;
      outside = true;
      try {
        // Without the stop before it, the text from disk joins the typing still open on the
        // undo stack, and one undo would take back both.
        model.pushStackElement();
        model.pushEditOperations([], [{ range: model.getFullModelRange(), text }], () => null);
        model.setEOL(eol);
        model.pushStackElement();
      } finally {
        outside = false;
      }
    },
    dispose: () => listener.dispose(),
  };
}
