// The desktop layer's own operations the page uses: version, links, clipboard, message
// dialog, pop-up menu and window dragging.

import { invoke } from "./bridge";

export const appVersion = () => invoke<string>("plugin:app|version");

/** Opens an http(s) link in the system browser. */
export const openExternal = (path: string) => invoke<null>("plugin:shell|open", { path, with: undefined });

export const clipboardWriteText = (text: string) =>
  invoke<null>("plugin:clipboard-manager|write_text", { label: undefined, text });

export const clipboardReadText = () => invoke<string>("plugin:clipboard-manager|read_text");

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
