// Loads the code-editor component on first use and owns its text models: one per open
// file, kept while the editor of another tab is shown, disposed when the tab closes.

import type * as Monaco from "monaco-editor";

export type MonacoApi = typeof Monaco;
export type EditorRuntime = typeof import("./monacoRuntime");

let loaded: MonacoApi | null = null;
let loading: Promise<EditorRuntime> | null = null;

export function loadMonaco(): Promise<EditorRuntime> {
  loading ??= import("./monacoRuntime").then((runtime) => {
    loaded = runtime.monaco;
    return runtime;
  });
  return loading;
}

export const loadedMonaco = (): MonacoApi | null => loaded;

export const modelUri = (monaco: MonacoApi, path: string) => monaco.Uri.file(path.replace(/\\/g, "/"));

/** The file's model, made from `content` in `language` when it does not exist yet. */
export function fileModel(monaco: MonacoApi, path: string, content: string, language: string): Monaco.editor.ITextModel {
  const uri = modelUri(monaco, path);
  return monaco.editor.getModel(uri) ?? monaco.editor.createModel(content, language, uri);
}

/** Disposes the text model of a file whose tab was closed; nothing when it has none. */
export function disposeFileModel(path: string): void {
  if (!loaded) return;
  loaded.editor.getModel(modelUri(loaded, path))?.dispose();
}

/** Whether a file has a text model (tests and the workspace's bookkeeping use this). */
export function hasFileModel(path: string): boolean {
  return !!loaded?.editor.getModel(modelUri(loaded, path));
}

/** Takes back a zoom of the editor's own (Ctrl with the mouse wheel), which holds for every editor. */
export function resetEditorZoom(): void {
  void loaded?.editor.getEditors()[0]?.getAction("editor.action.fontZoomReset")?.run();
}
