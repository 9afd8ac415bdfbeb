import { beforeEach, describe, expect, it } from "vitest";
import { useSessionStore, type SessionRecord } from "./sessionStore";

const rec = (sessionId: string, projectId = "p1"): SessionRecord => ({
  sessionId,
  projectId,
  label: sessionId,
  shell: "default",
  status: "running",
  kind: "terminal",
});

const ids = () => useSessionStore.getState().sessions.map((r) => r.sessionId);
const active = () => useSessionStore.getState().activeSessionId;

describe("the session store", () => {
  beforeEach(() => useSessionStore.setState({ sessions: [], activeSessionId: null }));

  it("appends added records and makes the newest active", () => {
    useSessionStore.getState().addSession(rec("a"));
    useSessionStore.getState().addSession(rec("b"));
    expect(ids()).toEqual(["a", "b"]);
    expect(active()).toBe("b");
  });

  it.each([
    { removed: "b", activeBefore: "b", left: ["a", "c"], activeAfter: "c" },
    { removed: "c", activeBefore: "c", left: ["a", "b"], activeAfter: "b" },
    { removed: "a", activeBefore: "b", left: ["b", "c"], activeAfter: "b" },
  ])("removing $removed while $activeBefore is active leaves $activeAfter active", ({ removed, activeBefore, left, activeAfter }) => {
    useSessionStore.setState({ sessions: [rec("a"), rec("b", "p2"), rec("c", "p2")], activeSessionId: activeBefore });
    useSessionStore.getState().removeSession(removed);
    expect(ids()).toEqual(left);
    expect(active()).toBe(activeAfter);
  });

  it("has no active session once the last record is removed", () => {
    useSessionStore.setState({ sessions: [rec("a")], activeSessionId: "a" });
    useSessionStore.getState().removeSession("a");
    expect(active()).toBeNull();
  });

  it("replaces an id in place, applies the patch and moves the active mark only from the old id", () => {
    useSessionStore.setState({ sessions: [rec("a"), rec("b"), rec("c")], activeSessionId: "b" });
    useSessionStore.getState().replaceSessionId("b", "b2", { status: "stopped" });
    expect(ids()).toEqual(["a", "b2", "c"]);
    expect(active()).toBe("b2");
    expect(useSessionStore.getState().sessions[1]).toMatchObject({ status: "stopped", label: "b" });
    useSessionStore.getState().replaceSessionId("c", "c2");
    expect(active()).toBe("b2");
  });
});
