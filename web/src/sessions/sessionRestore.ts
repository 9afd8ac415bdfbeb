// The page can be loaded again while the program runs (WebKit restarts a web
// process that died). The sessions the core still holds then come back: the
// page keeps its records for the life of the tab (sessionStorage, which a new
// web process of the same view still sees), asks the core which sessions it
// holds, and shows each again; the terminal views replay their output from the
// core's buffers. A first load finds nothing kept and nothing held.
import * as api from "../api";
import type { HeldSession } from "../api";
import { useProjectStore } from "../stores/projectStore";
import { useViewStore } from "../stores/viewStore";
import { shellDisplayName } from "./sessionOps";
import { isErrorSessionId, useSessionStore, type SessionRecord } from "./sessionStore";

export const KEPT_SESSIONS_KEY = "vantorel.sessions";

interface Kept {
  sessions: SessionRecord[];
  activeSessionId: string | null;
  activeProjectId: string | null;
}

function readKept(storage: Storage): Kept {
  try {
    const kept = JSON.parse(storage.getItem(KEPT_SESSIONS_KEY) ?? "null");
    if (kept && Array.isArray(kept.sessions)) return kept as Kept;
  } catch {
    // unreadable: nothing kept
  }
  return { sessions: [], activeSessionId: null, activeProjectId: null };
}

function keep(storage: Storage): void {
  const { sessions, activeSessionId } = useSessionStore.getState();
  const kept: Kept = {
    sessions: sessions.filter((r) => !isErrorSessionId(r.sessionId)),
    activeSessionId,
    activeProjectId: useProjectStore.getState().activeProjectId,
  };
  try {
    storage.setItem(KEPT_SESSIONS_KEY, JSON.stringify(kept));
  } catch {
    // storage full or refused: a later load then shows only what the core tells
  }
}

/** The record for a held session: the kept one when there is one, else one made from what the core knows. */
export function restoredRecords(held: HeldSession[], kept: SessionRecord[]): SessionRecord[] {
  const heldById = new Map(held.map((h) => [h.sessionId, h]));
  const out: SessionRecord[] = [];
  const status = (h: HeldSession) => (h.running ? "running" : "stopped") as SessionRecord["status"];
  for (const record of kept) {
    const h = heldById.get(record.sessionId);
    if (!h) continue;
    heldById.delete(record.sessionId);
    out.push({ ...record, status: status(h) });
  }
  const numbers = new Map<string, number>();
  for (const r of out) numbers.set(r.projectId, (numbers.get(r.projectId) ?? 0) + 1);
  for (const h of heldById.values()) {
    if (h.projectId === null) continue;
    const n = (numbers.get(h.projectId) ?? 0) + 1;
    numbers.set(h.projectId, n);
    const name = shellDisplayName(h.program);
    out.push({
      sessionId: h.sessionId,
      projectId: h.projectId,
      label: h.kind === "terminal" ? `${name} \u2014 ${n}` : name,
      shell: h.kind === "terminal" ? h.program : "default",
      status: status(h),
      kind: h.kind,
    });
  }
  return out;
}

/**
 * Reads what an earlier load kept, keeps the page's records from now on, and brings back
 * the held sessions; answers the ids of those it brought back.
 */
export async function restoreSessions(storage: Storage = window.sessionStorage): Promise<string[]> {
  const kept = readKept(storage);
  useSessionStore.subscribe(() => keep(storage));
  useProjectStore.subscribe(() => keep(storage));
  let held: HeldSession[];
  try {
    held = await api.listSessions();
  } catch (error) {
    console.error("list sessions failed:", error);
    return [];
  }
  const records = restoredRecords(held, kept.sessions);
  if (records.length === 0) return [];
  const store = useSessionStore.getState();
  const known = new Set(store.sessions.map((r) => r.sessionId));
  const fresh = records.filter((r) => !known.has(r.sessionId));
  const active = fresh.some((r) => r.sessionId === kept.activeSessionId) ? kept.activeSessionId : fresh[0]?.sessionId;
  useSessionStore.setState((s) => ({
    sessions: [...fresh, ...s.sessions],
    activeSessionId: s.activeSessionId ?? active ?? null,
  }));
  const projects = useProjectStore.getState();
  if (!projects.activeProjectId) {
    const keptProject = records.some((r) => r.projectId === kept.activeProjectId) ? kept.activeProjectId : null;
    projects.setActiveProject(keptProject ?? records[0].projectId);
    useViewStore.getState().setMainView("terminal");
  }
  return fresh.map((r) => r.sessionId);
}
