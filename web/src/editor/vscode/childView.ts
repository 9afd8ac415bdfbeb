// The native child webviews that show the local VS Code Web server over the page,
// one per project shown lately, and how the shown one is laid over its container:
// clipped to the viewport, kept clear of page panels that must stay visible,
// hidden below a minimum size, and hidden at once whenever page content must sit
// above it. A project's view lives on hidden while another project is shown, so
// its workbench keeps what was typed and comes back at once; the one shown longest
// ago gives way when too many are kept, closed through its page's own unload.

import {
  childWebviewLabels,
  closeChildWebview,
  createChildWebview,
  focusChildWebview,
  hideChildWebview,
  onChildWebviewLoaded,
  setChildWebviewPosition,
  setChildWebviewSize,
  showChildWebview,
} from "../../api";

/** Every child webview of VS Code Web is labelled with this and its project's id. */
export const VSCODE_WEB_LABEL = "vscode-web-editor";
export const VSCODE_WEB_DATA_DIRECTORY = "vscode-web-browser";
/** Below this width or height the child webview is hidden. */
export const VSCODE_WEB_MIN_SIZE_PX = 8;
/** Longest wait for the child webview to be created. */
export const VSCODE_WEB_CREATE_TIMEOUT_MS = 8000;
export const CREATE_TIMEOUT_TEXT = "Timed out creating the VS Code Web webview.";
/** Workbenches kept at once (each is a web process of its own). */
export const MAX_KEPT_VIEWS = 3;
/** Page elements the child webview must leave visible carry this attribute. */
export const AVOID_ATTRIBUTE = "data-native-overlay-avoid";

/**
 * Set on the page's root element while a child webview is about to get the
 * keyboard (the page shows and focuses it): the window holds the keys typed
 * meanwhile and hands them to that view once it has the keyboard.
 */
export const KEYBOARD_AWAITS_ATTRIBUTE = "data-keyboard-awaits";

const ignore = () => {};

/** Keys typed from now on go to the child webview `label`, once it has the keyboard. */
export function awaitKeyboard(label: string): void {
  document.documentElement.setAttribute(KEYBOARD_AWAITS_ATTRIBUTE, label);
}

/** The keyboard is no longer promised to `label` (it has it, or will not get it). */
export function keyboardArrived(label: string): void {
  if (document.documentElement.getAttribute(KEYBOARD_AWAITS_ATTRIBUTE) === label)
    document.documentElement.removeAttribute(KEYBOARD_AWAITS_ATTRIBUTE);
}

interface KeptView {
  label: string;
  url: string;
  port: number;
  loaded: boolean;
  shownAt: number;
  waiters: { resolve: () => void; reject: (e: Error) => void }[];
}

/** The views this page made, by project id. */
const kept = new Map<string, KeptView>();
let showings = 0;

export const childViewLabel = (projectId: string) => `${VSCODE_WEB_LABEL}-${projectId}`;
const isVsCodeLabel = (label: string) => label === VSCODE_WEB_LABEL || label.startsWith(`${VSCODE_WEB_LABEL}-`);

/**
 * What the page asks of one webview (place, show, focus, hide) takes its turn: a
 * step asked while another is under way comes after it (placing takes several
 * calls, and a hide asked meanwhile came before the place's show, which left the
 * view shown). Of the places and hides waiting in a row only the last asked is
 * taken: each says all of where the view is to be.
 */
interface Turn {
  tail: Promise<void>;
  waiting: { step: () => Promise<void> } | null;
}
const turns = new Map<string, Turn>();

function inTurn(label: string, step: () => Promise<void>, replaces = true): Promise<void> {
  let turn = turns.get(label);
  if (!turn) turns.set(label, (turn = { tail: Promise.resolve(), waiting: null }));
  if (replaces && turn.waiting) {
    turn.waiting.step = step;
    return turn.tail;
  }
  const waiting = { step };
  const t = turn;
  t.waiting = replaces ? waiting : null;
  t.tail = t.tail
    .then(() => {
      if (t.waiting === waiting) t.waiting = null;
      return waiting.step();
    })
    .then(ignore, ignore);
  return t.tail;
}

