// The bar above the terminals: the session's label, an agent's usage figures
// and the list for opening a terminal with another shell.
import { useEffect, useState } from "react";
import { detectShells } from "../api";
import { SelectBox } from "../ui/SelectBox";
import { AgentUsageText } from "./AgentUsageText";
import type { SessionKind, SessionStatus } from "./sessionStore";

export function shellListLabel(path: string): string {
  const last = path.replace(/\\/g, "/").split("/").pop() ?? "";
  return last.replace(/\.(exe|cmd)$/i, "") || path;
}

export interface TerminalHeaderProps {
  label: string;
  status: SessionStatus;
  kind: SessionKind;
  shell: string;
  onNewShell: (shellPath: string) => void;
}

export function TerminalHeader({ label, status, kind, shell, onNewShell }: TerminalHeaderProps) {
  const [shells, setShells] = useState<string[]>([]);

  useEffect(() => {
    let live = true;
    detectShells().then(
      (list) => {
        if (live) setShells(list);
      },
      (error) => console.error("detect shells failed:", error),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <div className="flex h-[26px] shrink-0 items-center gap-[6.5px] border-b border-(--color-border) bg-(--color-bg-surface) px-[9.75px]">
      <span className="min-w-0 flex-1 truncate text-[11.375px] font-medium text-(--color-text-secondary)">{label}</span>
      {kind === "agent" && <AgentUsageText agentType={shell} enabled={status !== "stopped"} />}
      {shells.length > 1 && (
        <SelectBox
          aria-label="+ shell"
          chevron={8}
          className="h-[19.5px] rounded border border-(--color-border) bg-(--color-bg-elevated) px-1 text-[9.75px] text-(--color-text-secondary) hover:border-(--color-accent)"
          value=""
          onChange={(e) => {
            if (e.target.value) onNewShell(e.target.value);
          }}
        >
          <option value="" disabled>
            + shell
          </option>
          {shells.map((path) => (
            <option key={path} value={path}>
              {shellListLabel(path)}
            </option>
          ))}
        </SelectBox>
      )}
    </div>
  );
}
