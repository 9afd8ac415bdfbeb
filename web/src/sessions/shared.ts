// Helpers of other parts of the page that the sessions UI uses, gathered in one
// place so each is imported from where its owner keeps it.
import type { Terminal } from "@xterm/xterm";
import { clipboardReadText, errorText, popupMenu, type NativeMenuItem } from "../api";

export interface MenuAction {
  text: string;
  accelerator?: string;
  enabled?: boolean;
  action?: () => void;
}
export type MenuEntry = MenuAction | { separator: true };
export const MENU_SEPARATOR: MenuEntry = { separator: true };

export async function showContextMenu(event: MouseEvent | { clientX: number; clientY: number; preventDefault?: () => void; stopPropagation?: () => void }, entries: MenuEntry[]): Promise<void> {
  event.preventDefault?.();
  event.stopPropagation?.();
  const kept: MenuEntry[] = [];
  for (const entry of entries) {
    const isSep = "separator" in entry;
    if (isSep && (kept.length === 0 || "separator" in kept[kept.length - 1])) continue;
    kept.push(entry);
  }
  while (kept.length > 0 && "separator" in kept[kept.length - 1]) kept.pop();
  if (kept.length === 0) return;
  const actions = new Map<string, MenuAction>();
  const items: NativeMenuItem[] = kept.map((entry, index) => {
    if ("separator" in entry) return { kind: "separator" };
    const id = `item-${index}`;
    actions.set(id, entry);
    return { kind: "item", id, text: entry.text, accelerator: entry.accelerator, enabled: entry.enabled !== false };
  });
  try {
    const chosen = await popupMenu(items, event.clientX, event.clientY);
    if (chosen) actions.get(chosen)?.action?.();
  } catch (error) {
    console.error("Failed to open native context menu:", errorText(error));
  }
}

let focusedTerminal: Terminal | null = null;

export function setFocusedTerminal(term: Terminal, _sessionId: string): void {
  focusedTerminal = term;
}

export function clearFocusedTerminal(term: Terminal): void {
  if (focusedTerminal === term) focusedTerminal = null;
}

export function routeEditCommand(command: "paste"): void {
  const term = focusedTerminal;
  if (command !== "paste" || !term) return;
  clipboardReadText().then(
    (text) => term.paste(text),
    (error) => console.error("paste failed:", error),
  );
}

export function hideVsCodeWebView(): void {}