/** Hides every VS Code Web webview; missing webviews and any failure are ignored. */
export function hideVsCodeWebView(): void {
  void Promise.resolve()
    .then(() => childWebviewLabels())
    .then((labels) =>
      Promise.all(labels.filter(isVsCodeLabel).map((l) => inTurn(l, () => hideChildWebview(l).then(ignore, ignore)))),
    )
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

/**
 * The rectangle shortened so it ends above every panel that overlaps it (a panel
 * floating near the bottom, like the update notice): the workbench then lays
 * itself out in what is left, and the panel stays visible.
 */
export function clearOf(rect: Rect, panels: { left: number; top: number; right: number; bottom: number }[]): Rect {
  let bottom = rect.y + rect.height;
  for (const p of panels) {
    const overlaps = p.left < rect.x + rect.width && p.right > rect.x && p.top < bottom && p.bottom > rect.y;
    if (overlaps) bottom = Math.min(bottom, Math.max(rect.y, Math.floor(p.top)));
  }
  return { ...rect, height: bottom - rect.y };
}

export function viewportSize(): { width: number; height: number } {
  const vv = window.visualViewport;
  return vv ? { width: vv.width, height: vv.height } : { width: window.innerWidth, height: window.innerHeight };
}

/** Places the webview over `container`, or hides it when it must not be seen; settles once done. */
export function placeChildView(label: string, container: HTMLElement, showable: boolean): Promise<void> {
  return inTurn(label, () => placeNow(label, container, showable));
}

function placeNow(label: string, container: HTMLElement, showable: boolean): Promise<void> {
  if (!showable) return hideChildWebview(label).then(ignore, ignore);
  const panels = Array.from(document.querySelectorAll(`[${AVOID_ATTRIBUTE}]`), (el) => el.getBoundingClientRect());
  const rect = clearOf(clipToViewport(container.getBoundingClientRect(), viewportSize()), panels);
  if (rect.width < VSCODE_WEB_MIN_SIZE_PX || rect.height < VSCODE_WEB_MIN_SIZE_PX)
    return hideChildWebview(label).then(ignore, ignore);
  return setChildWebviewPosition(label, rect.x, rect.y)
    .catch(ignore)
    .then(() => setChildWebviewSize(label, rect.width, rect.height).catch(ignore))
    .then(() => showChildWebview(label).catch(ignore))
    .then(() => focusChildWebview(label).then(ignore, ignore));
}

export function focusChildView(label: string): void {
  void inTurn(label, () => focusChildWebview(label).then(ignore, ignore), false);
}

function forget(projectId: string): void {
  const view = kept.get(projectId);
  if (!view) return;
  kept.delete(projectId);
  view.waiters.forEach((w) => w.reject(new Error("The VS Code Web webview was closed.")));
}

function close(projectId: string): void {
  const view = kept.get(projectId);
  if (!view) return;
  forget(projectId);
  void closeChildWebview(view.label).catch(ignore);
}

/**
 * Makes sure the project's child webview shows `url` and answers its label. One
 * that already shows it is kept as it is; one that shows another server's or
 * folder's page gives way to a new one, so a project never sees another project's
 * files. A new view starts hidden; `childViewLoaded` tells when its page is there.
 */
export async function ensureChildView(projectId: string, url: string, port: number, container: HTMLElement): Promise<string> {
  const label = childViewLabel(projectId);
  const labels = await childWebviewLabels();
  const known = kept.get(projectId);
  if (known && known.url === url && labels.includes(label)) {
    known.shownAt = ++showings;
    return label;
  }
  forget(projectId);
  // Views this page does not know (an earlier load of the page made them) and the
  // project's outdated one are closed; then the one shown longest ago, while too many are kept.
  const mine = new Set(Array.from(kept.values(), (v) => v.label));
  for (const other of labels.filter((l) => isVsCodeLabel(l) && !mine.has(l))) await closeChildWebview(other).catch(ignore);
  while (kept.size >= MAX_KEPT_VIEWS) {
    const [oldest] = Array.from(kept).sort((a, b) => a[1].shownAt - b[1].shownAt)[0];
    close(oldest);
  }

  const view: KeptView = { label, url, port, loaded: false, shownAt: ++showings, waiters: [] };
  kept.set(projectId, view);
  const stopListening = await onChildWebviewLoaded((loaded) => {
    if (loaded !== label || view.loaded) return;
    view.loaded = true;
    view.waiters.forEach((w) => w.resolve());
    view.waiters = [];
  }).catch(() => ignore);
  const box = container.getBoundingClientRect();
  const created = createChildWebview(label, {
    url,
    x: Math.max(0, Math.floor(box.left)),
    y: Math.max(0, Math.floor(box.top)),
    width: Math.max(1, Math.floor(box.width)),
    height: Math.max(1, Math.floor(box.height)),
    focus: false,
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
  } catch (e) {
    stopListening();
    if (kept.get(projectId) === view) forget(projectId);
    throw e;
  } finally {
    clearTimeout(timer);
  }
  const settled = () => stopListening();
  view.waiters.push({ resolve: settled, reject: settled });
  if (view.loaded) stopListening();
  return label;
}

/** Settles once the project's view has finished loading its first page; fails when it is closed first. */
export function childViewLoaded(projectId: string): Promise<void> {
  const view = kept.get(projectId);
  if (!view) return Promise.reject(new Error("The VS Code Web webview was closed."));
  if (view.loaded) return Promise.resolve();
  return new Promise((resolve, reject) => view.waiters.push({ resolve, reject }));
}
