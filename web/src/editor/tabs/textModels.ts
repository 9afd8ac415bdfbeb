// The code editor keeps one text model per open file, keyed by its path; the tabs
// decide when one is no longer needed. The editor module hands in how to drop one.

let disposer: ((path: string) => void) | null = null;

export function setTextModelDisposer(dispose: ((path: string) => void) | null): void {
  disposer = dispose;
}

export function disposeTextModel(path: string): void {
  try {
    disposer?.(path);
  } catch (error) {
    console.error("text model disposal failed:", error);
  }
}
