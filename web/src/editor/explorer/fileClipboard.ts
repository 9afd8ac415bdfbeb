// The explorer's own clipboard of entries to paste: one cut or copy for the whole page.
// The system clipboard only ever receives path texts.

import { create } from "zustand";

export type FileClipboardOperation = "copy" | "cut";

export interface FileClipboardStore {
  operation: FileClipboardOperation | null;
  paths: string[];
  setClipboard: (operation: FileClipboardOperation, paths: string[]) => void;
  clear: () => void;
}

export const useFileClipboardStore = create<FileClipboardStore>()((set) => ({
  operation: null,
  paths: [],
  setClipboard: (operation, paths) => set({ operation, paths }),
  clear: () => set({ operation: null, paths: [] }),
}));
