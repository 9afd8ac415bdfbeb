import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useProjectStore } from "../stores/projectStore";
import { installFakeBridge, project, type FakeBridge } from "../../test/fakeBridge";
import { ProjectForm } from "./ProjectForm";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.answers.set("get_projects", () => useProjectStore.getState().projects);
  bridge.answers.set("create_project", (args) => project("new", args));
  bridge.answers.set("update_project", (args) => project(String(args.id), args));
  useProjectStore.setState({ projects: [project("a")], activeProjectId: null });
});

afterEach(() => {
  cleanup();
  delete window.__VANTOREL__;
});

const nameField = () => screen.getByPlaceholderText("My Project") as HTMLInputElement;
const badgeField = () => screen.getByPlaceholderText("Go, PRJ, API...") as HTMLInputElement;
const sentArgs = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

async function browseTo(folder: string | null) {
  bridge.answers.set("open_folder_dialog", () => folder);
  await act(async () => fireEvent.click(screen.getByText("Browse...")));
}

async function submit() {
  await act(async () => fireEvent.click(screen.getByRole("button", { name: /Create Project|Save Project/ })));
}

describe("the new-project form", () => {
  it("opens empty with the name focused and reloads the project list", () => {
    render(<ProjectForm onSaved={vi.fn()} onCancel={vi.fn()} />);
    expect(screen.getByText("Add New Project")).toBeTruthy();
    expect(document.activeElement).toBe(nameField());
    expect(screen.getByText("No folder selected")).toBeTruthy();
    expect(bridge.namesCalled()).toEqual(["get_projects"]);
  });

  it("refuses a name made only of spaces and sends nothing", async () => {
    render(<ProjectForm onSaved={vi.fn()} onCancel={vi.fn()} />);
    await browseTo("/home/me/shop");
    fireEvent.change(nameField(), { target: { value: "   " } });
    await submit();
    expect(screen.getByText("Name and folder are required.")).toBeTruthy();
    expect(sentArgs("create_project")).toEqual([]);
  });

  it.each([
    ["an empty name is filled from the folder", "", "shop"],
    ["a typed name stays", "Storefront", "Storefront"],
  ])("choosing a folder: %s", async (_n, typed, expected) => {
    render(<ProjectForm onSaved={vi.fn()} onCancel={vi.fn()} />);
    fireEvent.change(nameField(), { target: { value: typed } });
    await browseTo("/home/me/shop");
    expect(nameField().value).toBe(expected);
    expect(screen.getByText("/home/me/shop")).toBeTruthy();
  });

  it("keeps everything as it was when the picker is cancelled", async () => {
    render(<ProjectForm onSaved={vi.fn()} onCancel={vi.fn()} />);
    await browseTo(null);
    expect(nameField().value).toBe("");
    expect(screen.getByText("No folder selected")).toBeTruthy();
  });

  it("creates with the keys in order, a badge from the name, and appends the record unselected", async () => {
    const onSaved = vi.fn();
    render(<ProjectForm onSaved={onSaved} onCancel={vi.fn()} />);
    await browseTo("/srv/analytics");
    fireEvent.click(screen.getByLabelText("#a855f7"));
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "vscodeWeb" } });
    await submit();
    const [args] = sentArgs("create_project");
    expect(Object.entries(args)).toEqual([
      ["name", "analytics"],
      ["path", "/srv/analytics"],
      ["badge", "ANA"],
      ["color", "#a855f7"],
      ["editorEngine", "vscodeWeb"],
    ]);
    expect(useProjectStore.getState().projects.map((p) => p.id)).toEqual(["a", "new"]);
    expect(useProjectStore.getState().activeProjectId).toBeNull();
    expect(onSaved).toHaveBeenCalledOnce();
  });

  it("keeps the first four characters typed into the badge", () => {
    render(<ProjectForm onSaved={vi.fn()} onCancel={vi.fn()} />);
    fireEvent.change(badgeField(), { target: { value: "ABCDE" } });
    expect(badgeField().value).toBe("ABCD");
  });

  it("shows the core's error text and keeps the values when creating fails", async () => {
    const text = "error returned from database: (code: 2067) UNIQUE constraint failed: projects.path";
    bridge.answers.set("create_project", () => Promise.reject(text));
    const onSaved = vi.fn();
    render(<ProjectForm onSaved={onSaved} onCancel={vi.fn()} />);
    await browseTo("/work/a");
    await submit();
    expect(screen.getByText(text)).toBeTruthy();
    expect(nameField().value).toBe("a");
    expect(onSaved).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Create Project" })).toBeTruthy();
  });

  it("can be cancelled while saving, and the save still lands at the end of the rail", async () => {
    let finish: (p: unknown) => void = () => {};
    bridge.answers.set("create_project", (args) => new Promise((r) => (finish = () => r(project("late", args)))));
    const onCancel = vi.fn();
    const view = render(<ProjectForm onSaved={vi.fn()} onCancel={onCancel} />);
    await browseTo("/srv/late");
    await submit();
    expect(screen.getByRole("button", { name: "Saving..." }).hasAttribute("disabled")).toBe(true);
    fireEvent.click(screen.getByText("Cancel"));
    expect(onCancel).toHaveBeenCalledOnce();
    view.unmount();
    await act(async () => finish(null));
    expect(useProjectStore.getState().projects.map((p) => p.id)).toEqual(["a", "late"]);
  });
});

describe("the edit-project form", () => {
  it("starts from the project, cannot change its folder, and sends no path", async () => {
    const edited = project("a", { name: "Alpha", badge: "ALP", color: "#123456" });
    useProjectStore.setState({ projects: [edited] });
    render(<ProjectForm project={edited} onSaved={vi.fn()} onCancel={vi.fn()} />);
    expect(screen.getByText("Edit Project")).toBeTruthy();
    expect(screen.getByText("Browse...").hasAttribute("disabled")).toBe(true);
    expect(screen.getAllByRole("radio").filter((r) => r.getAttribute("aria-checked") === "true")).toEqual([]);
    fireEvent.change(nameField(), { target: { value: "  Beta " } });
    fireEvent.change(badgeField(), { target: { value: "" } });
    await submit();
    const [args] = sentArgs("update_project");
    expect(Object.entries(args)).toEqual([
      ["id", "a"],
      ["name", "Beta"],
      ["badge", "BET"],
      ["color", "#123456"],
      ["editorEngine", "builtin"],
    ]);
    expect(useProjectStore.getState().projects[0]).toMatchObject({ name: "Beta", badge: "BET" });
  });
});
