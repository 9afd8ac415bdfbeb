import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../../test/fakeBridge";
import {
  childViewLabel,
  clearOf,
  clipToViewport,
  hideVsCodeWebView,
  KEYBOARD_AWAITS_ATTRIBUTE,
  MAX_KEPT_VIEWS,
  placeChildView,
} from "./childView";
import { serverReport, REPORT_OUTPUT_LINES } from "./serverReport";
import { displayAddress, START_AGAIN_TEXT, UNSAVED_KEPT_TEXT } from "./VsCodeWebView";

/** The view and the store it reads as a page loaded afresh has them: no child webview made yet. */
async function freshModules() {
  vi.resetModules();
  return { ...(await import("./VsCodeWebView")), ...(await import("../../stores/viewStore")) };
}
let { VsCodeWebView, useViewStore } = await freshModules();

let bridge: FakeBridge;
let webviews: string[];
/** Whether a created webview's page "loads" at once. */
let loadsAtOnce: boolean;
const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r));
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
const status = (available: boolean) => ({
  available,
  provider: available ? "code-server" : null,
  executable: available ? "/opt/cs/bin/code-server" : null,
  source: available ? "PATH" : null,
  message: available ? "Local VS Code Web server is available offline." : "Local VS Code Web is not installed.",
});
const urlFor = (id: string) => `http://127.0.0.1:4000/?folder=/work/${id}&tkn=secret`;
const webviewCalls = () => bridge.namesCalled().filter((n) => n.startsWith("plugin:webview|"));
const lastCall = (cmd: string) => [...bridge.calls].reverse().find((c) => c.cmd === cmd)?.args;

beforeEach(async () => {
  ({ VsCodeWebView, useViewStore } = await freshModules());
  useViewStore.setState({
    nativeOverlayBlocked: false,
    nativeOverlayBlockers: {},
    nativeOverlayTransientBlocked: false,
    nativeOverlayAvoiders: {},
  });
  bridge = installFakeBridge();
  webviews = [];
  loadsAtOnce = true;
  bridge.answers.set("get_vscode_web_status", () => status(true));
  bridge.answers.set("start_vscode_web_editor", (a) => ({
    projectId: a.projectId,
    url: urlFor(String(a.projectId)),
    port: 4000,
    provider: "code-server",
  }));
  bridge.answers.set("plugin:webview|get_all_webviews", () => webviews.map((label) => ({ label })));
  bridge.answers.set("plugin:webview|create_webview", (a) => {
    webviews.push(String(a.label));
    if (loadsAtOnce) setTimeout(() => bridge.emit("webview:page-loaded", { label: a.label }));
    return null;
  });
  bridge.answers.set("plugin:webview|webview_close", (a) => {
    webviews = webviews.filter((l) => l !== a.label);
    return null;
  });
  Element.prototype.getBoundingClientRect = function () {
    return { left: 100.7, top: 40.2, right: 2100, bottom: 640, width: 2000, height: 600, x: 100.7, y: 40.2 } as DOMRect;
  };
  Object.defineProperty(window, "innerWidth", { value: 1200, configurable: true });
  Object.defineProperty(window, "innerHeight", { value: 800, configurable: true });
});
afterEach(cleanup);

