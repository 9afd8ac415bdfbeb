// The UI's small line icons, drawn on a 24 by 24 grid in the current text colour.

import type { ReactNode } from "react";

export type LineIconName =
  | "agent"
  | "code"
  | "command"
  | "cpu"
  | "folder"
  | "panel-right"
  | "plug"
  | "project"
  | "refresh"
  | "settings"
  | "terminal"
  | "trash";

const DEFAULT_ICON_SIZE = 13;

const drawings: Record<LineIconName, ReactNode> = {
  agent: (
    <>
      <rect x="5" y="8" width="14" height="12" rx="4" />
      <circle cx="9.5" cy="13" r="0.8" />
      <circle cx="14.5" cy="13" r="0.8" />
      <path d="M10 17h4M12 8V4.5M12 4.5h.01" />
    </>
  ),
  code: <path d="M8 7l-5 5 5 5M16 7l5 5-5 5M14 4l-4 16" />,
  command: (
    <>
      <rect x="3" y="4" width="18" height="16" rx="2" />
      <path d="M7 10l3 2-3 2M12 15h5" />
    </>
  ),
  cpu: (
    <>
      <rect x="6" y="6" width="12" height="12" rx="2" />
      <path d="M9 3v3M15 3v3M9 18v3M15 18v3M3 9h3M3 15h3M18 9h3M18 15h3" />
    </>
  ),
  folder: <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />,
  "panel-right": (
    <>
      <rect x="3" y="4" width="18" height="16" rx="2" />
      <path d="M15 4v16" />
    </>
  ),
  plug: <path d="M9 3v5M15 3v5M6 8h12v3a6 6 0 0 1-12 0zM12 17v4" />,
  project: (
    <>
      <rect x="4" y="3" width="16" height="18" rx="2" />
      <path d="M8 9h8M8 13h6" />
    </>
  ),
  refresh: <path d="M20 5v5h-5M19.5 10A8 8 0 1 0 20 14" />,
  settings: (
    <>
      <circle cx="12" cy="12" r="3" />
      <path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1" />
      <circle cx="12" cy="12" r="6.5" />
    </>
  ),
  terminal: <path d="M5 7l5 5-5 5M12 18h7" />,
  trash: <path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6" />,
};

export function LineIcon({ name, size = DEFAULT_ICON_SIZE }: { name: LineIconName; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {drawings[name]}
    </svg>
  );
}
