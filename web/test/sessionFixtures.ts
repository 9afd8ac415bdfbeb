// Shared fixtures of the sessions unit tests: a fake command client, records, store resets
// and a fake event hub standing in for the desktop bridge's subscriptions.
import { vi } from "vitest";
import type { Agent, Command, Project } from "../src/api";
import { project } from "./fakeBridge";
import { useProjectStore } from "../src/stores/projectStore";
import { useViewStore } from "../src/stores/viewStore";
import { useSessionNoticeStore, useSessionStore } from "../src/sessions/sessionStore";

export { project };

/**
 * The command client as the sessions tests see it: every function a mock to be given answers,
 * except errorText, which stays the real one so error texts read as the page shows them.
 */
export function fakeClient(actual: Record<string, unknown>): Record<string, unknown> {
  const mocked: Record<string, unknown> = { ...actual };
  for (const [key, value] of Object.entries(actual)) {
    if (typeof value === "function" && key !== "errorText") mocked[key] = vi.fn();
  }
  return mocked;
}

export function agent(over: Partial<Agent> = {}): Agent {
  return {
    id: "a1",
    projectId: "p1",
    name: "Codex",
    executable: "codex",
    args: [],
    envVars: {},
    workingDir: null,
    autoRestart: false,
    shell: null,
    sortOrder: 0,
    createdAt: "2026-01-01 00:00:00",
    ...over,
  };
}

export function command(over: Partial<Command> = {}): Command {
  return {
    id: "c1",
    projectId: "p1",
    name: "Dev server",
    command: "  npm run dev ",
    description: null,
    workingDir: null,
    category: "general",
    color: "#4c8cf5",
    isGlobal: false,
    autoRestart: false,
    shell: null,
    sortOrder: 0,
    createdAt: "2026-01-01 00:00:00",
    ...over,
  };
}

/** Empty stores with `active` the only project, and no keys caught for a terminal being started. */
export function resetStores(active: Project | null = project()): void {
  useProjectStore.setState({ projects: active ? [active] : [], activeProjectId: active?.id ?? null });
  useViewStore.setState({ mainView: "welcome", integratedTerminalOpen: false });
  useSessionStore.setState({ sessions: [], activeSessionId: null });
  useSessionNoticeStore.setState({ terminalErrors: {} });
  // A click elsewhere ends any catching of keys that a test's new terminal began.
  window.dispatchEvent(new Event("pointerdown"));
}

/** Records subscriptions by event name and lets a test emit to them. */
export class EventHub {
  readonly handlers = new Map<string, Set<(payload: unknown) => void>>();

  listen(name: string, handler: (payload: unknown) => void): Promise<() => void> {
    let set = this.handlers.get(name);
    if (!set) this.handlers.set(name, (set = new Set()));
    set.add(handler);
    return Promise.resolve(() => set.delete(handler));
  }

  emit(name: string, payload: unknown): void {
    for (const handler of [...(this.handlers.get(name) ?? [])]) handler(payload);
  }

  count(name: string): number {
    return this.handlers.get(name)?.size ?? 0;
  }
}

/** Lets pending promise callbacks run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

export function quietConsole(): void {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
}
