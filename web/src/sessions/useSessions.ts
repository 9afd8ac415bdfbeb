// The sessions controller shared by the terminal area and the sidebar: the
// active project's sessions and the operations on terminals.
import { useMemo } from "react";
import { useProjectStore } from "../stores/projectStore";
import { killSession, restartSession, spawnNew } from "./sessionOps";
import { useSessionStore, type SessionRecord } from "./sessionStore";

export interface SessionsController {
  projectSessions: SessionRecord[];
  activeSession: SessionRecord | null;
  activeSessionId: string | null;
  spawnNew: (shell?: string | null) => Promise<string | undefined>;
  kill: (sessionId: string) => Promise<void>;
  restart: (sessionId: string) => Promise<void>;
  setActive: (sessionId: string | null) => void;
}

export function selectProjectSessions(sessions: SessionRecord[], projectId: string | null): SessionRecord[] {
  return projectId ? sessions.filter((r) => r.projectId === projectId) : [];
}

export function selectActiveSession(
  projectSessions: SessionRecord[],
  activeSessionId: string | null,
): SessionRecord | null {
  return projectSessions.find((r) => r.sessionId === activeSessionId) ?? projectSessions[0] ?? null;
}

export function useSessions(): SessionsController {
  const activeProjectId = useProjectStore((s) => s.activeProjectId);
  const sessions = useSessionStore((s) => s.sessions);
  const storeActiveId = useSessionStore((s) => s.activeSessionId);
  const setActive = useSessionStore((s) => s.setActive);
  return useMemo(() => {
    const projectSessions = selectProjectSessions(sessions, activeProjectId);
    const activeSession = selectActiveSession(projectSessions, storeActiveId);
    return {
      projectSessions,
      activeSession,
      activeSessionId: activeSession?.sessionId ?? null,
      spawnNew,
      kill: killSession,
      restart: restartSession,
      setActive,
    };
  }, [sessions, activeProjectId, storeActiveId, setActive]);
}
