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

/** How many workers of each kind were started, and how many reported a failure. */
export const workerCounts = { started: {} as Partial<Record<WorkerKind, number>>, failed: {} as Partial<Record<WorkerKind, number>> };

function startWorker(label: string): Worker {
  const kind = workerKindFor(label);
  const worker = new WORKERS[kind]();
  workerCounts.started[kind] = (workerCounts.started[kind] ?? 0) + 1;
  worker.addEventListener("error", (event) => {
    workerCounts.failed[kind] = (workerCounts.failed[kind] ?? 0) + 1;
    console.error(`editor worker failed: ${kind}:`, event.message || event);
  });
  return worker;
}

/** Installs the code editor's hook for starting workers; called once when the page loads. */
export function installEditorWorkers(): void {
  (self as unknown as { MonacoEnvironment: object }).MonacoEnvironment = {
    getWorker: (_workerId: string, label: string) => startWorker(label),
  };
}
