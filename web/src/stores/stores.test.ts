import { beforeEach, describe, expect, it } from "vitest";
import { project } from "../../test/fakeBridge";
import { useProjectStore } from "./projectStore";
import { useViewStore } from "./viewStore";

const ids = () => useProjectStore.getState().projects.map((p) => p.id);

describe("the project store", () => {
  beforeEach(() => {
    useProjectStore.setState({ projects: ["a", "b", "c"].map((id) => project(id)), activeProjectId: null });
  });

  it.each([
    ["a full new order", ["c", "a", "b"], ["c", "a", "b"]],
    ["a partial order, unnamed ones kept after it in their order", ["c"], ["c", "a", "b"]],
    ["ids that are not in the store, which are skipped", ["x", "b", "y"], ["b", "a", "c"]],
    ["a repeated id, taken once", ["b", "b", "a"], ["b", "a", "c"]],
    ["an empty list, which keeps the order", [], ["a", "b", "c"]],
  ])("reorders with %s", (_name, order, expected) => {
    useProjectStore.getState().reorderProjects(order);
    expect(ids()).toEqual(expected);
  });

  it("appends an added project at the end", () => {
    useProjectStore.getState().addProject(project("d"));
    expect(ids()).toEqual(["a", "b", "c", "d"]);
  });

  it("merges an update into that record only", () => {
    useProjectStore.getState().updateProject("b", { name: "Renamed", color: "#ef4444" });
    const [a, b] = useProjectStore.getState().projects;
    expect(b).toMatchObject({ id: "b", name: "Renamed", color: "#ef4444", path: "/work/b" });
    expect(a).toEqual(project("a"));
  });

  it("clears the selection when the selected project is removed", () => {
    useProjectStore.getState().setActiveProject("b");
    useProjectStore.getState().removeProject("b");
    expect(ids()).toEqual(["a", "c"]);
    expect(useProjectStore.getState().activeProjectId).toBeNull();
  });

  it("keeps the selection when another project is removed", () => {
    useProjectStore.getState().setActiveProject("b");
    useProjectStore.getState().removeProject("a");
    expect(useProjectStore.getState().activeProjectId).toBe("b");
  });
});

describe("the view store", () => {
  beforeEach(() => {
    useViewStore.setState({ nativeOverlayTransientBlocked: false, nativeOverlayBlockers: {}, nativeOverlayBlocked: false });
  });

  it("starts on the welcome view with the explorer open and the integrated terminal closed", () => {
    const s = useViewStore.getInitialState();
    expect([s.mainView, s.editorExplorerOpen, s.integratedTerminalOpen, s.nativeOverlayBlocked]).toEqual([
      "welcome",
      true,
      false,
      false,
    ]);
  });

  it("is blocked while any named block or the transient block is on", () => {
    const s = () => useViewStore.getState();
    s().setNativeOverlayBlocker("project-modal", true);
    s().setNativeOverlayBlocker("update-modal", true);
    s().setNativeOverlayBlocker("project-modal", false);
    expect(s().nativeOverlayBlocked).toBe(true);
    expect(Object.keys(s().nativeOverlayBlockers)).toEqual(["update-modal"]);
    s().setNativeOverlayBlocker("update-modal", false);
    expect(s().nativeOverlayBlocked).toBe(false);
    s().setNativeOverlayBlocked(true);
    s().setNativeOverlayBlocker("sidebar-modal", true);
    s().setNativeOverlayBlocked(false);
    expect(s().nativeOverlayBlocked).toBe(true);
    s().setNativeOverlayBlocker("sidebar-modal", false);
    expect(s().nativeOverlayBlocked).toBe(false);
  });
});
