import { describe, expect, it } from "vitest";
import { DEFAULT_FONT_SIZES, fontKeyAction, nextFontSizes, workspaceKeyAction, type FontSizes } from "./keys";

const key = (k: string, mods: string[] = [], target: EventTarget | null = null, code?: string) => ({
  key: k,
  code,
  ctrlKey: mods.includes("ctrl"),
  metaKey: mods.includes("meta"),
  altKey: mods.includes("alt"),
  shiftKey: mods.includes("shift"),
  target,
});

describe("the workspace keys", () => {
  it.each([
    ["Ctrl+P", key("p", ["ctrl"]), false, { kind: "quickOpen" }],
    ["Cmd+P", key("P", ["meta"]), true, { kind: "quickOpen" }],
    ["Ctrl+Shift+P", key("P", ["ctrl", "shift"]), false, null],
    ["Ctrl+B off macOS", key("b", ["ctrl"]), false, { kind: "toggleExplorer" }],
    ["Ctrl+B on macOS", key("b", ["ctrl"]), true, null],
    ["Cmd+B on macOS", key("b", ["meta"]), true, { kind: "toggleExplorer" }],
    ["Ctrl+3", key("3", ["ctrl"]), false, { kind: "tabAt", position: 3 }],
    ["Ctrl+0", key("0", ["ctrl"]), false, null],
    ["Ctrl+Alt+Right", key("ArrowRight", ["ctrl", "alt"]), false, { kind: "stepTab", step: 1 }],
    ["Ctrl+Tab", key("Tab", ["ctrl"]), false, { kind: "stepTab", step: 1 }],
    ["Ctrl+Shift+Tab", key("Tab", ["ctrl", "shift"]), false, { kind: "stepTab", step: -1 }],
    ["Ctrl+Shift+Tab as the web engine here reports it", key("Unidentified", ["ctrl", "shift"], null, "Tab"), false, { kind: "stepTab", step: -1 }],
    ["Ctrl+Tab on macOS", key("Tab", ["ctrl"]), true, { kind: "stepTab", step: 1 }],
  ])("%s", (_name, event, mac, expected) => expect(workspaceKeyAction(event, mac)).toEqual(expected));

  it("leaves every key of a focused terminal to the terminal", () => {
    const host = document.createElement("div");
    host.className = "xterm";
    const input = host.appendChild(document.createElement("textarea"));
    for (const k of ["p", "Tab", "3", "="]) {
      expect(workspaceKeyAction(key(k, ["ctrl"], input), false)).toBeNull();
      expect(fontKeyAction(key(k, ["ctrl"], input))).toBeNull();
    }
  });
});

describe("the font sizes", () => {
  const press = (times: number, action: "bigger" | "smaller", from: FontSizes = DEFAULT_FONT_SIZES) =>
    Array.from({ length: times }).reduce<FontSizes>((s) => nextFontSizes(s, action), from);

  it.each([
    ["twenty steps up", press(20, "bigger"), { editor: 34, explorer: 20 }],
    ["five steps down", press(5, "smaller"), { editor: 10, explorer: 10 }],
    ["six steps down", press(6, "smaller"), { editor: 10, explorer: 10 }],
    ["a reset", nextFontSizes(press(3, "bigger"), "reset"), { editor: 14, explorer: 13 }],
  ])("after %s", (_name, sizes, expected) => expect(sizes).toEqual(expected));

  it.each([
    [key("=", ["ctrl"]), "bigger"],
    [key("+", ["ctrl", "shift"]), "bigger"],
    [key("-", ["meta"]), "smaller"],
    [key("0", ["ctrl"]), "reset"],
    [key("=", ["ctrl", "alt"]), null],
    [key("=", []), null],
  ])("%o is %s", (event, expected) => expect(fontKeyAction(event)).toBe(expected));
});
