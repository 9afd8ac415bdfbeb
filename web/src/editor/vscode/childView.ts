// The one native child webview that shows the local VS Code Web server over the page,
// and how it is laid over its container: clipped to the viewport, hidden below a
// minimum size, and hidden at once whenever page content must sit above it.

import {
  childWebviewLabels,
  closeChildWebview,
  createChildWebview,
  focusChildWebview,
  hideChildWebview,
  setChildWebviewPosition,
  setChildWebviewSize,
  showChildWebview,
} from "../../api";

export const VSCODE_WEB_LABEL = "vscode-web-editor";
export const VSCODE_WEB_DATA_DIRECTORY = "vscode-web-browser";
/** Below this width or height the child webview is hidden. */
export const VSCODE_WEB_MIN_SIZE_PX = 8;
/** Longest wait for the child webview to be created. */
export const VSCODE_WEB_CREATE_TIMEOUT_MS = 8000;
export const CREATE_TIMEOUT_TEXT = "Timed out creating the VS Code Web webview.";

const ignore = () => {};

/** The address the child webview was created with, while it exists. */
let shownUrl: string | null = null;

/** Hides the child webview; a missing webview and any failure are ignored. */
export function hideVsCodeWebView(): void {
  void Promise.resolve()
    .then(() => childWebviewLabels())
    .then((labels) => (labels.includes(VSCODE_WEB_LABEL) ? hideChildWebview(VSCODE_WEB_LABEL) : null))
    .catch(ignore);
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The container's rectangle clipped to the viewport, in whole page pixels. */
export function clipToViewport(
  r: { left: number; top: number; right: number; bottom: number },
  viewport: { width: number; height: number },
): Rect {
  const left = Math.max(0, r.left);
  const top = Math.max(0, r.top);
  const right = Math.min(viewport.width, r.right);
  const bottom = Math.min(viewport.height, r.bottom);
  return {
    x: Math.floor(left),
    y: Math.floor(top),
    width: Math.max(0, Math.floor(right - left)),
    height: Math.max(0, Math.floor(bottom - top)),
  };
}

export function viewportSize(): { width: number; height: number } {
  const vv = window.visualViewport;
  return vv ? { width: vv.width, height: vv.height } : { width: window.innerWidth, height: window.innerHeight };
}

/** Places the webview over `container`, or hides it when it must not be seen. */
export function placeChildView(container: HTMLElement, showable: boolean): void {
  if (!showable) {
    void hideChildWebview(VSCODE_WEB_LABEL).catch(ignore);
    return;
  }
  const rect = clipToViewport(container.getBoundingClientRect(), viewportSize());
  if (rect.width < VSCODE_WEB_MIN_SIZE_PX || rect.height < VSCODE_WEB_MIN_SIZE_PX) {
    void hideChildWebview(VSCODE_WEB_LABEL).catch(ignore);
    return;
  }
  void setChildWebviewPosition(VSCODE_WEB_LABEL, rect.x, rect.y)
    .catch(ignore)
    .then(() => setChildWebviewSize(VSCODE_WEB_LABEL, rect.width, rect.height).catch(ignore))
    .then(() => showChildWebview(VSCODE_WEB_LABEL).catch(ignore))
    .then(() => focusChildWebview(VSCODE_WEB_LABEL).catch(ignore));
}

export function focusChildView(): void {
  void focusChildWebview(VSCODE_WEB_LABEL).catch(ignore);
}

/**
 * Makes sure the child webview shows `url`: one that already shows it is kept as it
 * is; one that shows another server's or folder's page gives way to a new one, so a
 * project never sees another project's files.
 */
export async function ensureChildView(url: string, container: HTMLElement, focus: boolean): Promise<void> {
  const labels = await childWebviewLabels();
  if (labels.includes(VSCODE_WEB_LABEL)) {
    if (shownUrl === url) return;
    await closeChildWebview(VSCODE_WEB_LABEL).catch(ignore);
  }
  const box = container.getBoundingClientRect();
  const created = createChildWebview(VSCODE_WEB_LABEL, {
    url,
    x: Math.max(0, Math.floor(box.left)),
    y: Math.max(0, Math.floor(box.top)),
    width: Math.max(1, Math.floor(box.width)),
    height: Math.max(1, Math.floor(box.height)),
    focus,
    dragDropEnabled: true,
    acceptFirstMouse: true,
    backgroundColor: "#000000",
    zoomHotkeysEnabled: true,
    incognito: false,
    dataDirectory: VSCODE_WEB_DATA_DIRECTORY,
  });
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(CREATE_TIMEOUT_TEXT)), VSCODE_WEB_CREATE_TIMEOUT_MS);
  });
  try {
    await Promise.race([created, timeout]);
    shownUrl = url;
  } finally {
    clearTimeout(timer);
  }
}

/** For tests: forget what the webview showed. */
export function resetChildViewForTests(): void {
  shownUrl = null;
}
