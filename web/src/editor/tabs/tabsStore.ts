// The open files of every project, in the order they were opened, and the one active
// tab of the whole page. Tabs outlive project switches; only the page's end drops them.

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
  openFile: (projectId: string, filePath: string) => EditorTab;
  closeTab: (tabId: string) => void;
  setActive: (tabId: string | null) => void;
  markDirty: (tabId: string, dirty: boolean) => void;
  renameTabPath: (oldPath: string, newPath: string) => void;
  closeTabsUnderPath: (path: string) => void;
}

export const tabId = (projectId: string, filePath: string) => `${projectId}:${filePath}`;

export const useTabsStore = create<TabsStore>()((set, get) => ({
  openTabs: [],
  activeTabId: null,
  openFile: (projectId, filePath) => {
    const existing = get().openTabs.find((t) => t.projectId === projectId && t.filePath === filePath);
    if (existing) {
      set({ activeTabId: existing.id });
      return existing;
    }
    const tab: EditorTab = { id: tabId(projectId, filePath), projectId, filePath, isDirty: false };
    set((s) => ({ openTabs: [...s.openTabs, tab], activeTabId: tab.id }));
    return tab;
  },
  closeTab: (id) =>
    set((s) => {
      const index = s.openTabs.findIndex((t) => t.id === id);
      if (index < 0) return s;
      const openTabs = s.openTabs.filter((t) => t.id !== id);
      if (s.activeTabId !== id) return { openTabs };
      const next = openTabs[index] ?? openTabs[index - 1] ?? null;
      return { openTabs, activeTabId: next?.id ?? null };
    }),
  setActive: (activeTabId) => set({ activeTabId }),
  markDirty: (id, dirty) =>
    set((s) => ({ openTabs: s.openTabs.map((t) => (t.id === id && t.isDirty !== dirty ? { ...t, isDirty: dirty } : t)) })),
  renameTabPath: (oldPath, newPath) =>
    set((s) => {
      let activeTabId = s.activeTabId;
      const openTabs = s.openTabs.map((t) => {
        const moved = isSameOrUnder(t.filePath, oldPath) ? rebasePath(t.filePath, oldPath, newPath) : null;
        if (moved === null) return t;
        const id = tabId(t.projectId, moved);
        if (t.id === s.activeTabId) activeTabId = id;
        return { ...t, id, filePath: moved };
      });
      return { openTabs, activeTabId };
    }),
  closeTabsUnderPath: (path) =>
    set((s) => {
      const openTabs = s.openTabs.filter((t) => !isSameOrUnder(t.filePath, path));
      const activeGone = s.activeTabId !== null && !openTabs.some((t) => t.id === s.activeTabId);
      return { openTabs, activeTabId: activeGone ? (openTabs[openTabs.length - 1]?.id ?? null) : s.activeTabId };
    }),
}));

/** The active tab when it belongs to the project, else the project's first tab, else none. */
export function shownTab(tabs: EditorTab[], activeTabId: string | null, projectId: string | null): EditorTab | null {
  if (projectId === null) return null;
  const own = tabs.filter((t) => t.projectId === projectId);
  return own.find((t) => t.id === activeTabId) ?? own[0] ?? null;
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
