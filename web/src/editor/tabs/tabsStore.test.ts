import { beforeEach, describe, expect, it } from "vitest";
import { shownTab, stepTab, tabAtPosition, useTabsStore, type EditorTab } from "./tabsStore";

const store = () => useTabsStore.getState();
const paths = () => store().openTabs.map((t) => t.filePath);
const active = () => store().openTabs.find((t) => t.id === store().activeTabId)?.filePath ?? null;

function open(...list: [string, string][]) {
  for (const [project, path] of list) store().openFile(project, path);
}

describe("the tabs store", () => {
  beforeEach(() => useTabsStore.setState({ openTabs: [], activeTabId: null, lastShown: {} }));

  it("keeps one tab per project and path and makes it active again", () => {
    open(["p", "/p/a"], ["p", "/p/b"], ["q", "/p/a"], ["p", "/p/a"]);
    expect(store().openTabs.map((t) => t.id)).toEqual(["p:/p/a", "p:/p/b", "q:/p/a"]);
    expect(store().activeTabId).toBe("p:/p/a");
  });

  it.each([
    ["the middle one", "p:/p/b", "/p/c"],
    ["the last one", "p:/p/c", "/p/b"],
  ])("closing %s while active activates the next in its place, else the one before", (_n, id, expected) => {
    open(["p", "/p/a"], ["p", "/p/b"], ["p", "/p/c"]);
    store().setActive(id);
    store().closeTab(id);
    expect(active()).toBe(expected);
  });

  it("moves tabs under a renamed folder, keeping dirty marks and the active tab", () => {
    open(["p", "/p/dir/a"], ["p", "/p/dir/sub/b"], ["p", "/p/dirx"]);
    store().markDirty("p:/p/dir/a", true);
    store().setActive("p:/p/dir/sub/b");
    store().renameTabPath("/p/dir", "/p/new");
    expect(store().openTabs.map((t) => [t.id, t.isDirty])).toEqual([
      ["p:/p/new/a", true],
      ["p:/p/new/sub/b", false],
      ["p:/p/dirx", false],
    ]);
    expect(store().activeTabId).toBe("p:/p/new/sub/b");
  });

  it("closes the tabs under a deleted folder and activates the last one left", () => {
    open(["p", "/p/keep1"], ["p", "/p/dir/a"], ["q", "/q/keep2"], ["p", "/p/dir/b"]);
    store().closeTabsUnderPath("/p/dir");
    expect(paths()).toEqual(["/p/keep1", "/q/keep2"]);
    expect(active()).toBe("/q/keep2");
  });
});

describe("the tab a project shows", () => {
  beforeEach(() => useTabsStore.setState({ openTabs: [], activeTabId: null, lastShown: {} }));
  const shownIn = (project: string) => shownTab(store().openTabs, store().activeTabId, project, store().lastShown)?.filePath;

  it.each([
    ["is the one it showed last, after another project's tab was active", [], "/p/b"],
    ["is its first once that one is closed", [() => store().closeTab("p:/p/b")], "/p/a"],
    ["follows a rename of that one", [() => store().renameTabPath("/p/b", "/p/renamed")], "/p/renamed"],
    ["is its first once that one's folder is deleted", [() => store().closeTabsUnderPath("/p/b")], "/p/a"],
  ] as [string, (() => void)[], string][])("%s", (_name, steps, expected) => {
    open(["p", "/p/a"], ["p", "/p/b"], ["p", "/p/c"]);
    store().setActive("p:/p/b");
    open(["q", "/q/x"]);
    for (const step of steps) step();
    expect(shownIn("p")).toBe(expected);
    expect(shownIn("q")).toBe("/q/x");
  });
});

describe("choosing tabs", () => {
  const tabs: EditorTab[] = ["a", "b", "c"].map((n) => ({ id: n, projectId: "p", filePath: n, isDirty: false }));

  it.each([
    [1, "a"],
    [3, "c"],
    [5, "c"],
    [9, "c"],
  ])("position %i picks %s", (n, expected) => expect(tabAtPosition(tabs, n)?.id).toBe(expected));

  it.each([
    ["c", 1, "a"],
    ["a", -1, "c"],
    ["b", 1, "c"],
    [null, 1, "b"],
  ] as const)("from %s a step of %i picks %s", (from, step, expected) => expect(stepTab(tabs, from, step)?.id).toBe(expected));

  it("shows the active tab of the project, else the project's first tab", () => {
    const mixed = [...tabs, { id: "q1", projectId: "q", filePath: "x", isDirty: false }];
    expect(shownTab(mixed, "b", "p")?.id).toBe("b");
    expect(shownTab(mixed, "q1", "p")?.id).toBe("a");
    expect(shownTab(mixed, "a", "none")).toBeNull();
  });
});
