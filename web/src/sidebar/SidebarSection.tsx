// A collapsible sidebar section with its count and add button.
import type { ReactNode } from "react";
import { LineIcon, type LineIconName } from "../ui/LineIcon";

export interface SidebarSectionProps {
  title: string;
  icon: LineIconName;
  count?: number;
  open: boolean;
  onToggle: () => void;
  addLabel?: string;
  onAdd?: () => void;
  children: ReactNode;
}

export function SidebarSection({ title, icon, count = 0, open, onToggle, addLabel, onAdd, children }: SidebarSectionProps) {
  return (
    <section data-section={title}>
      <div className="flex items-center gap-[6.5px] px-[9.75px] py-[4.875px]">
        <button
          type="button"
          aria-expanded={open}
          className="flex min-w-0 flex-1 items-center gap-[6.5px] text-left text-[11px] font-semibold tracking-widest text-(--color-text-muted) uppercase hover:text-(--color-text-secondary)"
          onClick={onToggle}
        >
          <span className="inline-block text-[9px] transition-transform duration-150" style={{ transform: open ? "rotate(90deg)" : undefined }}>
            ▶
          </span>
          <LineIcon name={icon} size={11.375} />
          <span className="truncate">{title}</span>
        </button>
        {count > 0 && <span className="text-[10px] text-(--color-text-muted)">{count}</span>}
        {onAdd && addLabel && (
          <button
            type="button"
            title={addLabel}
            aria-label={addLabel}
            className="flex h-[19.5px] w-[19.5px] items-center justify-center rounded border border-(--color-border) bg-(--color-bg-overlay) text-(--color-text-muted) hover:border-(--color-accent) hover:text-(--color-accent)"
            onClick={onAdd}
          >
            +
          </button>
        )}
      </div>
      {open && <div className="pl-[13px]">{children}</div>}
    </section>
  );
}

export function EmptyRow({ text }: { text: string }) {
  return <div className="px-[6.5px] py-[3px] text-[13px] text-(--color-text-muted) italic">{text}</div>;
}

export function SectionError({ text, onDismiss }: { text: string | null; onDismiss: () => void }) {
  if (!text) return null;
  return (
    <div role="alert" className="mx-[6.5px] my-[3px] flex items-start gap-1 rounded border border-(--color-ctrl-stop)/40 px-[6.5px] py-[3px] text-[11.375px] text-(--color-ctrl-stop)">
      <span className="min-w-0 flex-1 break-words">{text}</span>
      <button type="button" aria-label="Dismiss error" title="Dismiss" onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}
