// Carries out the Edit menu's commands for whatever holds the focus: the registered
// terminal, the last focused code editor, a text field, or the document. One paste keystroke can arrive both as the
// webview's own paste event and as a menu event; the marks below make it paste once.

import type * as Monaco from "monaco-editor";
import { clipboardReadText, clipboardWriteText, ptyWrite } from "../api";

export type EditCommand = "cut" | "copy" | "paste" | "selectAll" | "undo" | "redo";

/** What the router needs of a terminal emulator. */
export interface EditableTerminal {
  hasSelection(): boolean;
  getSelection(): string;
  clearSelection(): void;
  selectAll(): void;
  paste(text: string): void;
}

/** A native terminal paste mark older than this counts as unset. */
const NATIVE_PASTE_MARK_MS = 3000;
/** A routed terminal paste this recent makes a further one a duplicate. */
const TERMINAL_PASTE_REPEAT_MS = 350;
/** A native paste event this soon after a routed terminal paste is its duplicate. */
const TERMINAL_NATIVE_DUPLICATE_MS = 200;
/** Field pastes this close together are one keystroke arriving twice. */
const FIELD_PASTE_DUPLICATE_MS = 200;
/** A paste into a code editor makes any further one within this time a duplicate. */
export const CODE_EDITOR_PASTE_WINDOW_MS = 300;
/** Control-C, sent by a copy without a selection. */
const INTERRUPT = "\u0003";

let focusedTerminal: { terminal: EditableTerminal; sessionId: string } | null = null;
let nativeTerminalPasteAt: number | null = null;
let lastRoutedTerminalPaste = 0;
let terminalPasteInFlight = false;
let fieldPasteInFlight = false;
let lastFieldPaste: { target: Element; at: number; routed: boolean } | null = null;

/** What the router needs of a code editor (the code-editor component's editor). */
export type RoutableCodeEditor = Pick<
  Monaco.editor.ICodeEditor,
  "getModel" | "getSelections" | "executeEdits" | "pushUndoStop" | "trigger" | "hasTextFocus" | "getRawOptions" | "setSelection"
>;

let lastCodeEditor: RoutableCodeEditor | null = null;
let lastCodeEditorPaste = 0;
let codeEditorPasteInFlight = false;

export function setLastCodeEditor(editor: RoutableCodeEditor): void {
  lastCodeEditor = editor;
}

export function releaseLastCodeEditor(editor: RoutableCodeEditor): void {
  if (lastCodeEditor === editor) lastCodeEditor = null;
}

export function setFocusedTerminal(terminal: EditableTerminal, sessionId: string): void {
  focusedTerminal = { terminal, sessionId };
}

export function clearFocusedTerminal(terminal: EditableTerminal): void {
  if (focusedTerminal?.terminal === terminal) focusedTerminal = null;
}

function takeNativeTerminalMark(): boolean {
  const set = nativeTerminalPasteAt !== null && Date.now() - nativeTerminalPasteAt <= NATIVE_PASTE_MARK_MS;
  nativeTerminalPasteAt = null;
  return set;
}

const inTerminal = (el: Element | null) => !!el?.closest(".xterm, .vanto-terminal-host");
const inCodeEditor = (el: Element | null) => !!el?.closest(".monaco-editor");
/** The code editor's own hidden text input (as opposed to its find box and other widgets). */
const isCodeEditorInput = (el: Element | null) =>
  !!el && inCodeEditor(el) && el.matches(".inputarea, .native-edit-context, .ime-text-area");

type TextField = HTMLInputElement | HTMLTextAreaElement;
const TEXT_INPUT_TYPES = new Set(["text", "search", "url", "tel", "password", "email", ""]);

function asTextField(el: Element | null): TextField | null {
  if (el instanceof HTMLTextAreaElement) return el;
  if (el instanceof HTMLInputElement && TEXT_INPUT_TYPES.has(el.type)) return el;
  return null;
}

function editableRegion(el: Element | null): HTMLElement | null {
  if (!(el instanceof HTMLElement)) return null;
  if (el.isContentEditable) return el;
  return el.closest<HTMLElement>('[contenteditable="true"]');
}

const isEditableTarget = (el: Element | null) =>
  !!el && !inTerminal(el) && (asTextField(el) !== null || editableRegion(el) !== null);

const related = (a: Element, b: Element) => a === b || a.contains(b) || b.contains(a);

function recentFieldPaste(target: Element, routed: boolean | null): boolean {
  return (
    lastFieldPaste !== null &&
    Date.now() - lastFieldPaste.at < FIELD_PASTE_DUPLICATE_MS &&
    related(lastFieldPaste.target, target) &&
    (routed === null || lastFieldPaste.routed === routed)
  );
}

function dispatchInput(target: Element, inputType: string, data: string | null): void {
  let event: Event;
  try {
    event = new InputEvent("input", { bubbles: true, cancelable: false, inputType, data });
  } catch {
    event = new Event("input", { bubbles: true });
  }
  target.dispatchEvent(event);
}

