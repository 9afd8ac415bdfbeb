// The active project's sessions stacked in one place: only the active one is
// visible, every other view stays alive so it keeps receiving output.
import { lazy, Suspense } from "react";
import { useProjectStore } from "../stores/projectStore";
import { SessionErrorView } from "./SessionErrorView";
import { TerminalHeader } from "./TerminalHeader";
import { kindOf, useSessionNoticeStore } from "./sessionStore";
import { useSessions } from "./useSessions";

/** The emulator comes in a script of its own, fetched after the page's first paint
 *  (see loadTerminalView) or when the first terminal is shown, if that is sooner. */
export const loadTerminalView = () => import("./TerminalView");
const TerminalView = lazy(() => loadTerminalView().then((m) => ({ default: m.TerminalView })));

/** The active project's last failed terminal start, if any. */
export function TerminalNotice() {
  const projectId = useProjectStore((s) => s.activeProjectId);
  const text = useSessionNoticeStore((s) => (projectId ? s.terminalErrors[projectId] : undefined));
  const setTerminalError = useSessionNoticeStore((s) => s.setTerminalError);
  if (!text || !projectId) return null;
  const setText = (value: null) => setTerminalError(projectId, value);
  return (
    <div role="alert" className="flex shrink-0 items-start gap-2 border-b border-(--color-ctrl-stop)/40 px-[9.75px] py-1 text-[11.375px] text-(--color-ctrl-stop)">
      <span className="min-w-0 flex-1 break-words whitespace-pre-wrap" data-testid="terminal-error">{text}</span>
      <button type="button" aria-label="Dismiss error" title="Dismiss" onClick={() => setText(null)}>
        ×
      </button>
    </div>
  );
}

export function TerminalArea({ isVisible = true }: { isVisible?: boolean }) {
  const activeProjectId = useProjectStore((s) => s.activeProjectId);
  const { projectSessions, activeSession, activeSessionId, spawnNew } = useSessions();

  if (!activeProjectId) {
    return (
      <div className="flex h-full items-center justify-center text-(--color-text-muted)">Select a project to open a terminal</div>
    );
  }
  return (
    <div className="flex h-full min-h-0 flex-col">
      {activeSession && !activeSession.error && (
        <TerminalHeader
          label={activeSession.label}
          status={activeSession.status}
          kind={kindOf(activeSession)}
          shell={activeSession.shell}
          onNewShell={(path) => void spawnNew(path)}
        />
      )}
      <TerminalNotice />
      <div className="vanto-terminal-shell relative min-h-0 flex-1 overflow-hidden">
        {projectSessions.length === 0 ? (
          <div className="flex h-full items-center justify-center">
            <button
              type="button"
              className="rounded-md border border-(--color-border) bg-(--color-bg-elevated) px-3 py-1.5 text-[13px] hover:border-(--color-accent)"
              onClick={() => void spawnNew()}
            >
              + New Terminal
            </button>
          </div>
        ) : (
          projectSessions.map((record) => {
            const onTop = record.sessionId === activeSessionId;
            return (
              <div
                key={record.sessionId}
                data-session-id={record.sessionId}
                className="absolute inset-0"
                style={{ display: onTop ? "block" : "none", zIndex: onTop ? 2 : 1, pointerEvents: onTop ? "auto" : "none" }}
              >
                {record.error ? (
                  <SessionErrorView record={record} />
                ) : (
                  <Suspense fallback={null}>
                    <TerminalView sessionId={record.sessionId} isActive={isVisible && onTop} />
                  </Suspense>
                )}
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
