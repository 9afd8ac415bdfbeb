// The code editor's key bindings. Cmd/Ctrl+V is deliberately absent: pasting goes
// through the document paste listener and the edit router, so it happens once.

import type * as Monaco from "monaco-editor";
import type { MonacoApi } from "./monacoLoader";

export function bindEditorKeys(monaco: MonacoApi, editor: Monaco.editor.IStandaloneCodeEditor, onSave: () => void): void {
  const { KeyMod: M, KeyCode: K } = monaco;
  const Cmd = M.CtrlCmd;
  const WinCtrl = M.WinCtrl;
  const run = (id: string) => () => editor.trigger("keyboard", id, null);
  const model = () => editor.getModel();
  const selectAll = () => {
    const m = model();
    if (m) editor.setSelection(m.getFullModelRange());
  };
  const nothing = () => {};

  const table: [number[], () => void][] = [
    [[Cmd | K.KeyS], onSave],
    [[Cmd | K.KeyZ], () => void model()?.undo()],
    [[Cmd | K.KeyY, Cmd | M.Shift | K.KeyZ], () => void model()?.redo()],
    [[Cmd | K.KeyX], run("editor.action.clipboardCutAction")],
    [[Cmd | K.KeyC], run("editor.action.clipboardCopyAction")],
    [[Cmd | K.KeyA], selectAll],
    [[Cmd | K.KeyF], run("actions.find")],
    [[Cmd | M.Alt | K.KeyF], run("editor.action.startFindReplaceAction")],
    [[K.F1, Cmd | M.Shift | K.KeyP], run("editor.action.quickCommand")],
    [
      [
        Cmd | K.Equal,
        Cmd | M.Shift | K.Equal,
        Cmd | K.NumpadAdd,
        Cmd | K.Minus,
        Cmd | K.NumpadSubtract,
        Cmd | K.Digit0,
        Cmd | K.Numpad0,
      ],
      nothing,
    ],
    [[M.Alt | K.DownArrow], run("editor.action.moveLinesDownAction")],
    [[M.Alt | K.UpArrow], run("editor.action.moveLinesUpAction")],
    [[M.Shift | M.Alt | K.DownArrow, Cmd | M.Shift | K.KeyD], run("editor.action.copyLinesDownAction")],
    [[M.Shift | M.Alt | K.UpArrow], run("editor.action.copyLinesUpAction")],
    [[Cmd | K.KeyD], run("editor.action.addSelectionToNextFindMatch")],
    [[Cmd | M.Shift | K.KeyK], run("editor.action.deleteLines")],
    [[Cmd | M.Alt | K.UpArrow, WinCtrl | M.Alt | K.UpArrow], run("editor.action.insertCursorAbove")],
    [[Cmd | M.Alt | K.DownArrow, WinCtrl | M.Alt | K.DownArrow], run("editor.action.insertCursorBelow")],
    [[Cmd | K.Backslash, WinCtrl | K.KeyM], run("editor.action.jumpToBracket")],
    [[Cmd | K.KeyL], run("expandLineSelection")],
    [[Cmd | K.KeyU], run("cursorUndo")],
    [[M.Shift | M.Alt | K.KeyF], run("editor.action.formatDocument")],
    [[Cmd | M.Shift | K.BracketLeft, Cmd | M.Alt | K.BracketLeft], run("editor.fold")],
    [[Cmd | M.Shift | K.BracketRight, Cmd | M.Alt | K.BracketRight], run("editor.unfold")],
    [[M.chord(Cmd | K.KeyK, K.Digit0), Cmd | M.Alt | M.Shift | K.BracketLeft], run("editor.foldAll")],
    [[M.chord(Cmd | K.KeyK, K.KeyJ), Cmd | M.Alt | M.Shift | K.BracketRight], run("editor.unfoldAll")],
    [[Cmd | K.Slash, Cmd | M.Shift | K.Digit7], run("editor.action.commentLine")],
    [[M.Shift | M.Alt | K.KeyA], run("editor.action.blockComment")],
    [[Cmd | M.Shift | K.KeyL], run("editor.action.selectHighlights")],
    [[Cmd | M.Shift | K.KeyI], run("editor.action.insertCursorAtEndOfEachLineSelected")],
    [[Cmd | K.KeyJ], run("editor.action.joinLines")],
  ];
  for (const [keys, action] of table) for (const key of keys) editor.addCommand(key, action);
}
