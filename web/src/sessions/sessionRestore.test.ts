import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../api", async (importOriginal) => (await import("../../test/sessionFixtures")).fakeClient(await importOriginal()));

import * as api from "../api";
import type { HeldSession } from "../api";
import { useProjectStore } from "../stores/projectStore";
import { useViewStore } from "../stores/viewStore";
import { KEPT_SESSIONS_KEY, restoredRecords, restoreSessions } from "./sessionRestore";
import { useSessionStore, type SessionRecord } from "./sessionStore";
import { resetStores } from "../../test/sessionFixtures";

const client = vi.mocked(api);

const held = (sessionId: string, over: Partial<HeldSession> = {}): HeldSession => ({
  sessionId,
  projectId: "p1",
  kind: "terminal",
  program: "/bin/bash",
  running: true,
  ...over,
});
const record = (sessionId: string, over: Partial<SessionRecord> = {}): SessionRecord => ({
  sessionId,
  projectId: "p1",
  label: `kept ${sessionId}`,
  shell: "default",
  status: "running",
  ...over,
});

describe("restoredRecords", () => {
  it.each([
    ["nothing held drops every kept record", [], [record("a")], []],
    [
      "a kept record comes back in its order with the core's state",
      [held("b"), held("a", { running: false })],
      [record("a", { kind: "agent", entityId: "x", autoRestart: true }), record("b")],
      [record("a", { kind: "agent", entityId: "x", autoRestart: true, status: "stopped" }), record("b")],
    ],
    [
      "a held session nothing was kept for is made from what the core knows, numbered after the kept ones",
      [held("a"), held("n"), held("c", { kind: "command", program: "/usr/bin/make" }), held("x", { projectId: null })],
      [record("a")],
      [
        record("a"),
        { sessionId: "n", projectId: "p1", label: "bash \u2014 2", shell: "/bin/bash", status: "running", kind: "terminal" },
        { sessionId: "c", projectId: "p1", label: "make", shell: "default", status: "running", kind: "command" },
      ],
    ],
  ] as [string, HeldSession[], SessionRecord[], SessionRecord[]][])("%s", (_name, list, kept, expected) => {
    expect(restoredRecords(list, kept)).toEqual(expected);
  });
});

describe("restoreSessions", () => {
  beforeEach(() => {
    resetStores(null);
    window.sessionStorage.clear();
  });

  it("brings back what a previous load kept and keeps what changes from then on", async () => {
    window.sessionStorage.setItem(
      KEPT_SESSIONS_KEY,
      JSON.stringify({ sessions: [record("a"), record("gone")], activeSessionId: "a", activeProjectId: "p1" }),
    );
    client.listSessions.mockResolvedValue([held("a")]);
    await restoreSessions(window.sessionStorage);
    expect(useSessionStore.getState().sessions).toEqual([record("a")]);
    expect(useSessionStore.getState().activeSessionId).toBe("a");
    expect(useProjectStore.getState().activeProjectId).toBe("p1");
    expect(useViewStore.getState().mainView).toBe("terminal");

    useSessionStore.getState().setStatus("a", "stopped");
    const kept = JSON.parse(window.sessionStorage.getItem(KEPT_SESSIONS_KEY)!);
    expect(kept.sessions).toEqual([record("a", { status: "stopped" })]);
  });

  it("changes nothing on a first load", async () => {
    client.listSessions.mockResolvedValue([]);
    await restoreSessions(window.sessionStorage);
    expect(useSessionStore.getState().sessions).toEqual([]);
    expect(useProjectStore.getState().activeProjectId).toBeNull();
    expect(useViewStore.getState().mainView).toBe("welcome");
  });
});
