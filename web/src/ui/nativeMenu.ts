// Native context menus and yes-or-no confirmations: every right-click menu and every
// confirmation of the page goes through these two functions.

import { messageDialog, popupMenu, type NativeMenuItem } from "../api";
import { holdMenuOpen } from "./modal";

export interface MenuSeparator {
  kind: "separator";
}

export interface MenuAction {
  kind?: "action";
  text: string;
  /** Shortcut hint such as "CmdOrCtrl+W"; display only. */
  accelerator?: string;
  enabled?: boolean;
  action?: () => void;
}

export type MenuEntry = MenuSeparator | MenuAction;

/** The one separator entry all menus share. */
export const MENU_SEPARATOR: MenuSeparator = Object.freeze({ kind: "separator" });

const isSeparator = (entry: MenuEntry): entry is MenuSeparator => entry.kind === "separator";

/** Collapses runs of separators and drops those at either end. */
export function cleanSeparators(entries: MenuEntry[]): MenuEntry[] {
  const out: MenuEntry[] = [];
  for (const entry of entries) {
    if (isSeparator(entry)) {
      if (out.length > 0 && !isSeparator(out[out.length - 1])) out.push(entry);
    } else {
      out.push(entry);
    }
  }
  while (out.length > 0 && isSeparator(out[out.length - 1])) out.pop();
  return out;
}

/** The menus shown, newest last: read by end-to-end tests, kept only in test builds. */
const shownMenus: NativeMenuItem[][] = [];
if (__VANTOREL_TEST_HOOKS__ && typeof window !== "undefined") {
  window.__VANTOREL_TEST__ = { ...(window.__VANTOREL_TEST__ ?? {}), shownMenus: () => shownMenus };
}

interface MouseLike {
  clientX: number;
  clientY: number;
  preventDefault(): void;
  stopPropagation(): void;
  nativeEvent?: Event;
}

export async function showContextMenu(event: MouseLike | MouseEvent, entries: MenuEntry[]): Promise<void> {
  event.preventDefault();
  event.stopPropagation();
  const native = "nativeEvent" in event && event.nativeEvent ? event.nativeEvent : (event as MouseEvent);
  if (typeof native.stopImmediatePropagation === "function") native.stopImmediatePropagation();

  const cleaned = cleanSeparators(entries);
  if (cleaned.length === 0) return;

  const actions = new Map<string, () => void>();
  const items: NativeMenuItem[] = cleaned.map((entry, index) => {
    if (isSeparator(entry)) return { kind: "separator" };
    const id = String(index);
    if (entry.action) actions.set(id, entry.action);
    return {
      kind: "item",
      id,
      text: entry.text,
      accelerator: entry.accelerator,
      enabled: entry.enabled !== false,
    };
  });

  if (__VANTOREL_TEST_HOOKS__) shownMenus.push(items);
  const release = holdMenuOpen();
  try {
    const chosen = await popupMenu(items, event.clientX, event.clientY);
    // The chosen entry's action runs while the menu still counts as open, so a
    // dialog it opens is there before anything may take the focus back.
    if (chosen !== null && chosen !== undefined) actions.get(chosen)?.();
  } catch (error) {
    console.error("Failed to open native context menu:", error);
  } finally {
    release();
  }
}

export interface ConfirmOptions {
  title?: string;
  okLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
}

/** Asks a native yes-or-no question; true only when the confirming button was pressed. */
export async function confirmAction(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  const okLabel = options.okLabel ?? "OK";
  const cancelLabel = options.cancelLabel ?? "Cancel";
  try {
    const pressed = await messageDialog(message, {
      title: options.title ?? "Vantorel",
      kind: options.danger ? "warning" : "info",
      buttons: { ok: okLabel, cancel: cancelLabel },
    });
    return pressed === okLabel;
  } catch {
    if (typeof window !== "undefined" && typeof window.confirm === "function") {
      try {
        return window.confirm(message);
      } catch {
        return false;
      }
    }
    return false;
  }
}
