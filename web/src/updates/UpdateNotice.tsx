// The small card that tells of an update found by the silent check. The VS Code
// Web view is laid out clear of it while it shows.

import { useEffect } from "react";
import type { UpdateCheckResult } from "../api";
import { AVOID_ATTRIBUTE } from "../editor/vscode/childView";
import { useViewStore } from "../stores/viewStore";
import type { UpdateControls } from "./UpdateProvider";

const AVOIDER_KEY = "update-notice";

export function UpdateNotice({ result, controls }: { result: UpdateCheckResult; controls: UpdateControls }) {
  useEffect(() => {
    useViewStore.getState().setNativeOverlayAvoider(AVOIDER_KEY, true);
    return () => useViewStore.getState().setNativeOverlayAvoider(AVOIDER_KEY, false);
  }, []);
  return (
    <div
      {...{ [AVOID_ATTRIBUTE]: "" }}
      role="status"
      aria-live="polite"
      className="fixed right-[13px] bottom-[32.5px] z-[45] flex w-[234px] items-end gap-2 rounded-md border border-(--color-accent) bg-(--color-bg-overlay) px-[9.75px] py-[6.5px] text-[9.75px] shadow-lg"
    >
      <div className="min-w-0 flex-1">
        <div className="font-semibold">Vantorel {result.latestVersion} is available.</div>
        <div className="text-(--color-text-secondary)">
          {result.platform} · {result.architecture}
        </div>
      </div>
      <div className="flex shrink-0 gap-1">
        {!result.forceUpdate && (
          <button
            type="button"
            className="rounded px-[5px] py-[2px] text-(--color-text-secondary) hover:bg-(--color-bg-elevated)"
            onClick={controls.hideNotice}
          >
            Later
          </button>
        )}
        <button
          type="button"
          className="rounded border border-(--color-accent) bg-(--color-accent-dim) px-[5px] py-[2px]"
          onClick={controls.showUpdate}
        >
          Review Update
        </button>
      </div>
    </div>
  );
}
