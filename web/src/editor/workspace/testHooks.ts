// Accessors for end-to-end tests, loaded only by test builds (behind their switch): the
// open tabs, the text each one holds and its file facts, whether a project's tabs of the
// last run are back, and the explorer's clipboard.
import { useFileClipboardStore } from "../explorer/fileClipboard";
import { bufferOf, useDocumentStore } from "../tabs/documents";
import { useTabsStore } from "../tabs/tabsStore";
import { isSettled } from "./editorState";

const accessors = {
  editorTabs: () =>
    useTabsStore.getState().openTabs.map((t) => ({
      ...t,
      active: t.id === useTabsStore.getState().activeTabId,
      meta: useDocumentStore.getState().docs[t.id]?.meta ?? null,
    })),
  editorStateSettled: (projectId: string) => isSettled(projectId),
  fileClipboard: () => {
    const { operation, paths } = useFileClipboardStore.getState();
    return { operation, paths };
  },
  editorBuffer: (path: string) => {
    const tab = useTabsStore.getState().openTabs.find((t) => t.filePath === path);
    return tab ? (bufferOf(tab.id) ?? null) : null;
  },
};

window.__VANTOREL_TEST__ = { ...(window.__VANTOREL_TEST__ ?? {}), ...accessors };
