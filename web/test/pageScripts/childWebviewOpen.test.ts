// The script the program puts into the VS Code Web views' pages (src/platform/
// scripts/child_webview_open.js), run as it is embedded against a page whose
// window.open() stands for the engine's: it answers null when the program refuses
// the window.
import { describe, expect, it } from "vitest";
import { runPageScript } from "./load";

interface Asked {
  url: string;
  target: string;
  features?: string;
  closed: boolean;
}

/** A page with the script run in it; `allows` is the program's answer to each window. */
function page(allows: boolean, top?: object) {
  const asked: Asked[] = [];
  const win: Record<string, unknown> = {
    open(url: string, target: string, features?: string) {
      const one: Asked = { url, target, features, closed: false };
      asked.push(one);
      if (!allows) return null;
      return { close: () => (one.closed = true) };
    },
  };
  win.top = top ?? win;
  runPageScript("child_webview_open", win);
  return { open: win.open as (url?: string, target?: string, features?: string) => any, asked };
}

const LINK = "https://example.com/docs";

describe("child_webview_open.js: window.open in a VS Code Web view's page", () => {
  const setters: [string, (w: any) => void][] = [
    ["location.href", (w) => (w.location.href = LINK)],
    ["location", (w) => (w.location = LINK)],
    ["location.assign", (w) => w.location.assign(LINK)],
    ["location.replace", (w) => w.location.replace(LINK)],
  ];
  it.each(setters)("asks for an empty window at once, and in its place for one of the address the page sets by %s, once", (_, set) => {
    const { open, asked } = page(true);
    const w = open();
    expect(asked).toEqual([{ url: "about:blank", target: "_blank", features: undefined, closed: false }]);
    expect(w).not.toBeNull();
    w.opener = null;
    set(w);
    set(w);
    expect(asked).toEqual([
      { url: "about:blank", target: "_blank", features: undefined, closed: true },
      { url: LINK, target: "_blank", features: "noopener", closed: false },
    ]);
  });

  it("answers null, as a popup blocker does, for a window the program refused", () => {
    for (const url of [undefined, "", "about:blank", LINK]) {
      const { open, asked } = page(false);
      expect(open(url, "_blank", "noopener")).toBeNull();
      expect(asked).toHaveLength(1);
    }
  });

  it("asks for a window of a known address after an empty one, and sends it nowhere else", () => {
    const { open, asked } = page(true);
    const w = open(LINK, "_blank", "noopener");
    expect(w).not.toBeNull();
    w.location.href = "https://example.com/other";
    expect(asked).toEqual([
      { url: "about:blank", target: "_blank", features: undefined, closed: true },
      { url: LINK, target: "_blank", features: "noopener", closed: false },
    ]);
  });

  it("gives the page a stand-in, never the program's window", () => {
    const { open } = page(true);
    const w = open();
    expect(String(w.location)).toBe("about:blank");
    expect(w.opener).toBeNull();
    w.close();
    expect(w.closed).toBe(true);
  });

  it("leaves a frame's window.open alone", () => {
    const { open, asked } = page(true, {});
    expect(open(LINK)).not.toBeNull();
    expect(asked).toEqual([{ url: LINK, target: undefined, features: undefined, closed: false }]);
  });
});
