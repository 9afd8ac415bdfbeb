// What the main area shows, the editor view's panels, the blocks that keep the
// native VS Code Web view hidden while page content must sit above it, and the
// floating panels it must leave visible.

import { create } from "zustand";

export type MainView = "welcome" | "terminal" | "editor";

export type NativeOverlayBlocker = "project-modal" | "sidebar-modal" | "update-modal" | (string & {});

export interface ViewStore {
  mainView: MainView;
  integratedTerminalOpen: boolean;
  editorExplorerOpen: boolean;
  nativeOverlayTransientBlocked: boolean;
  nativeOverlayBlockers: Record<string, true>;
  nativeOverlayBlocked: boolean;
  /** Floating panels shown now that the native view is laid out around (each marked in the page, see childView). */
  nativeOverlayAvoiders: Record<string, true>;
  setMainView: (view: MainView) => void;
  setIntegratedTerminalOpen: (open: boolean) => void;
  setEditorExplorerOpen: (open: boolean) => void;
  setNativeOverlayBlocked: (blocked: boolean) => void;
  setNativeOverlayBlocker: (key: NativeOverlayBlocker, on: boolean) => void;
  setNativeOverlayAvoider: (key: string, on: boolean) => void;
}

const blocked = (transient: boolean, blockers: Record<string, true>) =>
  transient || Object.keys(blockers).length > 0;

export const useViewStore = create<ViewStore>()((set) => ({
  mainView: "welcome",
  integratedTerminalOpen: false,
  editorExplorerOpen: true,
  nativeOverlayTransientBlocked: false,
  nativeOverlayBlockers: {},
  nativeOverlayBlocked: false,
  nativeOverlayAvoiders: {},
  setMainView: (mainView) => set({ mainView }),
  setIntegratedTerminalOpen: (integratedTerminalOpen) => set({ integratedTerminalOpen }),
  setEditorExplorerOpen: (editorExplorerOpen) => set({ editorExplorerOpen }),
  setNativeOverlayBlocked: (flag) =>
    set((s) => ({
      nativeOverlayTransientBlocked: flag,
      nativeOverlayBlocked: blocked(flag, s.nativeOverlayBlockers),
    })),
  setNativeOverlayBlocker: (key, on) =>
    set((s) => {
      const blockers = { ...s.nativeOverlayBlockers };
      if (on) blockers[key] = true;
      else delete blockers[key];
      return {
        nativeOverlayBlockers: blockers,
        nativeOverlayBlocked: blocked(s.nativeOverlayTransientBlocked, blockers),
      };
    }),
  setNativeOverlayAvoider: (key, on) =>
    set((s) => {
      if (Boolean(s.nativeOverlayAvoiders[key]) === on) return {};
      const avoiders = { ...s.nativeOverlayAvoiders };
      if (on) avoiders[key] = true;
      else delete avoiders[key];
      return { nativeOverlayAvoiders: avoiders };
    }),
}));
