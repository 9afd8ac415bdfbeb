// Watches the exit of every stored session: marks it stopped and, for agents
// and saved commands started with "Auto-restart on exit", starts them again
// after a short pause under a new session id in the same place of the list.
import * as api from "../api";
import { findSession, isErrorSessionId, useSessionStore, type SessionRecord } from "./sessionStore";

/** Pause between an exit and the automatic restart. */
export const AUTO_RESTART_DELAY_MS = 500;

export class AutoRestartWatcher {
  private readonly subscriptions = new Map<string, () => void>();
  private readonly pending = new Set<string>();
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  private disposed = false;
  private readonly unsubscribeStore: () => void;

  constructor() {
    this.sync(useSessionStore.getState().sessions);
    this.unsubscribeStore = useSessionStore.subscribe((state, previous) => {
      if (state.sessions !== previous.sessions) this.sync(state.sessions);
    });
  }

  dispose(): void {
    this.disposed = true;
    this.unsubscribeStore();
    for (const unlisten of this.subscriptions.values()) unlisten();
    this.subscriptions.clear();
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
  }

  private sync(sessions: SessionRecord[]): void {
    if (this.disposed) return;
    const ids = new Set(sessions.map((r) => r.sessionId));
    for (const [id, unlisten] of this.subscriptions) {
      if (!ids.has(id)) {
        unlisten();
        this.subscriptions.delete(id);
      }
    }
    for (const id of ids) {
      if (this.subscriptions.has(id) || this.pending.has(id) || isErrorSessionId(id)) continue;
      this.subscribe(id);
    }
  }

  private subscribe(id: string): void {
    this.pending.add(id);
    api.onPtyExit(id, () => this.onExit(id)).then(
      (unlisten) => {
        this.pending.delete(id);
        if (this.disposed || !findSession(id)) unlisten();
        else this.subscriptions.set(id, unlisten);
      },
      (error) => {
        this.pending.delete(id);
        console.error("failed to register pty:exit listener for", id, error);
      },
    );
  }

  private onExit(id: string): void {
    if (this.disposed) return;
    const record = findSession(id);
    if (!record) return;
    useSessionStore.getState().setStatus(id, "stopped");
    if (!record.autoRestart || !record.entityId || record.error) return;
    if (record.kind !== "agent" && record.kind !== "command") return;
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      void this.restart(id);
    }, AUTO_RESTART_DELAY_MS);
    this.timers.add(timer);
  }

  private async restart(id: string): Promise<void> {
    if (this.disposed) return;
    const record = findSession(id);
    if (!record || record.autoRestart !== true || !record.entityId) return;
    try {
      const newId =
        record.kind === "agent"
          ? await api.spawnAgent(record.entityId)
          : await api.runCommand(record.entityId, {}, undefined);
      if (!findSession(id)) {
        // Stopped or deleted while starting: end the copy nobody can see.
        await (record.kind === "agent" ? api.killAgent(newId) : api.stopCommand(newId));
        return;
      }
      useSessionStore.getState().replaceSessionId(id, newId, { status: "running", error: undefined });
    } catch (error) {
      console.error("auto-restart failed for", id, error);
    }
  }
}
