// The workspace's own keys. "Cmd" is the Command key on macOS and Control elsewhere; a
// key pressed in a terminal always stays the terminal's.

export type WorkspaceKeyAction =
  | { kind: "quickOpen" }
  | { kind: "toggleExplorer" }
  | { kind: "tabAt"; position: number }
  | { kind: "stepTab"; step: 1 | -1 };

export type FontKeyAction = "bigger" | "smaller" | "reset";

interface KeyLike {
  key: string;
  /** The physical key: the web engine here reports Shift+Tab with the key "Unidentified" and the code "Tab". */
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  target: EventTarget | null;
}

export function isMacPlatform(nav: Navigator | undefined = globalThis.navigator): boolean {
  if (!nav) return false;
  const uaData = (nav as Navigator & { userAgentData?: { platform?: string } }).userAgentData;
  return /mac|iphone|ipad|ipod/i.test(uaData?.platform || nav.platform || "");
}

export function inTerminal(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(".xterm, .vanto-terminal-host") !== null;
}

/** The platform's command key alone, without the other one. */
const cmdKey = (e: KeyLike, mac: boolean) => (mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey);

export function workspaceKeyAction(e: KeyLike, mac = isMacPlatform()): WorkspaceKeyAction | null {
  if (inTerminal(e.target)) return null;
  const key = e.key.toLowerCase();
  if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && key === "p") return { kind: "quickOpen" };
  if (cmdKey(e, mac) && !e.altKey && !e.shiftKey && key === "b") return { kind: "toggleExplorer" };
  if (cmdKey(e, mac) && !e.altKey && !e.shiftKey && /^[1-9]$/.test(e.key)) return { kind: "tabAt", position: Number(e.key) };
  if (cmdKey(e, mac) && e.altKey && !e.shiftKey && (e.key === "ArrowRight" || e.key === "ArrowLeft")) {
    return { kind: "stepTab", step: e.key === "ArrowRight" ? 1 : -1 };
  }
  const tab = e.key === "Tab" || e.code === "Tab";
  if (e.ctrlKey && !e.metaKey && !e.altKey && tab) return { kind: "stepTab", step: e.shiftKey ? -1 : 1 };
  return null;
}

export function fontKeyAction(e: KeyLike): FontKeyAction | null {
  if (inTerminal(e.target) || !(e.ctrlKey || e.metaKey) || e.altKey) return null;
  if (e.key === "=" || e.key === "+") return "bigger";
  if (e.key === "-") return "smaller";
  if (e.key === "0") return "reset";
  return null;
}

export const EDITOR_FONT_SIZE_DEFAULT = 14;
export const EXPLORER_FONT_SIZE_DEFAULT = 13;
export const FONT_SIZE_MIN = 10;
export const EDITOR_FONT_SIZE_MAX = 36;
export const EXPLORER_FONT_SIZE_MAX = 20;

export interface FontSizes {
  editor: number;
  explorer: number;
}

export const DEFAULT_FONT_SIZES: FontSizes = { editor: EDITOR_FONT_SIZE_DEFAULT, explorer: EXPLORER_FONT_SIZE_DEFAULT };

const clamp = (value: number, max: number) => Math.min(max, Math.max(FONT_SIZE_MIN, value));

export function nextFontSizes(sizes: FontSizes, action: FontKeyAction): FontSizes {
  if (action === "reset") return DEFAULT_FONT_SIZES;
  const step = action === "bigger" ? 1 : -1;
  return { editor: clamp(sizes.editor + step, EDITOR_FONT_SIZE_MAX), explorer: clamp(sizes.explorer + step, EXPLORER_FONT_SIZE_MAX) };
}
