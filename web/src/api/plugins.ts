// The desktop layer's own operations the page uses: version, links, clipboard, message
// dialog, pop-up menu and window dragging.

import { invoke } from "./bridge";

export const appVersion = () => invoke<string>("plugin:app|version");

/** Opens an http(s) link in the system browser. */
export const openExternal = (path: string) => invoke<null>("plugin:shell|open", { path, with: undefined });

export const clipboardWriteText = (text: string) =>
  invoke<null>("plugin:clipboard-manager|write_text", { label: undefined, text });

export const clipboardReadText = () => invoke<string>("plugin:clipboard-manager|read_text");
/** The PRIMARY selection of X: what was last selected, pasted with a middle click. */
export const primaryWriteText = (text: string) => invoke<null>("plugin:clipboard-manager|write_primary_text", { text });
export const primaryReadText = () => invoke<string>("plugin:clipboard-manager|read_primary_text");

export type DialogKind = "info" | "warning" | "error";

export interface MessageDialogOptions {
  title?: string;
  kind?: DialogKind;
  buttons?: { ok: string; cancel: string };
}

/** Shows a native message dialog; answers the label of the pressed button. */
export const messageDialog = (message: string, options: MessageDialogOptions = {}) =>
  invoke<string>("plugin:dialog|message", {
    message,
    title: options.title,
    kind: options.kind,
    buttons: options.buttons,
  });

export type NativeMenuItem =
  | { kind: "separator" }
  | { kind: "item"; id: string; text: string; accelerator?: string; enabled?: boolean };

/** Pops up a native menu at page coordinates; answers the chosen item's id or null. */
export const popupMenu = (items: NativeMenuItem[], x: number, y: number) =>
  invoke<string | null>("plugin:menu|popup", {
    items: items.map((item) =>
      Object.fromEntries(Object.entries(item).filter(([, value]) => value !== undefined)),
    ),
    x,
    y,
  });

export const startWindowDragging = () => invoke<null>("plugin:window|start_dragging");

/** Options of a child webview laid over the page; positions and sizes in page pixels. */
export interface ChildWebviewOptions {
  url: string;
  x: number;
  y: number;
  width: number;
  height: number;
  focus: boolean;
  dragDropEnabled: boolean;
  acceptFirstMouse: boolean;
  backgroundColor: string;
  zoomHotkeysEnabled: boolean;
  incognito: boolean;
  dataDirectory: string;
}

/** Creates a child webview; settles once it was created (or refused). */
export const createChildWebview = (label: string, options: ChildWebviewOptions) =>
  invoke<null>("plugin:webview|create_webview", { label, ...options });
export const childWebviewLabels = () =>
  invoke<{ label: string }[]>("plugin:webview|get_all_webviews").then((list) => list.map((w) => w.label));
export const setChildWebviewPosition = (label: string, x: number, y: number) =>
  invoke<null>("plugin:webview|set_webview_position", { label, x, y });
export const setChildWebviewSize = (label: string, width: number, height: number) =>
  invoke<null>("plugin:webview|set_webview_size", { label, width, height });
export const showChildWebview = (label: string) => invoke<null>("plugin:webview|webview_show", { label });
export const hideChildWebview = (label: string) => invoke<null>("plugin:webview|webview_hide", { label });
export const focusChildWebview = (label: string) => invoke<null>("plugin:webview|set_webview_focus", { label });
export const closeChildWebview = (label: string) => invoke<null>("plugin:webview|webview_close", { label });
