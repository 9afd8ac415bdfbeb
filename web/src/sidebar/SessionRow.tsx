// One agent, terminal or saved command in the sidebar: status dot, label,
// figures, hover buttons and its context menu.
import type { MouseEvent as ReactMouseEvent, ReactNode } from "react";
import { MENU_SEPARATOR, showContextMenu } from "../ui/nativeMenu";
import type { SessionStatus } from "../sessions/sessionStore";

export function StatusDot({ status }: { status: SessionStatus }) {
  const running = status === "running";
  return (
    <span
      aria-label={status}
      data-status={status}
      className="inline-block h-[6.5px] w-[6.5px] shrink-0 rounded-full"
      style={{
        background: running ? "var(--color-status-running)" : "var(--color-status-stopped)",
        boxShadow: running ? "0 0 4px var(--color-status-running)" : undefined,
      }}
    />
  );
}

export interface SessionRowProps {
  label: string;
  status: SessionStatus;
  /** Stopped, with an automatic restart under way: it can be stopped for good. */
  restartPending?: boolean;
  usageText: string;
  isActive: boolean;
  addLabel: string;
  editTitle: string;
  deleteTitle: string;
  onClick: () => void;
  onAdd?: () => void;
  onStart?: () => void;
  onRestart?: () => void;
  onStop?: () => void;
  onEdit?: () => void;
  onDelete?: () => void;
}

function HoverButton({ title, color, onClick, children }: { title: string; color: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      className={`px-[2px] text-[10px] font-bold ${color}`}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {children}
    </button>
  );
}

export function SessionRow(props: SessionRowProps) {
  const { label, status, usageText, isActive, onClick } = props;
  const stopped = status === "stopped";
  const stoppable = !stopped || !!props.restartPending;

  const openMenu = (e: ReactMouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    void showContextMenu(e, [
      { text: "Start", enabled: stopped && !!props.onStart, action: props.onStart },
      { text: "Stop", enabled: stoppable && !!props.onStop, action: props.onStop },
      { text: "Restart", enabled: !!props.onRestart, action: props.onRestart },
      MENU_SEPARATOR,
      { text: props.addLabel, enabled: !!props.onAdd, action: props.onAdd },
      { text: props.editTitle, enabled: !!props.onEdit, action: props.onEdit },
      MENU_SEPARATOR,
      { text: props.deleteTitle, enabled: !!props.onDelete, action: props.onDelete },
    ]);
  };

  return (
    <div
      role="button"
      tabIndex={0}
      data-row-label={label}
      data-active={isActive ? "true" : undefined}
      className={`group flex cursor-pointer items-center gap-[6.5px] border-l px-[6.5px] py-[3px] ${
        isActive ? "border-(--color-accent) bg-(--color-bg-overlay)" : "border-transparent hover:bg-(--color-bg-elevated)"
      }`}
      onClick={onClick}
      onKeyDown={(e) => {
        if (e.key === "Enter" && e.target === e.currentTarget) onClick();
      }}
      onContextMenu={openMenu}
    >
      <StatusDot status={status} />
      <div className="min-w-0 flex-1">
        <div
          className={`truncate text-[13px] ${
            isActive ? "font-medium text-white" : "text-(--color-text-secondary) group-hover:text-white"
          }`}
        >
          {label}
        </div>
        <div className="truncate font-mono text-[10px] whitespace-pre text-(--color-text-muted)">{usageText}</div>
      </div>
      {/* Hidden, the buttons take no room from the label. */}
      <div className="flex max-w-0 shrink-0 items-center gap-[2px] overflow-hidden opacity-0 transition-opacity group-focus-within:max-w-none group-focus-within:opacity-100 group-hover:max-w-none group-hover:opacity-100">
        {stopped && props.onStart && (
          <HoverButton title="Start" color="text-(--color-ctrl-start)" onClick={props.onStart}>
            ▶
          </HoverButton>
        )}
        {!stopped && props.onRestart && (
          <HoverButton title="Restart" color="text-(--color-ctrl-restart)" onClick={props.onRestart}>
            ↺
          </HoverButton>
        )}
        {stoppable && props.onStop && (
          <HoverButton title="Stop" color="text-(--color-ctrl-stop)" onClick={props.onStop}>
            ■
          </HoverButton>
        )}
        {props.onEdit && (
          <HoverButton
            title={props.editTitle}
            color="text-(--color-text-muted) hover:text-(--color-text-secondary)"
            onClick={props.onEdit}
          >
            ✎
          </HoverButton>
        )}
        {props.onDelete && (
          <HoverButton title={props.deleteTitle} color="text-(--color-ctrl-stop)" onClick={props.onDelete}>
            ×
          </HoverButton>
        )}
      </div>
    </div>
  );
}
