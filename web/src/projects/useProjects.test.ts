import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, project, type FakeBridge } from "../../test/fakeBridge";
import { useProjectStore } from "../stores/projectStore";
import * as projects from "./useProjects";

let bridge: FakeBridge;
const ids = () => useProjectStore.getState().projects.map((p) => p.id);

beforeEach(() => {
  bridge = installFakeBridge();
  useProjectStore.setState({ projects: ["a", "b", "c"].map((id) => project(id)), activeProjectId: null });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  delete window.__VANTOREL__;
});

describe("the projects operations", () => {
  it("loads the list into the store, and keeps the old list when loading fails", async () => {
    bridge.answers.set("get_projects", () => [project("z")]);
    await projects.loadProjects();
    expect(ids()).toEqual(["z"]);
    bridge.answers.set("get_projects", () => Promise.reject("database is locked"));
    await projects.loadProjects();
    expect(ids()).toEqual(["z"]);
    expect(console.error).toHaveBeenCalled();
  });

  it("selects at once and then records the project as opened, keeping the selection when that fails", async () => {
    bridge.answers.set("set_last_opened", () => Promise.reject("boom"));
    projects.activateProject("b");
    expect(useProjectStore.getState().activeProjectId).toBe("b");
    await vi.waitFor(() => expect(console.error).toHaveBeenCalled());
    expect(bridge.calls).toEqual([{ cmd: "set_last_opened", args: { id: "b" } }]);
    expect(useProjectStore.getState().activeProjectId).toBe("b");
  });

  it("applies a new order before the core answers and sends the full list", async () => {
    let finish: (v: null) => void = () => {};
    bridge.answers.set("reorder_projects", () => new Promise((resolve) => (finish = resolve)));
    const done = projects.reorderProjects(["c", "a", "b"]);
    expect(ids()).toEqual(["c", "a", "b"]);
    finish(null);
    await done;
    expect(bridge.calls).toEqual([{ cmd: "reorder_projects", args: { projectIds: ["c", "a", "b"] } }]);
  });

  it("puts the previous order back when reordering fails and passes the failure on", async () => {
    bridge.answers.set("reorder_projects", () => Promise.reject("disk I/O error"));
    await expect(projects.reorderProjects(["c", "b", "a"])).rejects.toBe("disk I/O error");
    expect(ids()).toEqual(["a", "b", "c"]);
  });

  it.each([
    ["create", () => projects.createProject({ name: "n", path: "/p", badge: "N", color: "#fff" }), "create_project"],
    ["update", () => projects.updateProject({ id: "a", name: "n" }), "update_project"],
    ["delete", () => projects.deleteProject("a"), "delete_project"],
  ])("leaves the store unchanged when %s fails", async (_name, run, cmd) => {
    bridge.answers.set(cmd, () => Promise.reject("UNIQUE constraint failed: projects.path"));
    await expect(run()).rejects.toBe("UNIQUE constraint failed: projects.path");
    expect(useProjectStore.getState().projects).toEqual(["a", "b", "c"].map((id) => project(id)));
  });

  it("appends a created project, merges an updated one and drops a deleted one", async () => {
    bridge.answers.set("create_project", (args) => project("d", args));
    bridge.answers.set("update_project", () => project("a", { name: "Renamed" }));
    await projects.createProject({ name: "New", path: "/new", badge: "NEW", color: "#22c55e" });
    await projects.updateProject({ id: "a", name: "Renamed" });
    await projects.deleteProject("b");
    expect(useProjectStore.getState().projects.map((p) => [p.id, p.name])).toEqual([
      ["a", "Renamed"],
      ["c", "Project c"],
      ["d", "New"],
    ]);
  });
});
