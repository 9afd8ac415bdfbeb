// Accessors for end-to-end tests, compiled only into test builds: the open tabs, the
// text each one holds and its file facts, and the explorer's clipboard.
import { useFileClipboardStore } from "../explorer/fileClipboard";
import { bufferOf, useDocumentStore } from "../tabs/documents";
import { useTabsStore } from "../tabs/tabsStore";

const accessors = {
  editorTabs: () =>
    useTabsStore.getState().openTabs.map((t) => ({
      ...t,
      active: t.id === useTabsStore.getState().activeTabId,
      meta: useDocumentStore.getState().docs[t.id]?.meta ?? null,
    })),
  fileClipboard: () => {
    const { operation, paths } = useFileClipboardStore.getState();
    return { operation, paths };
  },
  editorBuffer: (path: string) => {
    const tab = useTabsStore.getState().openTabs.find((t) => t.filePath === path);
    return tab ? (bufferOf(tab.id) ?? null) : null;
  },
};

if (__VANTOREL_TEST_HOOKS__ && typeof window !== "undefined") {
  window.__VANTOREL_TEST__ = { ...(window.__VANTOREL_TEST__ ?? {}), ...accessors };
}
