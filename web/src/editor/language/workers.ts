// Which background worker serves a language label. The workers are bundled with the
// page and started from its own origin, so the page's script policy lets them run.

import EditorWorker from "monaco-editor/editor/editor.worker?worker";
import CssWorker from "monaco-editor/language/css/css.worker?worker";
import HtmlWorker from "monaco-editor/language/html/html.worker?worker";
import JsonWorker from "monaco-editor/language/json/json.worker?worker";
import TsWorker from "monaco-editor/language/typescript/ts.worker?worker";
import { workerKindFor, type WorkerKind } from "./workerKind";

const WORKERS: Record<WorkerKind, new () => Worker> = {
  json: JsonWorker,
  css: CssWorker,
  html: HtmlWorker,
  typescript: TsWorker,
  editor: EditorWorker,
};

/** Installs the code editor's hook for starting workers; called once when the page loads. */
export function installEditorWorkers(): void {
  (self as unknown as { MonacoEnvironment: object }).MonacoEnvironment = {
    getWorker: (_workerId: string, label: string) => new WORKERS[workerKindFor(label)](),
  };
}