function runDocumentCommand(command: EditCommand): void {
  try {
    document.execCommand(command);
  } catch (error) {
    console.warn(`execCommand('${command}') failed:`, error);
  }
}

async function pasteIntoTerminal(terminal: EditableTerminal): Promise<void> {
  if (terminalPasteInFlight || Date.now() - lastRoutedTerminalPaste < TERMINAL_PASTE_REPEAT_MS) return;
  terminalPasteInFlight = true;
  try {
    const text = await clipboardReadText();
    if (takeNativeTerminalMark()) return;
    if (text) {
      terminal.paste(text);
      lastRoutedTerminalPaste = Date.now();
    }
  } catch (error) {
    console.warn("clipboard read failed:", error);
  } finally {
    terminalPasteInFlight = false;
  }
}

async function routeToTerminal(command: EditCommand, target: { terminal: EditableTerminal; sessionId: string }) {
  const { terminal, sessionId } = target;
  switch (command) {
    case "undo":
    case "redo":
      return;
    case "paste":
      return pasteIntoTerminal(terminal);
    case "selectAll":
      terminal.selectAll();
      return;
    case "cut":
    case "copy":
      if (terminal.hasSelection()) {
        try {
          await clipboardWriteText(terminal.getSelection());
          terminal.clearSelection();
        } catch (error) {
          console.warn("clipboard write failed:", error);
        }
      } else if (command === "copy") {
        ptyWrite(sessionId, INTERRUPT).catch((error) => console.error("Failed to send the interrupt:", error));
      }
  }
}

async function routeToField(command: EditCommand, field: TextField): Promise<void> {
  field.focus();
  const start = field.selectionStart ?? field.value.length;
  const end = field.selectionEnd ?? field.value.length;
  switch (command) {
    case "selectAll":
      field.select();
      return;
    case "undo":
    case "redo":
      return runDocumentCommand(command);
    case "copy":
    case "cut": {
      if (start === end) return;
      try {
        await clipboardWriteText(field.value.slice(start, end));
      } catch (error) {
        console.warn("clipboard write failed:", error);
        return;
      }
      if (command === "cut") {
        field.setRangeText("", start, end, "end");
        dispatchInput(field, "deleteByCut", null);
      }
      return;
    }
    case "paste": {
      if (fieldPasteInFlight || recentFieldPaste(field, null)) return;
      fieldPasteInFlight = true;
      try {
        const text = await clipboardReadText();
        if (!text || recentFieldPaste(field, null)) return;
        const from = field.selectionStart ?? field.value.length;
        const to = field.selectionEnd ?? field.value.length;
        field.setRangeText(text, from, to, "end");
        dispatchInput(field, "insertFromPaste", text);
        lastFieldPaste = { target: field, at: Date.now(), routed: true };
      } catch (error) {
        console.warn("clipboard read failed:", error);
      } finally {
        fieldPasteInFlight = false;
      }
    }
  }
}

/**
 * Inserts text at every selection of a code editor as one undo step: with as many lines
 * as selections, one line each; otherwise the whole text at each, in the file's line ending.
 */
export function insertIntoCodeEditor(editor: RoutableCodeEditor, text: string): boolean {
  const model = editor.getModel();
  const selections = editor.getSelections();
  if (!text || !model || !selections || selections.length === 0) return false;
  if (editor.getRawOptions().readOnly === true) return false;
  const lines = text.split(/\r\n|\r|\n/);
  const perSelection = selections.length > 1 && lines.length === selections.length;
  const whole = lines.join(model.getEOL());
  editor.pushUndoStop();
  editor.executeEdits(
    "paste",
    selections.map((range, i) => ({ range, text: perSelection ? lines[i] : whole, forceMoveMarkers: true })),
  );
  editor.pushUndoStop();
  return true;
}

type TextRange = Pick<Monaco.IRange, "startLineNumber" | "startColumn" | "endLineNumber" | "endColumn">;
const isEmptyRange = (r: TextRange) => r.startLineNumber === r.endLineNumber && r.startColumn === r.endColumn;

/**
 * What a copy or cut takes from a code editor, as the editor's own clipboard actions do:
 * the selections' text, or, when every selection is empty, their whole lines.
 */
function copiedRanges(model: Monaco.editor.ITextModel, selections: TextRange[]): { ranges: TextRange[]; text: string } {
  const eol = model.getEOL();
  if (!selections.every(isEmptyRange)) {
    const ranges = selections.filter((r) => !isEmptyRange(r));
    return { ranges, text: ranges.map((r) => model.getValueInRange(r)).join(eol) };
  }
  const lines = [...new Set(selections.map((r) => r.startLineNumber))].sort((a, b) => a - b);
  const last = model.getLineCount();
  const ranges = lines.map((line) =>
    line < last
      ? { startLineNumber: line, startColumn: 1, endLineNumber: line + 1, endColumn: 1 }
      : { startLineNumber: line, startColumn: 1, endLineNumber: line, endColumn: model.getLineMaxColumn(line) },
  );
  return { ranges, text: lines.map((line) => model.getLineContent(line) + eol).join("") };
}

