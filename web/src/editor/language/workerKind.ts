// Which of the five background workers serves a language label.

export type WorkerKind = "json" | "css" | "html" | "typescript" | "editor";

export function workerKindFor(label: string): WorkerKind {
  switch (label) {
    case "json":
      return "json";
    case "css":
    case "scss":
    case "less":
      return "css";
    case "html":
    case "handlebars":
    case "razor":
      return "html";
    case "typescript":
    case "javascript":
      return "typescript";
    default:
      return "editor";
  }
}
