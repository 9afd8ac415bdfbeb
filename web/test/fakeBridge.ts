// A stand-in for the desktop bridge in unit tests: records every call and answers from
// per-command handlers.

import type { BridgeEvent } from "../src/api/bridge";
import type { Project } from "../src/api";

export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  answers: Map<string, (args: Record<string, unknown>) => unknown>;
  emit: (event: string, payload: unknown) => void;
  namesCalled: () => string[];
  listenerCount: (event: string) => number;
}

export function installFakeBridge(): FakeBridge {
  const listeners = new Map<string, Set<(e: BridgeEvent) => void>>();
  const fake: FakeBridge = {
    calls: [],
    answers: new Map(),
    emit: (event, payload) => listeners.get(event)?.forEach((h) => h({ event, payload })),
    namesCalled: () => fake.calls.map((c) => c.cmd),
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };
  window.__VANTOREL__ = {
    invoke: async (cmd, args) => {
      fake.calls.push({ cmd, args });
      const answer = fake.answers.get(cmd);
      return answer ? answer(args) : null;
    },
    listen: async (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
  };
  return fake;
}

export function project(id = "p1", fields: Partial<Project> = {}): Project {
  return {
    id,
    name: `Project ${id}`,
    path: `/work/${id}`,
    color: "#4c8cf5",
    badge: id.toUpperCase(),
    sortOrder: null,
    editorEngine: "builtin",
    lastOpened: null,
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
    ...fields,
  };
}
