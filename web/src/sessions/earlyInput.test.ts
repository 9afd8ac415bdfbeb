import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  EARLY_INPUT_VIEW_WAIT_MS,
  catchKeysForNewTerminal,
  keyToTerminalInput,
  takeEarlyInput,
} from "./earlyInput";

const key = (k: string, mods: string[] = [], code?: string) => ({
  key: k,
  code,
  ctrlKey: mods.includes("ctrl"),
  altKey: mods.includes("alt"),
  metaKey: mods.includes("meta"),
  shiftKey: mods.includes("shift"),
});

describe("what a key sends to a terminal", () => {
  it.each([
    ["a letter", key("e"), "e"],
    ["a capital", key("E", ["shift"]), "E"],
    ["a space", key(" "), " "],
    ["a letter past ASCII", key("é"), "é"],
    ["Enter", key("Enter"), "\r"],
    ["Backspace", key("Backspace"), "\x7f"],
    ["Tab", key("Tab"), "\t"],
    ["Shift+Tab as the web engine here reports it", key("Unidentified", ["shift"], "Tab"), "\x1b[Z"],
    ["an arrow", key("ArrowUp"), "\x1b[A"],
    ["Ctrl+C", key("c", ["ctrl"]), "\x03"],
    ["Ctrl+[", key("[", ["ctrl"]), "\x1b"],
    ["Alt+b", key("b", ["alt"]), "\x1bb"],
    ["a modifier alone", key("Shift", ["shift"]), null],
    ["F5", key("F5"), null],
    ["Ctrl+1", key("1", ["ctrl"]), null],
  ])("%s", (_name, event, expected) => expect(keyToTerminalInput(event)).toBe(expected));
});

describe("keys typed while a terminal is being started", () => {
  let button: HTMLButtonElement;
  const clicks = vi.fn();
  const type = (text: string) => {
    for (const ch of text) {
      const k = ch === "\n" ? "Enter" : ch;
      for (const type of ["keydown", "keyup"]) (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent(type, { key: k, bubbles: true, cancelable: true }));
    }
  };

  beforeEach(() => {
    vi.useFakeTimers();
    button = document.body.appendChild(document.createElement("button"));
    button.addEventListener("click", clicks);
    button.addEventListener("keyup", (e) => e.key === " " && button.click());
    button.focus();
    clicks.mockReset();
  });
  afterEach(() => {
    // A click elsewhere ends a catching the test left going; what it caught is taken.
    window.dispatchEvent(new Event("pointerdown"));
    takeEarlyInput("s1");
    button.remove();
    vi.useRealTimers();
  });

  it("reach the terminal once it takes the keyboard, in order, and never press the button again", () => {
    const handTo = catchKeysForNewTerminal();
    type("echo ");
    handTo("s1");
    type("typed-r\n");
    expect(takeEarlyInput("s1")).toBe("echo typed-r\r");
    type("after");
    expect(takeEarlyInput("s1")).toBe("");
    expect(clicks).not.toHaveBeenCalled();
    expect(document.activeElement).not.toBe(button);
  });

  it.each([
    ["a click elsewhere ends the catching", () => window.dispatchEvent(new Event("pointerdown")), "ab"],
    ["a terminal whose view never takes the keyboard ends it", () => vi.advanceTimersByTime(EARLY_INPUT_VIEW_WAIT_MS), "ab"],
  ])("%s; what was caught stays the terminal's", (_name, end, expected) => {
    const handTo = catchKeysForNewTerminal();
    type("a");
    handTo("s1");
    type("b");
    end();
    const seen: string[] = [];
    window.addEventListener("keydown", (e) => seen.push(e.key), { once: true });
    type("c");
    expect(seen).toEqual(["c"]);
    expect(takeEarlyInput("s1")).toBe(expected);
  });

  it("drops the keys when the terminal could not be started", () => {
    const handTo = catchKeysForNewTerminal();
    type("lost");
    handTo(null);
    expect(takeEarlyInput("s1")).toBe("");
  });
});
