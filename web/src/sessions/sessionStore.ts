// The page's in-memory record of every session it started: terminals, agents,
// saved commands and the placeholders of failed starts. Nothing is persisted.
import { create } from "zustand";

export type SessionKind = "terminal" | "agent" | "command";
export type SessionStatus = "running" | "stopped";

export interface SessionRecord {
  sessionId: string;
  projectId: string;
  label: string;
  shell: string;
  status: SessionStatus;
  kind?: SessionKind;
  entityId?: string;
  autoRestart?: boolean;
  error?: string;
}

export type SessionPatch = Partial<Omit<SessionRecord, "sessionId">>;

export interface SessionStoreState {
  sessions: SessionRecord[];
  activeSessionId: string | null;
  addSession: (record: SessionRecord) => void;
  removeSession: (id: string) => void;
  replaceSessionId: (oldId: string, newId: string, patch?: SessionPatch) => void;
  updateSession: (id: string, patch: SessionPatch) => void;
  setStatus: (id: string, status: SessionStatus) => void;
  setActive: (id: string | null) => void;
}

export const useSessionStore = create<SessionStoreState>()((set) => ({
  sessions: [],
  activeSessionId: null,
  addSession: (record) =>
    set((s) => ({ sessions: [...s.sessions, record], activeSessionId: record.sessionId })),
  removeSession: (id) =>
    set((s) => {
      const sessions = s.sessions.filter((r) => r.sessionId !== id);
      if (s.activeSessionId !== id) return { sessions };
      const last = sessions[sessions.length - 1];
      return { sessions, activeSessionId: last ? last.sessionId : null };
    }),
  replaceSessionId: (oldId, newId, patch) =>
    set((s) => ({
      sessions: s.sessions.map((r) =>
        r.sessionId === oldId ? { ...r, ...patch, sessionId: newId } : r,
      ),
      activeSessionId: s.activeSessionId === oldId ? newId : s.activeSessionId,
    })),
  updateSession: (id, patch) =>
    set((s) => ({
      sessions: s.sessions.map((r) => (r.sessionId === id ? { ...r, ...patch } : r)),
    })),
  setStatus: (id, status) =>
    set((s) => ({
      sessions: s.sessions.map((r) => (r.sessionId === id ? { ...r, status } : r)),
    })),
  setActive: (id) => set({ activeSessionId: id }),
}));

/** Kind of a record; a record without one counts as a terminal. */
export function kindOf(record: SessionRecord): SessionKind {
  return record.kind ?? "terminal";
}

export function isErrorSessionId(id: string): boolean {
  return id.startsWith("agent-error-") || id.startsWith("command-error-");
}

export function findSession(id: string): SessionRecord | undefined {
  return useSessionStore.getState().sessions.find((r) => r.sessionId === id);
}

/** The last record of the given kind started for an agent or command record. */
export function currentSessionFor(
  sessions: SessionRecord[],
  kind: "agent" | "command",
  entityId: string,
): SessionRecord | undefined {
  for (let i = sessions.length - 1; i >= 0; i--) {
    const r = sessions[i];
    if (r.kind === kind && r.entityId === entityId) return r;
  }
  return undefined;
}

/** Per project, the last failed terminal start or restart, shown beside its terminal controls. */
export interface SessionNoticeState {
  terminalErrors: Record<string, string>;
  setTerminalError: (projectId: string, text: string | null) => void;
}

export const useSessionNoticeStore = create<SessionNoticeState>()((set) => ({
  terminalErrors: {},
  setTerminalError: (projectId, text) =>
    set((s) => {
      const terminalErrors = { ...s.terminalErrors };
      if (text === null) delete terminalErrors[projectId];
      else terminalErrors[projectId] = text;
      return { terminalErrors };
    }),
}));
