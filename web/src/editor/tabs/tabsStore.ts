// The open files of every project, in the order they were opened, the one active tab
// of the whole page, and per project the tab it showed last, which it shows again when
// it is active again. Tabs outlive project switches; only the page's end drops them.

import { create } from "zustand";
import { isSameOrUnder, rebasePath } from "../paths";

export interface EditorTab {
  id: string;
  projectId: string;
  filePath: string;
  isDirty: boolean;
}

export interface TabsStore {
  openTabs: EditorTab[];
  activeTabId: string | null;
  /** Per project id, the id of its tab that was active last. */
  lastShown: Record<string, string>;
  openFile: (projectId: string, filePath: string) => EditorTab;
  closeTab: (tabId: string) => void;
  setActive: (tabId: string | null) => void;
  markDirty: (tabId: string, dirty: boolean) => void;
  renameTabPath: (oldPath: string, newPath: string) => void;
  closeTabsUnderPath: (path: string) => void;
}

export const tabId = (projectId: string, filePath: string) => `${projectId}:${filePath}`;

/** The project's last shown tab becomes `tab` (none: its entry goes). */
function remember(lastShown: Record<string, string>, tab: EditorTab | undefined): Record<string, string> {
  return tab && lastShown[tab.projectId] !== tab.id ? { ...lastShown, [tab.projectId]: tab.id } : lastShown;
}

/** Only the entries whose tab is still open. */
function stillOpen(lastShown: Record<string, string>, openTabs: EditorTab[]): Record<string, string> {
  const kept = Object.entries(lastShown).filter(([, id]) => openTabs.some((t) => t.id === id));
  return kept.length === Object.keys(lastShown).length ? lastShown : Object.fromEntries(kept);
}

export const useTabsStore = create<TabsStore>()((set, get) => ({
  openTabs: [],
  activeTabId: null,
  lastShown: {},
  openFile: (projectId, filePath) => {
    const existing = get().openTabs.find((t) => t.projectId === projectId && t.filePath === filePath);
    if (existing) {
      set((s) => ({ activeTabId: existing.id, lastShown: remember(s.lastShown, existing) }));
      return existing;
    }
    const tab: EditorTab = { id: tabId(projectId, filePath), projectId, filePath, isDirty: false };
    set((s) => ({ openTabs: [...s.openTabs, tab], activeTabId: tab.id, lastShown: remember(s.lastShown, tab) }));
    return tab;
  },
  closeTab: (id) =>
    set((s) => {
      const index = s.openTabs.findIndex((t) => t.id === id);
      if (index < 0) return s;
      const openTabs = s.openTabs.filter((t) => t.id !== id);
      const lastShown = stillOpen(s.lastShown, openTabs);
      if (s.activeTabId !== id) return { openTabs, lastShown };
      const next = openTabs[index] ?? openTabs[index - 1] ?? null;
      return { openTabs, activeTabId: next?.id ?? null, lastShown: remember(lastShown, next ?? undefined) };
    }),
  setActive: (activeTabId) =>
    set((s) => ({ activeTabId, lastShown: remember(s.lastShown, s.openTabs.find((t) => t.id === activeTabId)) })),
  markDirty: (id, dirty) =>
    set((s) => ({ openTabs: s.openTabs.map((t) => (t.id === id && t.isDirty !== dirty ? { ...t, isDirty: dirty } : t)) })),
  renameTabPath: (oldPath, newPath) =>
    set((s) => {
      let activeTabId = s.activeTabId;
      let lastShown = s.lastShown;
      const openTabs = s.openTabs.map((t) => {
        const moved = isSameOrUnder(t.filePath, oldPath) ? rebasePath(t.filePath, oldPath, newPath) : null;
        if (moved === null) return t;
        const renamed = { ...t, id: tabId(t.projectId, moved), filePath: moved };
        if (t.id === s.activeTabId) activeTabId = renamed.id;
        if (lastShown[t.projectId] === t.id) lastShown = remember(lastShown, renamed);
        return renamed;
      });
      return { openTabs, activeTabId, lastShown };
    }),
  closeTabsUnderPath: (path) =>
    set((s) => {
      const openTabs = s.openTabs.filter((t) => !isSameOrUnder(t.filePath, path));
      const activeGone = s.activeTabId !== null && !openTabs.some((t) => t.id === s.activeTabId);
      const next = activeGone ? openTabs[openTabs.length - 1] : undefined;
      return {
        openTabs,
        activeTabId: activeGone ? (next?.id ?? null) : s.activeTabId,
        lastShown: remember(stillOpen(s.lastShown, openTabs), next),
      };
    }),
}));

/** The active tab when it belongs to the project, else the one it showed last, else its first tab, else none. */
export function shownTab(
  tabs: EditorTab[],
  activeTabId: string | null,
  projectId: string | null,
  lastShown: Record<string, string> = {},
): EditorTab | null {
  if (projectId === null) return null;
  const own = tabs.filter((t) => t.projectId === projectId);
  return own.find((t) => t.id === activeTabId) ?? own.find((t) => t.id === lastShown[projectId]) ?? own[0] ?? null;
}

/** The tab picked by Ctrl/Cmd+n: 9 is the last tab, any other n the n-th or the last. */
export function tabAtPosition(tabs: EditorTab[], n: number): EditorTab | null {
  if (tabs.length === 0) return null;
  if (n === 9) return tabs[tabs.length - 1];
  return tabs[Math.min(n, tabs.length) - 1];
}

/** One step forward or back from the shown tab, wrapping at both ends. */
export function stepTab(tabs: EditorTab[], shownId: string | null, step: 1 | -1): EditorTab | null {
  if (tabs.length === 0) return null;
  const at = Math.max(0, tabs.findIndex((t) => t.id === shownId));
  return tabs[(at + step + tabs.length) % tabs.length];
}
