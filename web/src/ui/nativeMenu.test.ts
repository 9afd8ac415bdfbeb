import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { cleanSeparators, confirmAction, MENU_SEPARATOR, showContextMenu, type MenuEntry } from "./nativeMenu";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
});

afterEach(() => {
  vi.restoreAllMocks();
  delete window.__VANTOREL__;
});

const A = { text: "A" };
const B = { text: "B" };
const S = MENU_SEPARATOR;
const texts = (entries: MenuEntry[]) => entries.map((e) => ("text" in e ? e.text : "-"));

function rightClick() {
  const event = new MouseEvent("contextmenu", { clientX: 30, clientY: 40, cancelable: true, bubbles: true });
  const stopImmediate = vi.spyOn(event, "stopImmediatePropagation");
  return { event, stopImmediate };
}

describe("cleaning menu separators", () => {
  it.each([
    ["A, separator, separator, B", [A, S, S, B], ["A", "-", "B"]],
    ["separators at both ends", [S, A, S, B, S], ["A", "-", "B"]],
    ["A, separator, separator", [A, S, S], ["A"]],
    ["separators only", [S, S], []],
    ["nothing", [], []],
  ])("%s", (_name, entries, expected) => {
    expect(texts(cleanSeparators(entries))).toEqual(expected);
  });
});

describe("the native context menu", () => {
  it("pops up the cleaned items at the pointer and runs the chosen entry", async () => {
    const chosen = vi.fn();
    bridge.answers.set("plugin:menu|popup", () => "2");
    const { event, stopImmediate } = rightClick();
    await showContextMenu(event, [
      { text: "Copy", accelerator: "CmdOrCtrl+C", enabled: false, action: vi.fn() },
      S,
      S,
      { text: "Add Project", action: chosen },
    ]);
    expect(event.defaultPrevented).toBe(true);
    expect(stopImmediate).toHaveBeenCalled();
    expect(bridge.calls).toEqual([
      {
        cmd: "plugin:menu|popup",
        args: {
          items: [
            { kind: "item", id: "0", text: "Copy", accelerator: "CmdOrCtrl+C", enabled: false },
            { kind: "separator" },
            { kind: "item", id: "2", text: "Add Project", enabled: true },
          ],
          x: 30,
          y: 40,
        },
      },
    ]);
    expect(chosen).toHaveBeenCalledOnce();
  });

  it("still cancels the right click but opens nothing for a list of separators", async () => {
    const { event } = rightClick();
    await showContextMenu(event, [S, S]);
    expect(event.defaultPrevented).toBe(true);
    expect(bridge.calls).toEqual([]);
  });

  it("runs nothing when the menu is dismissed, and only logs when it cannot open", async () => {
    const action = vi.fn();
    bridge.answers.set("plugin:menu|popup", () => null);
    await showContextMenu(rightClick().event, [{ text: "A", action }]);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answers.set("plugin:menu|popup", () => Promise.reject("no display"));
    await showContextMenu(rightClick().event, [{ text: "A", action }]);
    expect(action).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledWith("Failed to open native context menu:", "no display");
  });
});

describe("the native confirmation", () => {
  it("sends the defaults and answers true only for the confirming label", async () => {
    bridge.answers.set("plugin:dialog|message", () => "OK");
    await expect(confirmAction("Delete it?")).resolves.toBe(true);
    expect(bridge.calls[0].args).toEqual({
      message: "Delete it?",
      title: "Vantorel",
      kind: "info",
      buttons: { ok: "OK", cancel: "Cancel" },
    });
  });

  it.each([
    ["the cancel label", "Later", false],
    ["the confirming label", "Install Now", true],
  ])("answers for %s", async (_name, pressed, expected) => {
    bridge.answers.set("plugin:dialog|message", () => pressed);
    const answer = confirmAction("Install?", {
      title: "Install Vantorel Update",
      okLabel: "Install Now",
      cancelLabel: "Later",
      danger: true,
    });
    await expect(answer).resolves.toBe(expected);
    expect(bridge.calls[0].args).toMatchObject({ kind: "warning", buttons: { ok: "Install Now", cancel: "Later" } });
  });

  it.each([
    ["confirms", true],
    ["cancels", false],
  ])("falls back to the webview's own box, which %s", async (_name, answer) => {
    bridge.answers.set("plugin:dialog|message", () => Promise.reject("no dialog"));
    const confirm = vi.fn(() => answer);
    vi.stubGlobal("confirm", confirm);
    await expect(confirmAction("Sure?", { title: "T" })).resolves.toBe(answer);
    expect(confirm).toHaveBeenCalledWith("Sure?");
    vi.unstubAllGlobals();
  });

  it("answers false when neither the native dialog nor a webview box is there", async () => {
    bridge.answers.set("plugin:dialog|message", () => Promise.reject("no dialog"));
    vi.stubGlobal("confirm", undefined);
    await expect(confirmAction("Sure?")).resolves.toBe(false);
    vi.unstubAllGlobals();
  });
});
