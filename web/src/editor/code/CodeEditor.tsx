// One open file in the code-editor component: fixed settings and keys, our own native
// context menu, one text model per file (kept when the component goes away), and edits
// and save requests reported to the workspace. The component loads on first use.

import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from "react";
import type * as Monaco from "monaco-editor";
import { copyFromCodeEditor, pasteIntoCodeEditor, releaseLastCodeEditor, setLastCodeEditor } from "../../editing/editRouting";
import { MENU_SEPARATOR, showContextMenu } from "../../ui/nativeMenu";
import { languageForPath } from "../language/languageForPath";
import { themeFor } from "../language/theme";
import { capabilityOn, usePluginStore } from "../plugins";
import { settleEditorCaret } from "./caretSettling";
import { bindEditorKeys } from "./editorKeys";
import { editorOptions, LARGE_FILE_OPTIONS } from "./editorOptions";
import { fileModel, loadMonaco, type MonacoApi } from "./monacoLoader";
import { watchModelEdits, type ModelEdits } from "./modelEdits";

export type LineEnding = "lf" | "crlf";

export interface CodeEditorProps {
  filePath: string;
  /** The text for a newly made model (or what reads it then); an existing model of the file keeps its own. */
  content: string | (() => string);
  tabId: string;
  isDirty: boolean;
  /** Whether the editor takes the keyboard once it is made (default true). */
  takeKeyboard?: boolean;
  /** A large file: edited as plain text with the features that read the whole text off. */
  large?: boolean;
  fontSize?: number;
  readOnly?: boolean;
  lineEnding?: LineEnding;
  /** The whole new text; for a large file a function that reads it when it is needed. */
  onChange: (text: string | (() => string)) => void;
  onSave: () => void;
}

export interface CodeEditorHandle {
  applyExternalContent: (text: string) => void;
  focus: () => void;
}

type Editor = Monaco.editor.IStandaloneCodeEditor;

const PLAIN_TEXT = "plaintext";

const eolOf = (monaco: MonacoApi, lineEnding: LineEnding) =>
  lineEnding === "crlf" ? monaco.editor.EndOfLineSequence.CRLF : monaco.editor.EndOfLineSequence.LF;

const pluginSwitches = () => {
  const plugins = usePluginStore.getState().installedPlugins;
  return {
    highContrastTheme: capabilityOn(plugins, "ayuTheme"),
    markupColorizer: capabilityOn(plugins, "markupColorizer"),
    inlineSuggestions: capabilityOn(plugins, "inlineCompletions"),
  };
};

/** Reads the model's text when asked, and still gives its last text once the model is gone. */
function textReader(model: Monaco.editor.ITextModel): () => string {
  let last: string | null = null;
  model.onWillDispose(() => {
    last = model.getValue();
  });
  return () => last ?? model.getValue();
}

function selectAll(editor: Editor): void {
  const model = editor.getModel();
  if (model) editor.setSelection(model.getFullModelRange());
}

function openContextMenu(editor: Editor, event: MouseEvent): void {
  const take = () => {
    editor.focus();
    setLastCodeEditor(editor);
  };
  take();
  const target = editor.getTargetAtClientPoint(event.clientX, event.clientY);
  const position = target?.position;
  const selection = editor.getSelection();
  if (position && (!selection || selection.isEmpty() || !selection.containsPosition(position))) {
    editor.setPosition(position);
  }
  const readOnly = editor.getRawOptions().readOnly === true;
  const act = (fn: () => void) => () => {
    take();
    fn();
  };
  void showContextMenu(event, [
    { text: "Undo", accelerator: "CmdOrCtrl+Z", enabled: !readOnly, action: act(() => void editor.getModel()?.undo()) },
    { text: "Redo", accelerator: "CmdOrCtrl+Shift+Z", enabled: !readOnly, action: act(() => void editor.getModel()?.redo()) },
    MENU_SEPARATOR,
    {
      text: "Cut",
      accelerator: "CmdOrCtrl+X",
      enabled: !readOnly,
      action: act(() => void copyFromCodeEditor(editor, true)),
    },
    {
      text: "Copy",
      accelerator: "CmdOrCtrl+C",
      action: act(() => void copyFromCodeEditor(editor, false)),
    },
    { text: "Paste", accelerator: "CmdOrCtrl+V", enabled: !readOnly, action: act(() => void pasteIntoCodeEditor(editor)) },
    MENU_SEPARATOR,
    { text: "Select All", accelerator: "CmdOrCtrl+A", action: act(() => selectAll(editor)) },
  ]);
}

