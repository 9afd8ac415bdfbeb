// Periodic CPU and memory figures of a set of sessions, and their texts.
import { useEffect, useState } from "react";
import * as api from "../api";
import type { SessionResourceUsage } from "../api";
import type { SessionRecord } from "./sessionStore";

/** How often the figures are refreshed. */
export const RESOURCE_POLL_INTERVAL_MS = 2500;

export type ResourceMap = Map<string, SessionResourceUsage>;

/** The sessions worth measuring: those whose program runs (an ended one uses nothing). */
export function runningSessionIds(records: SessionRecord[]): string[] {
  return records.filter((r) => r.status === "running" && !r.error).map((r) => r.sessionId);
}

/** Distinct, non-empty ids in sorted order: the poller restarts only when this changes. */
export function pollSet(ids: string[]): string[] {
  return [...new Set(ids.filter((id) => id.length > 0))].sort();
}

function sameFigures(a: ResourceMap, b: ResourceMap): boolean {
  if (a.size !== b.size) return false;
  for (const [id, u] of a) {
    const v = b.get(id);
    if (!v || v.cpuPercent !== u.cpuPercent || v.memoryMb !== u.memoryMb) return false;
  }
  return true;
}

/** Whether the page can be seen (a minimised window's page cannot), and its changes. */
export interface PageVisibility {
  hidden(): boolean;
  /** Calls `changed` on every change; returns the unsubscribe function. */
  watch(changed: () => void): () => void;
}

export const documentVisibility: PageVisibility = {
  hidden: () => typeof document !== "undefined" && document.visibilityState === "hidden",
  watch: (changed) => {
    if (typeof document === "undefined") return () => {};
    document.addEventListener("visibilitychange", changed);
    return () => document.removeEventListener("visibilitychange", changed);
  },
};

/**
 * Polls at once and then every `intervalMs`; returns the stop function. An answer
 * with the same figures as the last one is not passed on: the sidebar is not
 * drawn again for nothing every few seconds. With no ids the map is emptied once
 * and nothing runs after; while the page cannot be seen no timer runs either,
 * and the figures are measured again the moment it shows.
 */
export function startResourcePolling(
  ids: string[],
  intervalMs: number,
  onMap: (map: ResourceMap) => void,
  visibility: PageVisibility = documentVisibility,
): () => void {
  let stopped = false;
  let last: ResourceMap | null = null;
  const show = (map: ResourceMap) => {
    if (last && sameFigures(last, map)) return;
    last = map;
    onMap(map);
  };
  if (ids.length === 0) {
    show(new Map());
    return () => {
      stopped = true;
    };
  }
  const poll = async () => {
    try {
      const list = await api.getSessionResourceUsage(ids);
      if (!stopped) show(new Map(list.map((u) => [u.sessionId, u])));
    } catch (error) {
      if (!stopped) console.error("resource usage failed:", error);
    }
  };
  let timer: ReturnType<typeof setInterval> | null = null;
  const pause = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  const run = () => {
    pause();
    if (stopped || visibility.hidden()) return;
    void poll();
    timer = setInterval(() => void poll(), intervalMs);
  };
  run();
  const unwatch = visibility.watch(run);
  return () => {
    stopped = true;
    pause();
    unwatch();
  };
}

export function useResourceUsage(ids: string[], intervalMs: number): ResourceMap {
  const key = pollSet(ids).join("\n");
  const [map, setMap] = useState<ResourceMap>(() => new Map());
  useEffect(() => startResourcePolling(key ? key.split("\n") : [], intervalMs, setMap), [key, intervalMs]);
  return map;
}

export function formatResourceUsage(usage?: SessionResourceUsage | null): string {
  const cpu = usage?.cpuPercent ?? 0;
  const mem = usage?.memoryMb ?? 0;
  return `CPU ${cpu.toFixed(1)}%  MEM ${Math.round(mem)} MB`;
}

export function sumResourceUsage(ids: string[], map: ResourceMap): SessionResourceUsage {
  let cpuPercent = 0;
  let memoryMb = 0;
  for (const id of ids) {
    const usage = map.get(id);
    cpuPercent += usage?.cpuPercent ?? 0;
    memoryMb += usage?.memoryMb ?? 0;
  }
  return { sessionId: "project", cpuPercent, memoryMb };
}
