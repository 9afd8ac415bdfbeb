// The window's title bar: product name and version, the VS Code and right-panel actions.
// A primary press anywhere on it outside a control moves the window.

import { useEffect, useState, type MouseEvent } from "react";
import { appVersion, startWindowDragging } from "../api";
import { LineIcon, type LineIconName } from "../ui/LineIcon";

const NO_DRAG_SELECTOR = "button, input, select, textarea, a";

export interface TitleBarProps {
  hasProject: boolean;
  vsCodeLaunching: boolean;
  rightPanelVisible: boolean;
  onOpenVsCode: () => void;
  onToggleRightPanel: () => void;
}

export function startDragFromTitleBar(e: Pick<MouseEvent, "button" | "target">): boolean {
  if (e.button !== 0) return false;
  if (e.target instanceof Element && e.target.closest(NO_DRAG_SELECTOR)) return false;
  startWindowDragging().catch((error) => console.error("Failed to start moving the window:", error));
  return true;
}

export function TitleBar(props: TitleBarProps) {
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    appVersion()
      .then((v) => live && setVersion(v))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  const panelLabel = props.rightPanelVisible ? "Hide Right Panel" : "Show Right Panel";

  return (
    <header
      data-drag-region=""
      className="flex h-(--height-titlebar) shrink-0 items-center justify-between border-b border-(--color-border) bg-(--color-bg-surface) pr-3 pl-[80px] select-none"
      onMouseDown={(e) => {
        startDragFromTitleBar(e);
      }}
    >
      <div className="flex items-baseline gap-2">
        <span className="font-semibold">Vantorel</span>
        {version !== null && <span className="text-(--color-text-muted)">{version}</span>}
      </div>
      <div className="flex items-center gap-1.5">
        <TitleButton
          icon="code"
          label="Open with VS Code"
          busy={props.vsCodeLaunching}
          disabled={!props.hasProject || props.vsCodeLaunching}
          onClick={props.onOpenVsCode}
        />
        <TitleButton
          icon="panel-right"
          label={panelLabel}
          disabled={!props.hasProject}
          onClick={props.onToggleRightPanel}
        />
      </div>
    </header>
  );
}

function TitleButton(props: {
  icon: LineIconName;
  label: string;
  busy?: boolean;
  disabled: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      title={props.label}
      aria-label={props.label}
      aria-busy={props.busy || undefined}
      disabled={props.disabled}
      className="flex size-7 items-center justify-center rounded-md border border-(--color-border) text-(--color-text-secondary) hover:bg-(--color-bg-overlay) disabled:cursor-default disabled:opacity-40 disabled:hover:bg-transparent"
      onClick={props.onClick}
    >
      <LineIcon name={props.icon} />
    </button>
  );
}
