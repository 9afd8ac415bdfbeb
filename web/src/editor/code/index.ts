export { CodeEditor, type CodeEditorHandle, type CodeEditorProps, type LineEnding } from "./CodeEditor";
export { disposeFileModel, hasFileModel, loadMonaco, resetEditorZoom } from "./monacoLoader";
export { LARGE_FILE_BYTES } from "./editorOptions";
