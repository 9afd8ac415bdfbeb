// Floating notice of a failed title-bar action; closes itself after a while.

import { useEffect } from "react";

/** How long the notice stays before closing by itself. */
export const ERROR_NOTICE_MS = 6000;

export function ErrorNotice({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  useEffect(() => {
    const timer = setTimeout(onDismiss, ERROR_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [text, onDismiss]);

  return (
    <div
      role="alert"
      aria-live="assertive"
      className="fixed top-12 right-4 z-50 flex max-w-lg items-start gap-3 rounded-md border border-(--color-ctrl-stop) bg-(--color-bg-overlay) px-3 py-2 text-(--color-text-primary)"
    >
      <p className="min-w-0 flex-1 break-words">{text}</p>
      <button
        type="button"
        aria-label="Dismiss error"
        title="Dismiss"
        className="shrink-0 text-(--color-text-muted) hover:text-(--color-text-primary)"
        onClick={onDismiss}
      >
        ×
      </button>
    </div>
  );
}
