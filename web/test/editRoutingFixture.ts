// Set-up shared by the edit router's tests: a fake bridge whose clipboard holds "clip",
// the router's paste listener, and a clean page after every test.

import { afterEach, beforeEach, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "./fakeBridge";
import { installPasteListener } from "../src/editing/editRouting";

/** Registers the hooks; the returned function gives the current test's bridge. */
export function useEditRoutingFixture(): () => FakeBridge {
  let bridge: FakeBridge | null = null;
  let removePasteListener: (() => void) | null = null;
  beforeEach(() => {
    bridge = installFakeBridge();
    bridge.answers.set("plugin:clipboard-manager|read_text", () => "clip");
    removePasteListener = installPasteListener();
  });
  afterEach(() => {
    removePasteListener?.();
    document.body.innerHTML = "";
    delete window.__VANTOREL__;
    vi.restoreAllMocks();
  });
  return () => {
    if (!bridge) throw new Error("the edit routing fixture is used outside a test");
    return bridge;
  };
}
