// Accessors for end-to-end tests, loaded only by test builds (behind their switch): show a
// file in a code editor of its own and read what the language services found in it.

import { createElement, createRef } from "react";
import { createRoot, type Root } from "react-dom/client";
import { CodeEditor, type CodeEditorHandle } from "./CodeEditor";
import { codeEditorPasteSettled } from "../../editing/editRouting";
import { workerCounts } from "../language/workers";
import { CAPABILITIES, usePluginStore } from "../plugins";
import { loadedMonaco, modelUri } from "./monacoLoader";

let mounted: { root: Root; host: HTMLElement } | null = null;
const handle = createRef<CodeEditorHandle>();

function unmount(): void {
  mounted?.root.unmount();
  mounted?.host.remove();
  mounted = null;
}

const accessors = {
  /** Shows `content` as the file `path` in an editor laid over the page; `changes` collects its reports. */
  mountCodeEditor: (path: string, content: string, lineEnding: "lf" | "crlf" = "lf", large = false) => {
    unmount();
    const host = document.createElement("div");
    host.id = "e2e-code-editor";
    host.style.cssText = "position:fixed;left:80px;top:60px;width:900px;height:500px;z-index:1000;";
    document.body.appendChild(host);
    const root = createRoot(host);
    const record = window as unknown as { __e2eEditor: { changes: string[]; saves: number } };
    record.__e2eEditor = { changes: [], saves: 0 };
    root.render(
      createElement(CodeEditor, {
        ref: handle,
        filePath: path,
        content,
        tabId: path,
        isDirty: false,
        lineEnding,
        large,
        onChange: (text: string | (() => string)) => record.__e2eEditor.changes.push(typeof text === "function" ? text() : text),
        onSave: () => void record.__e2eEditor.saves++,
      }),
    );
    mounted = { root, host };
  },
  unmountCodeEditor: unmount,
  /** Options given to every code editor on the page, as the program would set them. */
  updateCodeEditors: (options: Record<string, unknown>) => {
    const editors = loadedMonaco()?.editor.getEditors() ?? [];
    for (const editor of editors) editor.updateOptions(options);
    return editors.length;
  },
  codeEditorText: (path: string) => {
    const monaco = loadedMonaco();
    return monaco?.editor.getModel(modelUri(monaco, path))?.getValue() ?? null;
  },
  codeEditorLanguage: (path: string) => {
    const monaco = loadedMonaco();
    return monaco?.editor.getModel(modelUri(monaco, path))?.getLanguageId() ?? null;
  },
  codeEditorMarkers: (path: string) => {
    const monaco = loadedMonaco();
    if (!monaco) return null;
    return monaco.editor
      .getModelMarkers({ resource: modelUri(monaco, path) })
      .map((m) => ({ message: m.message, severity: m.severity, line: m.startLineNumber, owner: m.owner }));
  },
  codeEditorPasteSettled,
  editorWorkers: () => JSON.parse(JSON.stringify(workerCounts)),
  applyExternalContent: (text: string) => handle.current?.applyExternalContent(text),
  /** The token types of one line of text in a language, as the editor colours them now. */
  tokenTypes: (text: string, language: string) => {
    const monaco = loadedMonaco();
    return monaco ? monaco.editor.tokenize(text, language)[0].map((t) => t.type) : null;
  },
  setPluginEnabled: (id: string, enabled: boolean) => usePluginStore.getState().setPluginEnabled(id, enabled),
  pluginCapabilities: () =>
    Object.fromEntries(CAPABILITIES.map((key) => [key, usePluginStore.getState().isCapabilityEnabled(key)])),
  editorTheme: () => {
    const root = document.querySelector("#e2e-code-editor .monaco-editor");
    return root ? getComputedStyle(root).backgroundColor : null;
  },
};

window.__VANTOREL_TEST__ = { ...(window.__VANTOREL_TEST__ ?? {}), ...accessors };
