// Look shared by the project dialogs: a backdrop that does not close them, a box with a
// header, and the field, button and error pieces.

import type { ReactNode } from "react";

export function DialogFrame(props: { width: number; title: string; subtitle: string; children: ReactNode }) {
  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-black/80 p-4">
      <div
        role="dialog"
        aria-modal="true"
        aria-label={props.title}
        className="flex max-h-[calc(100vh-32px)] max-w-full flex-col overflow-y-auto rounded-lg border border-(--color-border) bg-(--color-bg-elevated) shadow-2xl"
        style={{ width: props.width }}
      >
        <div className="border-b border-(--color-border) px-5 py-4">
          <h2 className="text-[17px] font-semibold">{props.title}</h2>
          <p className="mt-1 text-[13px] text-(--color-text-muted)">{props.subtitle}</p>
        </div>
        <div className="flex flex-col gap-4 px-5 py-4">{props.children}</div>
      </div>
    </div>
  );
}

export const inputClass =
  "h-11 w-full rounded-md border border-(--color-border) bg-(--color-bg-base) px-3 text-[14px] text-(--color-text-primary) outline-none placeholder:text-(--color-text-muted) focus:border-(--color-accent)";

export const labelClass = "text-[12px] text-(--color-text-secondary)";

export const secondaryButtonClass =
  "h-10 rounded-md px-4 text-(--color-text-muted) hover:bg-(--color-bg-overlay) hover:text-(--color-text-primary) disabled:opacity-50";

export const primaryButtonClass =
  "h-10 rounded-md bg-(--color-accent) px-4 font-semibold text-black hover:bg-(--color-accent-hover) disabled:opacity-60";

export function DialogError({ text }: { text: string }) {
  return (
    <div className="rounded-md border border-(--color-ctrl-stop)/40 px-3 py-2">
      <p className="text-(--color-ctrl-stop)">{text}</p>
    </div>
  );
}