describe("the VS Code Web view", () => {
  it("without a usable server shows why and the setup options, and creates no webview", async () => {
    bridge.answers.set("get_vscode_web_status", () => status(false));
    render(<VsCodeWebView project={{ id: "a", path: "/work/a" }} isVisible />);
    await act(settle);
    expect(screen.getByText("Local VS Code Web is not installed.")).toBeTruthy();
    expect(screen.getByText("1. Put OpenVSCode Server in resources/vscode-web/bin beside the program")).toBeTruthy();
    expect(screen.getByText("3. Install openvscode-server or code-server in PATH")).toBeTruthy();
    expect(bridge.namesCalled()).not.toContain("start_vscode_web_editor");
    expect(webviewCalls()).not.toContain("plugin:webview|create_webview");
  });

  it("creates the webview hidden, keeps the status panel until its page has loaded, then lays it over its container", async () => {
    loadsAtOnce = false;
    const view = render(<VsCodeWebView project={{ id: "a", path: "/work/a" }} isVisible />);
    await act(settle);
    expect(lastCall("start_vscode_web_editor")).toEqual({ projectId: "a", projectPath: "/work/a" });
    expect(lastCall("plugin:webview|create_webview")).toMatchObject({
      label: childViewLabel("a"),
      url: urlFor("a"),
      x: 100,
      y: 40,
      width: 2000,
      height: 600,
      backgroundColor: "#000000",
      dataDirectory: "vscode-web-browser",
    });
    expect(bridge.namesCalled()).not.toContain("plugin:webview|webview_show");
    expect(screen.getByText("Starting the local VS Code Web server for this project...")).toBeTruthy();

    act(() => bridge.emit("webview:page-loaded", { label: childViewLabel("a") }));
    await act(settle);
    expect(screen.queryByText("Starting the local VS Code Web server for this project...")).toBeNull();
    expect(lastCall("plugin:webview|set_webview_size")).toEqual({ label: childViewLabel("a"), width: 1099, height: 599 });
    expect(bridge.namesCalled()).toContain("plugin:webview|webview_show");
    expect(bridge.namesCalled()).toContain("plugin:webview|set_webview_focus");

    bridge.calls.length = 0;
    act(() => useViewStore.getState().setNativeOverlayBlocker("project-modal", true));
    await act(settle);
    expect(webviewCalls()).toEqual(["plugin:webview|webview_hide"]);
    bridge.calls.length = 0;
    window.dispatchEvent(new Event("resize"));
    await act(settle);
    expect(webviewCalls()).toEqual(["plugin:webview|webview_hide"]);  // still blocked: not shown again
    bridge.calls.length = 0;
    act(() => useViewStore.getState().setNativeOverlayBlocker("project-modal", false));
    await act(settle);
    expect(webviewCalls()).toContain("plugin:webview|webview_show");

    bridge.calls.length = 0;
    view.rerender(<VsCodeWebView project={{ id: "a", path: "/work/a" }} isVisible={false} />);
    await act(settle);
    expect(webviewCalls()).toEqual(["plugin:webview|webview_hide"]);
  });

  it("keeps each project's webview for the way back, and closes the one shown longest ago past the limit", async () => {
    const show = async (id: string) => {
      cleanup();
      bridge.calls.length = 0;
      render(<VsCodeWebView project={{ id, path: `/work/${id}` }} isVisible />);
      await act(settle);
      return webviewCalls();
    };
    expect(await show("a")).toContain("plugin:webview|create_webview");
    const toB = await show("b");
    expect(toB).toContain("plugin:webview|create_webview");
    expect(toB).not.toContain("plugin:webview|webview_close");
    const backToA = await show("a");
    expect(backToA).not.toContain("plugin:webview|create_webview");
    expect(lastCall("plugin:webview|webview_show")).toEqual({ label: childViewLabel("a") });
    expect(webviews).toEqual([childViewLabel("a"), childViewLabel("b")]);

    const others = Array.from({ length: MAX_KEPT_VIEWS - 1 }, (_, i) => `p${i}`);
    for (const id of others) await show(id);
    // b was shown longest ago: it gave way, through the webview's own close.
    expect(lastCall("plugin:webview|webview_close")).toEqual({ label: childViewLabel("b") });
    expect(webviews).toEqual([childViewLabel("a"), ...others.map(childViewLabel)]);
  });

  it("a server that stops while shown keeps its view hidden with what was typed, says how it ended, and shows the same view once started again", async () => {
    render(<VsCodeWebView project={{ id: "a", path: "/work/a" }} isVisible />);
    // The server's end is acted on once the view is in place: its first focus comes after that.
    await act(() => vi.waitFor(() => expect(webviewCalls()).toContain("plugin:webview|set_webview_focus")));
    await act(settle);
    bridge.calls.length = 0;
    const output = Array.from({ length: 500 }, (_, i) => `[server] line ${i + 1}`);
    const message = `VS Code Web stopped running.\n\nProcess exited with status signal: 9 (SIGKILL).\n\nstdout:\n${output.join("\n")}\n`;
    let scrolled = 0;
    Object.defineProperty(HTMLElement.prototype, "scrollHeight", { configurable: true, get: () => 4321 });
    Object.defineProperty(HTMLElement.prototype, "scrollTop", {
      configurable: true,
      get: () => scrolled,
      set: (v: number) => (scrolled = v),
    });
    try {
      act(() => bridge.emit("vscode-web:exit", { port: 4000, message }));
      await act(settle);
      // The view's steps take their turns: the hide comes once the steps before it are done.
      await act(() => vi.waitFor(() => expect(webviewCalls()).toContain("plugin:webview|webview_hide")));
      expect(webviewCalls()).not.toContain("plugin:webview|webview_close");
      const summary = document.querySelector("[data-vscode-web-error]")!;
      expect(summary.textContent).toBe("VS Code Web stopped running.\n\nProcess exited with status signal: 9 (SIGKILL).");
      // The output in a box of its own that scrolls, showing its end: only its last lines are kept.
      const box = document.querySelector<HTMLElement>("[data-vscode-web-output]")!;
      expect(box.textContent).toBe(output.slice(-REPORT_OUTPUT_LINES).join("\n"));
      expect(box.className).toMatch(/overflow-auto/);
      expect(box.className).toMatch(/max-h-/);
      expect(scrolled).toBe(4321);
      expect(document.querySelector("[data-vscode-web-unsaved]")!.textContent).toBe(UNSAVED_KEPT_TEXT);
      expect(screen.queryByText("Offline setup options:")).toBeNull();
    } finally {
      delete (HTMLElement.prototype as { scrollHeight?: number }).scrollHeight;
      delete (HTMLElement.prototype as { scrollTop?: number }).scrollTop;
    }

    bridge.calls.length = 0;
    fireEvent.click(screen.getByText(START_AGAIN_TEXT));
    await act(settle);
    expect(bridge.namesCalled()).toContain("start_vscode_web_editor");
    // The new server answers at the old address: the kept view, its page as it was.
    await act(() => vi.waitFor(() => expect(lastCall("plugin:webview|webview_show")).toEqual({ label: childViewLabel("a") })));
    expect(webviewCalls()).not.toContain("plugin:webview|create_webview");
    expect(screen.queryByText(START_AGAIN_TEXT)).toBeNull();
    expect(webviews).toEqual([childViewLabel("a")]);
  });

  it("promises the keyboard to the project's webview from the switch until the view is shown and focused", async () => {
    const awaits = () => document.documentElement.getAttribute(KEYBOARD_AWAITS_ATTRIBUTE);
    // While the pointer is over the rail the page keeps the view hidden: the promise stands.
    useViewStore.setState({ nativeOverlayBlocked: true });
    loadsAtOnce = false;
    const { rerender } = render(<VsCodeWebView project={{ id: "a", path: "/work/a" }} isVisible />);
    expect(awaits()).toBe(childViewLabel("a"));
    await act(settle);
    bridge.emit("webview:page-loaded", { label: childViewLabel("a") });
    await act(settle);
    expect(webviewCalls()).not.toContain("plugin:webview|set_webview_focus");
    expect(awaits()).toBe(childViewLabel("a"));
    act(() => useViewStore.setState({ nativeOverlayBlocked: false }));
    await act(settle);
    expect(lastCall("plugin:webview|set_webview_focus")).toMatchObject({ label: childViewLabel("a") });
    expect(awaits()).toBeNull();
    // A switch to a project whose view fails withdraws the promise too.
    bridge.answers.set("start_vscode_web_editor", () => {
      throw "the server did not start";
    });
    rerender(<VsCodeWebView project={{ id: "b", path: "/work/b" }} isVisible />);
    expect(awaits()).toBe(childViewLabel("b"));
    await act(settle);
    expect(awaits()).toBeNull();
    // Not on screen (the terminals are): nothing is promised.
    rerender(<VsCodeWebView project={{ id: "c", path: "/work/c" }} isVisible={false} />);
    expect(awaits()).toBeNull();
  });

  it("hides a view asked to hide while it is being placed after the place, and of the places waiting takes the last", async () => {
    const label = childViewLabel("a");
    webviews = [label];
    let release: (v: unknown) => void = () => {};
    bridge.answers.set("plugin:webview|set_webview_position", () => new Promise((r) => (release = r)));
    const container = document.createElement("div");
    void placeChildView(label, container, true);
    await act(settle);
    void placeChildView(label, container, true);
    hideVsCodeWebView();
    await act(settle);
    bridge.answers.delete("plugin:webview|set_webview_position");
    release(null);
    await act(settle);
    // The first place ends (it shows and focuses the view); the second, replaced by the hide, never starts.
    expect(webviewCalls().filter((c) => c !== "plugin:webview|get_all_webviews")).toEqual([
      "plugin:webview|set_webview_position",
      "plugin:webview|set_webview_size",
      "plugin:webview|webview_show",
      "plugin:webview|set_webview_focus",
      "plugin:webview|webview_hide",
    ]);
  });

  it("drops the answers of a project it no longer shows", async () => {
    let answer: (v: unknown) => void = () => {};
    bridge.answers.set("get_vscode_web_status", () => new Promise((r) => (answer = r)));
    const view = render(<VsCodeWebView project={{ id: "a", path: "/work/a" }} isVisible />);
    await act(settle);
    const first = answer;
    bridge.answers.set("get_vscode_web_status", () => status(true));
    view.rerender(<VsCodeWebView project={{ id: "b", path: "/work/b" }} isVisible />);
    await act(settle);
    first(status(true));
    await act(settle);
    const starts = bridge.calls.filter((c) => c.cmd === "start_vscode_web_editor").map((c) => c.args.projectId);
    expect(starts).toEqual(["b"]);
  });

  it("leaves a floating panel that must be seen (the update notice) visible, and takes the room back when it goes", async () => {
    render(<VsCodeWebView project={{ id: "a", path: "/work/a" }} isVisible />);
    await act(settle);
    const notice = document.createElement("div");
    notice.setAttribute("data-native-overlay-avoid", "");
    notice.getBoundingClientRect = () => ({ left: 900, top: 560, right: 1150, bottom: 600 }) as DOMRect;
    document.body.appendChild(notice);
    act(() => useViewStore.getState().setNativeOverlayAvoider("update-notice", true));
    await act(settle);
    expect(lastCall("plugin:webview|set_webview_size")).toEqual({ label: childViewLabel("a"), width: 1099, height: 520 });
    notice.remove();
    act(() => useViewStore.getState().setNativeOverlayAvoider("update-notice", false));
    await act(settle);
    expect(lastCall("plugin:webview|set_webview_size")).toEqual({ label: childViewLabel("a"), width: 1099, height: 599 });
  });

  it("shows a start error without the setup options when a server was found", async () => {
    bridge.answers.set("start_vscode_web_editor", () => Promise.reject("VS Code Web did not become ready on localhost."));
    render(<VsCodeWebView project={{ id: "a", path: "/work/a" }} isVisible />);
    await act(settle);
    expect(screen.getByText("VS Code Web did not become ready on localhost.")).toBeTruthy();
    expect(screen.queryByText("Offline setup options:")).toBeNull();
  });
});

