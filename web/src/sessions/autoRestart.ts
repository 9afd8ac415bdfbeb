// Acts on the end of every stored session (the session feeds mark it stopped):
// agents and saved commands started with "Auto-restart on exit" start again
// after a short pause under a new session id in the same place of the list.
// An agent or command has at most one automatic restart pending; every start,
// stop or deletion by the user takes over from it, so a restart decided before
// never adds a copy of its own. A pending restart is there for the sidebar to see:
// the row of a program that exits at once stays stoppable between its runs.
import { useEffect } from "react";
import { create } from "zustand";
import * as api from "../api";
import { useProjectStore } from "../stores/projectStore";
import { sessionFeeds, type SessionFeeds } from "./sessionFeed";
import { findSession, useSessionStore, type SessionRecord } from "./sessionStore";

/** Pause between an exit and the automatic restart. */
export const AUTO_RESTART_DELAY_MS = 500;

type EntityKind = "agent" | "command";

/** Bumped by every operation of the user on an agent or command. */
const generations = new Map<string, number>();

/** An automatic restart under way: waiting out its pause (`timer` set), then starting. */
interface PendingRestart {
  key: string;
  timer: ReturnType<typeof setTimeout> | null;
}
/** The automatic restart under way, per agent or command. */
const pendingRestarts = new Map<string, PendingRestart>();

/** The agents and commands with an automatic restart under way, for the views to follow. */
export const usePendingRestartStore = create<{ pending: ReadonlySet<string> }>()(() => ({ pending: new Set() }));

const entityKey = (kind: EntityKind, entityId: string) => `${kind}:${entityId}`;
const generationOf = (key: string) => generations.get(key) ?? 0;

/** Whether an automatic restart of the agent or command is under way, in a set of `usePendingRestartStore`. */
export function restartPending(pending: ReadonlySet<string>, kind: EntityKind, entityId: string): boolean {
  return pending.has(entityKey(kind, entityId));
}

function publishPending(): void {
  usePendingRestartStore.setState({ pending: new Set(pendingRestarts.keys()) });
}

/** Ends the restart if it is still the one under way for its record. */
function endPending(restart: PendingRestart): void {
  if (pendingRestarts.get(restart.key) !== restart) return;
  if (restart.timer !== null) clearTimeout(restart.timer);
  pendingRestarts.delete(restart.key);
  publishPending();
}

function cancelPending(key: string): void {
  const restart = pendingRestarts.get(key);
  if (restart) endPending(restart);
}

/**
 * A start, restart, stop or deletion of an agent or command by the user: cancels
 * its pending automatic restart, and every start still under way for it (automatic
 * or not) ends the copy it gets. Answers whether this operation is still the
 * newest one, for its own start to check when it answers.
 */
export function takeOverSessions(kind: EntityKind, entityId: string): () => boolean {
  const key = entityKey(kind, entityId);
  const generation = generationOf(key) + 1;
  generations.set(key, generation);
  cancelPending(key);
  return () => generationOf(key) === generation;
}

/** Ends a session that was started for nobody: the user moved on while it started. */
export async function endUnwantedCopy(kind: EntityKind, sessionId: string): Promise<void> {
  try {
    await (kind === "agent" ? api.killAgent(sessionId) : api.stopCommand(sessionId));
  } catch (error) {
    console.error(`${kind} stop failed:`, error);
  }
}

/** Keeps every session's feed and runs the automatic-restart watcher for as long as the page lives. */
export function useAutoRestart(): void {
  useEffect(() => {
    const stopFeeds = sessionFeeds.start();
    const watcher = new AutoRestartWatcher(sessionFeeds);
    return () => {
      watcher.dispose();
      stopFeeds();
    };
  }, []);
}

/** Acts on the end of every session the feeds follow (they have marked it stopped). */
export class AutoRestartWatcher {
  /** The restarts under way that this watcher began. */
  private readonly scheduled = new Set<PendingRestart>();
  private disposed = false;
  private readonly stopWatching: () => void;

  constructor(feeds: SessionFeeds) {
    this.stopWatching = feeds.onEnd((id) => this.onExit(id));
  }

  dispose(): void {
    this.disposed = true;
    this.stopWatching();
    for (const restart of this.scheduled) endPending(restart);
    this.scheduled.clear();
  }

  private onExit(id: string): void {
    if (this.disposed) return;
    const record = findSession(id);
    if (!record) return;
    if (!record.autoRestart || !record.entityId || record.error) return;
    if (record.kind !== "agent" && record.kind !== "command") return;
    const kind = record.kind;
    const key = entityKey(kind, record.entityId);
    const generation = generationOf(key);
    // A later exit replaces an earlier restart still under way: one per record.
    cancelPending(key);
    const pending: PendingRestart = { key, timer: null };
    pending.timer = setTimeout(() => {
      pending.timer = null;
      // Under way until the new session is in place, the start failed or was not wanted.
      void this.restart(id, kind, () => generationOf(key) === generation).finally(() => {
        this.scheduled.delete(pending);
        endPending(pending);
      });
    }, AUTO_RESTART_DELAY_MS);
    pendingRestarts.set(key, pending);
    this.scheduled.add(pending);
    publishPending();
  }

  /** Still wanted: not taken over by the user, the record there with its flag on, its project open. */
  private wanted(id: string, isCurrent: () => boolean): SessionRecord | null {
    const record = findSession(id);
    if (this.disposed || !isCurrent() || !record || record.autoRestart !== true || !record.entityId) return null;
    const projectKept = useProjectStore.getState().projects.some((p) => p.id === record.projectId);
    return projectKept ? record : null;
  }

  private async restart(id: string, kind: EntityKind, isCurrent: () => boolean): Promise<void> {
    const record = this.wanted(id, isCurrent);
    if (!record?.entityId) return;
    try {
      const newId =
        kind === "agent" ? await api.spawnAgent(record.entityId) : await api.runCommand(record.entityId, {}, undefined);
      if (!this.wanted(id, isCurrent)) {
        // Stopped, deleted or started again while this one started: end the copy nobody can see.
        await endUnwantedCopy(kind, newId);
        return;
      }
      useSessionStore.getState().replaceSessionId(id, newId, { status: "running", error: undefined });
    } catch (error) {
      console.error("auto-restart failed for", id, error);
    }
  }
}