export const CodeEditor = forwardRef<CodeEditorHandle, CodeEditorProps>(function CodeEditor(
  {
    filePath,
    content,
    tabId,
    isDirty,
    takeKeyboard = true,
    large = false,
    fontSize = 14,
    readOnly = false,
    lineEnding = "lf",
    onChange,
    onSave,
  },
  ref,
) {
  const rootRef = useRef<HTMLDivElement>(null);
  const hostRef = useRef<HTMLDivElement>(null);
  const editorRef = useRef<Editor | null>(null);
  const monacoRef = useRef<MonacoApi | null>(null);
  const modelEdits = useRef<ModelEdits | null>(null);
  /** Asked for the keyboard before the editor was there: it takes it once it is. */
  const focusWhenReady = useRef(false);
  const [ready, setReady] = useState(false);

  const latest = useRef({ filePath, content, takeKeyboard, large, fontSize, readOnly, lineEnding, onChange, onSave });
  latest.current = { filePath, content, takeKeyboard, large, fontSize, readOnly, lineEnding, onChange, onSave };
  const languageOf = (path: string) => (latest.current.large ? PLAIN_TEXT : languageForPath(path));

  // Made once per tab; the model outlives it.
  useEffect(() => {
    let disposed = false;
    const cleanups: (() => void)[] = [];
    loadMonaco()
      .then(({ monaco, applyEditorSetup }) => {
        const host = hostRef.current;
        if (disposed || !host) return;
        monacoRef.current = monaco;
        const initial = latest.current;
        const switches = pluginSwitches();
        applyEditorSetup(monaco, switches);
        const editor = monaco.editor.create(host, {
          ...editorOptions({
            fontSize: initial.fontSize,
            readOnly: initial.readOnly,
            inlineSuggestions: switches.inlineSuggestions,
          }),
          theme: themeFor(switches.highContrastTheme),
          model: null,
          ...(initial.large ? LARGE_FILE_OPTIONS : {}),
        });
        editorRef.current = editor;
        setLastCodeEditor(editor);
        cleanups.push(() => {
          releaseLastCodeEditor(editor);
          editor.dispose();
        });
        editor.onDidFocusEditorText(() => setLastCodeEditor(editor));
        cleanups.push(settleEditorCaret(editor));
        editor.updateOptions({ contextmenu: false, readOnly: initial.readOnly });

        const onRightClick = (event: MouseEvent) => {
          if (event.button !== 2 && event.type !== "contextmenu") return;
          const root = rootRef.current;
          if (!root || !(event.target instanceof Node) || !root.contains(event.target)) return;
          event.preventDefault();
          event.stopPropagation();
          if (event.type === "contextmenu") openContextMenu(editor, event);
        };
        document.addEventListener("contextmenu", onRightClick, true);
        cleanups.push(() => document.removeEventListener("contextmenu", onRightClick, true));

        const language = languageOf(initial.filePath);
        const content = typeof initial.content === "function" ? initial.content() : initial.content;
        const model = fileModel(monaco, initial.filePath, content, language);
        if (model.getLanguageId() !== language) monaco.editor.setModelLanguage(model, language);
        model.setEOL(eolOf(monaco, initial.lineEnding));
        editor.setModel(model);
        const lazyText = textReader(model);
        const edits = watchModelEdits(model, () => latest.current.onChange(latest.current.large ? lazyText : model.getValue()));
        modelEdits.current = edits;
        cleanups.push(() => {
          modelEdits.current = null;
          edits.dispose();
        });
        bindEditorKeys(monaco, editor, () => latest.current.onSave());

        const onSaveKey = (event: KeyboardEvent) => {
          if (!editor.hasWidgetFocus()) return;
          if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
          if (event.key.toLowerCase() !== "s") return;
          event.preventDefault();
          event.stopPropagation();
          latest.current.onSave();
        };
        window.addEventListener("keydown", onSaveKey, true);
        cleanups.push(() => window.removeEventListener("keydown", onSaveKey, true));

        // The plug-in switches apply at once to the open editor.
        cleanups.push(
          usePluginStore.subscribe((state, previous) => {
            const now = (key: Parameters<typeof capabilityOn>[1]) => capabilityOn(state.installedPlugins, key);
            const before = (key: Parameters<typeof capabilityOn>[1]) => capabilityOn(previous.installedPlugins, key);
            if (now("ayuTheme") !== before("ayuTheme") || now("markupColorizer") !== before("markupColorizer")) {
              applyEditorSetup(monaco, { highContrastTheme: now("ayuTheme"), markupColorizer: now("markupColorizer") });
            }
            if (now("inlineCompletions") !== before("inlineCompletions") && !latest.current.large) {
              editor.updateOptions({ inlineSuggest: { enabled: now("inlineCompletions") } });
            }
          }),
        );
        // A focus that moved meanwhile (the explorer that opened the file, a dialog) stays where it is.
        if (latest.current.takeKeyboard || focusWhenReady.current) editor.focus();
        setReady(true);
      })
      .catch((error) => console.error("editor load failed:", error));
    return () => {
      disposed = true;
      editorRef.current = null;
      cleanups.reverse().forEach((cleanup) => cleanup());
    };
  }, [tabId]);

  useEffect(() => {
    editorRef.current?.updateOptions({ fontSize });
  }, [fontSize, ready]);

  useEffect(() => {
    editorRef.current?.updateOptions({ readOnly, contextmenu: false });
  }, [readOnly, ready]);

  useEffect(() => {
    const monaco = monacoRef.current;
    const model = editorRef.current?.getModel();
    if (monaco && model) model.setEOL(eolOf(monaco, lineEnding));
  }, [lineEnding, ready]);

  useEffect(() => {
    const monaco = monacoRef.current;
    const model = editorRef.current?.getModel();
    const language = languageOf(filePath);
    if (monaco && model && model.getLanguageId() !== language) monaco.editor.setModelLanguage(model, language);
  }, [filePath, large, ready]);

  useImperativeHandle(
    ref,
    () => ({
      applyExternalContent: (text: string) => {
        const editor = editorRef.current;
        const monaco = monacoRef.current;
        const edits = modelEdits.current;
        if (!editor || !monaco || !edits || editor.getModel()?.getValue() === text) return;
        const view = editor.saveViewState();
        edits.takeOutsideText(text, eolOf(monaco, latest.current.lineEnding));
        if (view) editor.restoreViewState(view);
      },
      focus: () => {
        if (editorRef.current) editorRef.current.focus();
        else focusWhenReady.current = true;
      },
    }),
    [],
  );

  return (
    <div ref={rootRef} className="relative h-full w-full min-h-0 overflow-hidden" data-code-editor={tabId} data-dirty={isDirty || undefined}>
      <div ref={hostRef} className="absolute inset-0" />
      {!ready && (
        <div className="absolute inset-0 flex items-center justify-center text-[9.75px] text-[var(--color-text-muted)]">
          Loading editor…
        </div>
      )}
    </div>
  );
});