describe("placement helpers", () => {
  it.each([
    [{ left: 10.6, top: 5.2, right: 500.9, bottom: 300 }, { x: 10, y: 5, width: 490, height: 294 }],
    [{ left: -20, top: -10, right: 100, bottom: 50 }, { x: 0, y: 0, width: 100, height: 50 }],
    [{ left: 900, top: 0, right: 1400, bottom: 700 }, { x: 900, y: 0, width: 100, height: 600 }],
    [{ left: 1100, top: 0, right: 1400, bottom: 700 }, { x: 1100, y: 0, width: 0, height: 600 }],
  ])("%j in a 1000x600 viewport is %j", (rect, want) => {
    expect(clipToViewport(rect, { width: 1000, height: 600 })).toEqual(want);
  });

  it.each([
    ["no panel", [], { x: 0, y: 0, width: 800, height: 600 }],
    ["a notice over its lower right corner", [{ left: 500, top: 520.5, right: 790, bottom: 580 }], { x: 0, y: 0, width: 800, height: 520 }],
    ["a panel beside it", [{ left: 810, top: 100, right: 900, bottom: 200 }], { x: 0, y: 0, width: 800, height: 600 }],
    ["a panel below it", [{ left: 0, top: 600, right: 800, bottom: 650 }], { x: 0, y: 0, width: 800, height: 600 }],
  ])("a view of 800x600 with %s is laid out as %j", (_, panels, want) => {
    expect(clearOf({ x: 0, y: 0, width: 800, height: 600 }, panels)).toEqual(want);
  });

  it.each([
    ["a sentence alone", "VS Code Web did not become ready on localhost.", "VS Code Web did not become ready on localhost.", []],
    [
      "a status and both streams",
      "VS Code Web exited before it was ready.\n\nProcess exited with status exit status: 1.\n\nstdout:\nlistening\nstderr:\nboom\n",
      "VS Code Web exited before it was ready.\n\nProcess exited with status exit status: 1.",
      ["stdout:", "listening", "stderr:", "boom"],
    ],
    ["line ends of another system", "Stopped.\r\n\r\nstderr:\r\nbad\r\n", "Stopped.", ["stderr:", "bad"]],
  ])("a report of %s is split into its sentences and the server's output", (_, message, summary, output) => {
    expect(serverReport(message)).toEqual({ summary, output });
  });

  it("shows the address without its token", () => {
    expect(displayAddress("http://127.0.0.1:59494/?folder=/a&tkn=secret")).toBe("http://127.0.0.1:59494/");
    expect(displayAddress("http://127.0.0.1:59494/")).toBe("http://127.0.0.1:59494/");
  });
});
