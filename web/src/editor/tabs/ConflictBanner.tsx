// The row under the breadcrumb while the shown file changed or vanished on disk, and
// while its last save failed. Its buttons never take the keyboard: after one, it is the
// tab's editor's again.

import type { ReactNode } from "react";
import { closeTabAsking, focusShownEditor, revertTab, saveTab, type DocumentEntry } from "./documents";

const AMBER = "#f5a623";

export function ConflictBanner({ tabId, doc }: { tabId: string; doc: DocumentEntry | undefined }) {
  const meta = doc?.meta;
  if (meta?.deleted) {
    // A failed "Save (recreate)" (its folder went away too) is shown, not hidden behind this row.
    const message = doc?.saveError
      ? `This file has been deleted from disk, and saving it again failed: ${doc.saveError}`
      : "This file has been deleted from disk.";
    return (
      <Banner message={message}>
        <BannerButton label="Save (recreate)" onClick={() => void saveTab(tabId, true)} />
        <BannerButton label="Close" onClick={() => void closeTabAsking(tabId, true)} />
      </Banner>
    );
  }
  if (meta?.conflict) {
    return (
      <Banner message="This file has changed on disk.">
        <BannerButton label="Revert" onClick={() => void revertTab(tabId)} />
        <BannerButton label="Overwrite" danger onClick={() => void saveTab(tabId, true)} />
      </Banner>
    );
  }
  if (doc?.saveError) {
    return (
      <Banner message={`The file could not be saved: ${doc.saveError}`}>
        <BannerButton label="Retry" onClick={() => void saveTab(tabId)} />
      </Banner>
    );
  }
  return null;
}

function Banner({ message, children }: { message: string; children: ReactNode }) {
  return (
    <div
      role="alert"
      className="flex flex-wrap items-center gap-2 border-b px-[9.75px] py-1 text-[12px] text-(--color-text-primary)"
      style={{ borderColor: `${AMBER}66`, background: `${AMBER}1a` }}
    >
      <span className="font-medium">{message}</span>
      <span className="ml-auto flex gap-[6.5px]">{children}</span>
    </div>
  );
}

function BannerButton({ label, danger, onClick }: { label: string; danger?: boolean; onClick: () => void }) {
  const look = danger
    ? "bg-[#f4636333] text-[#f46363] hover:bg-[#f463634d]"
    : "bg-(--color-bg-elevated) text-(--color-text-secondary) hover:text-(--color-text-primary)";
  return (
    <button
      type="button"
      className={`rounded-[2px] px-2 py-0.5 text-[11px] font-medium ${look}`}
      // A press leaves the keyboard where it is: the button would keep it, and go with the row.
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => {
        onClick();
        focusShownEditor();
      }}
    >
      {label}
    </button>
  );
}