/**
 * Copies (or cuts) a code editor's selection through the system clipboard. The editor's
 * own actions go through the document's copy command, which does nothing once a native
 * menu has taken the page's focus, as the editor's context menu does.
 */
export async function copyFromCodeEditor(editor: RoutableCodeEditor, cut: boolean): Promise<void> {
  const model = editor.getModel();
  const selections = editor.getSelections();
  if (!model || !selections || selections.length === 0) return;
  const { ranges, text } = copiedRanges(model, selections);
  if (text === "") return;
  try {
    await clipboardWriteText(text);
  } catch (error) {
    console.warn("clipboard write failed:", error);
    return;
  }
  if (!cut || editor.getRawOptions().readOnly === true) return;
  editor.pushUndoStop();
  editor.executeEdits(
    "cut",
    ranges.map((range) => ({ range, text: "" })),
  );
  editor.pushUndoStop();
}

const codeEditorPastedRecently = () => Date.now() - lastCodeEditorPaste < CODE_EDITOR_PASTE_WINDOW_MS;

/** True once a further paste into a code editor would no longer count as the last one's duplicate. */
export const codeEditorPasteSettled = () => !codeEditorPasteInFlight && !codeEditorPastedRecently();

/** Reads the system clipboard into the given code editor, or the last focused one. */
export async function pasteIntoCodeEditor(editor: RoutableCodeEditor | null = null): Promise<void> {
  const target = editor ?? lastCodeEditor;
  if (!target || codeEditorPastedRecently() || codeEditorPasteInFlight) return;
  codeEditorPasteInFlight = true;
  try {
    const text = await clipboardReadText();
    if (!text || codeEditorPastedRecently()) return;
    if (insertIntoCodeEditor(target, text)) lastCodeEditorPaste = Date.now();
  } catch (error) {
    console.warn("clipboard read failed:", error);
  } finally {
    codeEditorPasteInFlight = false;
  }
}

function selectWholeText(editor: RoutableCodeEditor): void {
  const model = editor.getModel();
  if (model) editor.setSelection(model.getFullModelRange());
}

function routeToCodeEditor(command: EditCommand, editor: RoutableCodeEditor): Promise<void> | void {
  switch (command) {
    case "cut":
      return editor.trigger("menu", "editor.action.clipboardCutAction", null);
    case "copy":
      return editor.trigger("menu", "editor.action.clipboardCopyAction", null);
    case "paste":
      return pasteIntoCodeEditor(editor);
    case "selectAll":
      return selectWholeText(editor);
    case "undo":
      return void editor.getModel()?.undo();
    case "redo":
      return void editor.getModel()?.redo();
  }
}

/** The last code editor takes a command while it or its text holds the focus, but not its find box. */
function codeEditorFor(focus: Element | null): RoutableCodeEditor | null {
  if (!lastCodeEditor) return null;
  if (inCodeEditor(focus) && isEditableTarget(focus) && !isCodeEditorInput(focus)) return null;
  return inCodeEditor(focus) || lastCodeEditor.hasTextFocus() ? lastCodeEditor : null;
}

export async function routeEditCommand(command: EditCommand): Promise<void> {
  if (command === "paste" && takeNativeTerminalMark()) return;
  const focus = document.activeElement;
  if (focusedTerminal && inTerminal(focus)) return routeToTerminal(command, focusedTerminal);
  if (inTerminal(focus) && command === "selectAll") return;
  const editor = codeEditorFor(focus);
  if (editor) return routeToCodeEditor(command, editor);
  const field = asTextField(focus);
  if (field) return routeToField(command, field);
  runDocumentCommand(command);
}

/** Document-wide paste listener (capture phase) that keeps one keystroke to one paste. */
function onDocumentPaste(event: ClipboardEvent): void {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  if (inTerminal(target)) {
    if (Date.now() - lastRoutedTerminalPaste < TERMINAL_NATIVE_DUPLICATE_MS) {
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    nativeTerminalPasteAt = Date.now();
    return;
  }
  if (inCodeEditor(target) && (isCodeEditorInput(target) || !isEditableTarget(target))) {
    event.preventDefault();
    event.stopPropagation();
    if (codeEditorPastedRecently()) return;
    const text = event.clipboardData?.getData("text/plain") ?? "";
    if (text && lastCodeEditor && insertIntoCodeEditor(lastCodeEditor, text)) lastCodeEditorPaste = Date.now();
    else void pasteIntoCodeEditor(lastCodeEditor);
    return;
  }
  if (asTextField(target)) {
    if (recentFieldPaste(target, true)) {
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    lastFieldPaste = { target, at: Date.now(), routed: false };
  }
}

export function installPasteListener(): () => void {
  document.addEventListener("paste", onDocumentPaste, true);
  return () => document.removeEventListener("paste", onDocumentPaste, true);
}
