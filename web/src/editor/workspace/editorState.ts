// Which files a project had open: asked for once per run when the project is first
// active, and written back half a second after its tabs or its shown tab change.

import { getEditorState, saveEditorState } from "../../api";
import { tabId, useTabsStore } from "../tabs/tabsStore";

export const EDITOR_STATE_SAVE_DELAY_MS = 500;

const asked = new Set<string>();
const settled = new Set<string>();

export const isSettled = (projectId: string) => settled.has(projectId);

/** Restores the project's tabs the first time it becomes active in this run. */
export async function loadEditorStateOnce(projectId: string, onSettled: () => void): Promise<void> {
  if (asked.has(projectId)) return;
  asked.add(projectId);
  const tabs = useTabsStore.getState();
  if (!tabs.openTabs.some((t) => t.projectId === projectId)) {
    try {
      const state = await getEditorState(projectId);
      // A file the user opened while the stored tabs were on their way stays the shown one.
      const now = useTabsStore.getState();
      const chosen = now.openTabs.find((t) => t.id === now.activeTabId && t.projectId === projectId)?.id ?? null;
      for (const path of state.openFiles) useTabsStore.getState().openFile(projectId, path);
      if (chosen !== null) {
        useTabsStore.getState().setActive(chosen);
      } else if (state.activeFile !== null && state.openFiles.includes(state.activeFile)) {
        useTabsStore.getState().setActive(tabId(projectId, state.activeFile));
      }
    } catch (error) {
      console.error("editor state load failed:", error);
    }
  }
  settled.add(projectId);
  onSettled();
}

/** What would be stored for the project now. */
export function currentEditorState(projectId: string): { openFiles: string[]; activeFile: string | null } {
  const { openTabs, activeTabId } = useTabsStore.getState();
  const own = openTabs.filter((t) => t.projectId === projectId);
  const active = own.find((t) => t.id === activeTabId);
  return { openFiles: own.map((t) => t.filePath), activeFile: active?.filePath ?? null };
}

export function storeEditorState(projectId: string): void {
  if (!settled.has(projectId)) return;
  const { openFiles, activeFile } = currentEditorState(projectId);
  saveEditorState(projectId, openFiles, activeFile).catch((error) => console.error("editor state save failed:", error));
}
