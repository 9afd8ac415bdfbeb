import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Project } from "../api";
import { useProjectStore } from "../stores/projectStore";
import { installFakeBridge, project, type FakeBridge } from "../../test/fakeBridge";
import { ProjectRail } from "./ProjectRail";

let bridge: FakeBridge;
const ITEM_HEIGHT = 30;
const ITEM_STEP = 34;

async function renderRail(projects: Project[], onAddProject = vi.fn()) {
  useProjectStore.setState({ projects, activeProjectId: null });
  bridge.answers.set("get_projects", () => projects);
  const view = render(<ProjectRail onAddProject={onAddProject} />);
  await act(async () => {});
  // Lay the items out one below the other (the test DOM has no layout of its own).
  const items = () => Array.from(document.querySelectorAll<HTMLElement>("[data-project-rail-item]"));
  for (const el of items()) {
    el.getBoundingClientRect = () => {
      const i = items().indexOf(el);
      return { top: i * ITEM_STEP, height: ITEM_HEIGHT, left: 0, right: 30, bottom: i * ITEM_STEP + ITEM_HEIGHT, width: 30, x: 0, y: i * ITEM_STEP, toJSON: () => ({}) };
    };
  }
  return { view, items, onAddProject };
}

const middle = (index: number) => index * ITEM_STEP + ITEM_HEIGHT / 2;

function press(el: HTMLElement, x: number, y: number, button = 0) {
  fireEvent.pointerDown(el, { pointerId: 1, button, clientX: x, clientY: y });
}
function move(el: HTMLElement, x: number, y: number) {
  fireEvent.pointerMove(el, { pointerId: 1, clientX: x, clientY: y });
}
async function release(el: HTMLElement, x: number, y: number, button = 0) {
  await act(async () => {
    fireEvent.pointerUp(el, { pointerId: 1, button, clientX: x, clientY: y });
    fireEvent.click(el.querySelector("button")!);
  });
}

const reorders = () => bridge.calls.filter((c) => c.cmd === "reorder_projects").map((c) => c.args.projectIds);
const railOrder = () => useProjectStore.getState().projects.map((p) => p.id);

beforeEach(() => {
  bridge = installFakeBridge();
});

afterEach(() => {
  cleanup();
  delete window.__VANTOREL__;
});

describe("the project rail", () => {
  it("shows only the add button without projects and loads the list when first shown", async () => {
    await renderRail([]);
    expect(document.querySelectorAll("[data-project-rail-item]")).toHaveLength(0);
    expect(screen.getByRole("button", { name: "Add Project" })).toBeTruthy();
    expect(bridge.namesCalled()).toEqual(["get_projects"]);
  });

  it("shows the first three characters of a four-character badge", async () => {
    await renderRail([project("a", { badge: "ABCD" })]);
    expect(screen.getByRole("button", { name: "Project a" }).textContent).toBe("ABC");
  });

  it("selects a single project on press and release and records it as opened", async () => {
    const { items } = await renderRail([project("a")]);
    press(items()[0], 5, 5);
    move(items()[0], 5, 20);
    await release(items()[0], 5, 20);
    expect(useProjectStore.getState().activeProjectId).toBe("a");
    expect(bridge.calls.filter((c) => c.cmd === "set_last_opened")).toEqual([
      { cmd: "set_last_opened", args: { id: "a" } },
    ]);
  });

  it.each([
    ["3 pixels selects the project", 3, "a", []],
    ["4 pixels starts a drag and selects nothing", 4, null, []],
  ])("a press that moves %s", async (_n, distance, selected, sent) => {
    const { items } = await renderRail(["a", "b", "c"].map((id) => project(id)));
    const el = items()[0];
    press(el, 5, middle(0));
    move(el, 5, middle(0) + distance);
    await release(el, 5, middle(0) + distance);
    expect(useProjectStore.getState().activeProjectId).toBe(selected);
    expect(reorders()).toEqual(sent);
  });

  it.each([
    ["the first below the last", 0, ITEM_STEP * 3, ["b", "c", "a"]],
    ["the last above the first", 2, 0, ["c", "a", "b"]],
  ])("dragging %s sends the new order", async (_n, from, toY, expected) => {
    const { items } = await renderRail(["a", "b", "c"].map((id) => project(id)));
    const el = items()[from];
    press(el, 5, middle(from));
    move(el, 5, toY);
    expect(document.querySelector("[data-drop-marker]")).not.toBeNull();
    await release(el, 5, toY);
    expect(reorders()).toEqual([expected]);
    expect(railOrder()).toEqual(expected);
    expect(useProjectStore.getState().activeProjectId).toBeNull();
  });

  it.each([
    ["just below the first", middle(0) + 1],
    ["just above the third", middle(2) - 1],
  ])("dragging the second %s moves nothing and shows no marker", async (_n, toY) => {
    const { items } = await renderRail(["a", "b", "c"].map((id) => project(id)));
    const el = items()[1];
    press(el, 5, middle(1));
    move(el, 5, middle(1) + 8);
    move(el, 5, toY);
    expect(document.querySelector("[data-drop-marker]")).toBeNull();
    await release(el, 5, toY);
    expect(reorders()).toEqual([]);
  });

  it("puts the previous order back when the core refuses the new one", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answers.set("reorder_projects", () => Promise.reject("database is locked"));
    const { items } = await renderRail(["a", "b", "c"].map((id) => project(id)));
    press(items()[0], 5, middle(0));
    move(items()[0], 5, ITEM_STEP * 3);
    await release(items()[0], 5, ITEM_STEP * 3);
    expect(railOrder()).toEqual(["a", "b", "c"]);
    vi.restoreAllMocks();
  });

  it("opens the one-entry menu on a right click on an item without selecting it", async () => {
    bridge.answers.set("plugin:menu|popup", () => "0");
    const { items, onAddProject } = await renderRail(["a", "b"].map((id) => project(id)));
    press(items()[1], 5, middle(1), 2);
    await act(async () => {
      fireEvent.contextMenu(items()[1], { clientX: 5, clientY: middle(1) });
    });
    const popup = bridge.calls.find((c) => c.cmd === "plugin:menu|popup")!;
    expect(popup.args.items).toEqual([{ kind: "item", id: "0", text: "Add Project", enabled: true }]);
    expect(onAddProject).toHaveBeenCalledOnce();
    expect(useProjectStore.getState().activeProjectId).toBeNull();
  });

  it("selects an item activated by keyboard through its click", async () => {
    await renderRail(["a", "b"].map((id) => project(id)));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Project b" })));
    expect(useProjectStore.getState().activeProjectId).toBe("b");
  });
});
