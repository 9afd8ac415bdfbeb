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

export type LineIconName =
  | "agent"
  | "code"
  | "command"
  | "cpu"
  | "folder"
  | "panel-right"
  | "plug"
  | "project"
  | "refresh"
  | "settings"
  | "terminal"
  | "trash";

const ICON_PATHS: Record<LineIconName, string[]> = {
  agent: ["M12 3v3", "M6 8h12a2 2 0 0 1 2 2v7a3 3 0 0 1-3 3H7a3 3 0 0 1-3-3v-7a2 2 0 0 1 2-2z", "M9 12h.01", "M15 12h.01", "M9.5 16h5"],
  code: ["M8 8l-4 4 4 4", "M16 8l4 4-4 4", "M13.5 5l-3 14"],
  command: ["M4 5h16a1 1 0 0 1 1 1v12a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1z", "M7 10l3 2-3 2", "M12 15h5"],
  cpu: ["M8 6h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2z", "M3 10h3", "M3 14h3", "M18 10h3", "M18 14h3"],
  folder: ["M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"],
  "panel-right": ["M5 4h14a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2z", "M15 4v16"],
  plug: ["M9 3v5", "M15 3v5", "M7 8h10v3a5 5 0 0 1-10 0z", "M12 16v5"],
  project: ["M5 4h14a1 1 0 0 1 1 1v14a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1z", "M8 9h8", "M8 13h6"],
  refresh: ["M20 12a8 8 0 1 1-2.3-5.7", "M20 4v5h-5"],
  settings: ["M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z", "M12 2v3", "M12 19v3", "M2 12h3", "M19 12h3", "M4.9 4.9l2.1 2.1", "M17 17l2.1 2.1", "M4.9 19.1L7 17", "M17 7l2.1-2.1"],
  terminal: ["M5 7l5 5-5 5", "M12 18h7"],
  trash: ["M4 7h16", "M9 7V4h6v3", "M6 7l1 13h10l1-13", "M10 11v6", "M14 11v6"],
};

export function LineIcon({ name, size = 13 }: { name: LineIconName; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {ICON_PATHS[name].map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}

/** The About panel shown under the sidebar; drawn by the update panel's owner. */
export function UpdateAboutPanel() {
  return null;
}
