import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { useViewStore } from "../../stores/viewStore";
import { clipToViewport, resetChildViewForTests, VSCODE_WEB_LABEL } from "./childView";
import { displayAddress, VsCodeWebView } from "./VsCodeWebView";

let bridge: FakeBridge;
let webviews: string[];
const settle = async () => {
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

beforeEach(() => {
  resetChildViewForTests();
  useViewStore.setState({ nativeOverlayBlocked: false, nativeOverlayBlockers: {}, nativeOverlayTransientBlocked: false });
  bridge = installFakeBridge();
  webviews = [];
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
    return null;
  });
  bridge.answers.set("plugin:webview|webview_close", () => {
    webviews = [];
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
    expect(screen.getByText("1. Bundle OpenVSCode Server in src/resources/vscode-web/bin")).toBeTruthy();
    expect(screen.getByText("3. Install openvscode-server or code-server in PATH")).toBeTruthy();
    expect(bridge.namesCalled()).not.toContain("start_vscode_web_editor");
    expect(webviewCalls()).not.toContain("plugin:webview|create_webview");
  });

  it("creates the webview over its container, cut at the window, and hides it while blocked or not visible", async () => {
    const view = render(<VsCodeWebView project={{ id: "a", path: "/work/a" }} isVisible />);
    await act(settle);
    expect(lastCall("start_vscode_web_editor")).toEqual({ projectId: "a", projectPath: "/work/a" });
    expect(lastCall("plugin:webview|create_webview")).toMatchObject({
      label: VSCODE_WEB_LABEL,
      url: urlFor("a"),
      x: 100,
      y: 40,
      width: 2000,
      height: 600,
      focus: true,
      backgroundColor: "#000000",
      dataDirectory: "vscode-web-browser",
    });
    expect(lastCall("plugin:webview|set_webview_size")).toEqual({ label: VSCODE_WEB_LABEL, width: 1099, height: 599 });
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

  it("keeps the webview for the same page and replaces it when another folder must be shown", async () => {
    const view = render(<VsCodeWebView project={{ id: "a", path: "/work/a" }} isVisible />);
    await act(settle);
    view.unmount();
    await act(settle);
    bridge.calls.length = 0;
    render(<VsCodeWebView project={{ id: "a", path: "/work/a" }} isVisible />);
    await act(settle);
    expect(webviewCalls()).not.toContain("plugin:webview|create_webview");
    bridge.calls.length = 0;
    cleanup();
    render(<VsCodeWebView project={{ id: "b", path: "/work/b" }} isVisible />);
    await act(settle);
    const calls = webviewCalls();
    expect(calls.indexOf("plugin:webview|webview_close")).toBeGreaterThanOrEqual(0);
    expect(calls.indexOf("plugin:webview|create_webview")).toBeGreaterThan(calls.indexOf("plugin:webview|webview_close"));
    expect(lastCall("plugin:webview|create_webview")).toMatchObject({ url: urlFor("b") });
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

  it("fails with the creation error or the start error", async () => {
    bridge.answers.set("start_vscode_web_editor", () => Promise.reject("VS Code Web did not become ready on localhost."));
    render(<VsCodeWebView project={{ id: "a", path: "/work/a" }} isVisible />);
    await act(settle);
    expect(screen.getByText("VS Code Web did not become ready on localhost.")).toBeTruthy();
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

  it("shows the address without its token", () => {
    expect(displayAddress("http://127.0.0.1:59494/?folder=/a&tkn=secret")).toBe("http://127.0.0.1:59494/");
    expect(displayAddress("http://127.0.0.1:59494/")).toBe("http://127.0.0.1:59494/");
  });
});
