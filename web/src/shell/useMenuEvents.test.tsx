import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { useMenuEvents } from "./useMenuEvents";

let bridge: FakeBridge;

function Host() {
  useMenuEvents();
  return <input defaultValue="hello world" aria-label="field" />;
}

beforeEach(() => {
  bridge = installFakeBridge();
});

afterEach(() => {
  cleanup();
  delete window.__VANTOREL__;
});

describe("the menu-events hook", () => {
  it("routes the menu bar's edit events to the focused field and stops when removed", async () => {
    const view = render(<Host />);
    await act(async () => {});
    for (const event of ["menu:cut", "menu:copy", "menu:paste", "menu:selectAll", "menu:undo", "menu:redo"]) {
      expect(bridge.listenerCount(event)).toBe(1);
    }
    const field = view.getByLabelText("field") as HTMLInputElement;
    field.focus();
    field.setSelectionRange(0, 5);
    await act(async () => bridge.emit("menu:copy", null));
    await act(async () => bridge.emit("menu:selectAll", null));
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 11]);
    view.unmount();
    for (const event of ["menu:cut", "menu:copy", "menu:paste", "menu:selectAll", "menu:undo", "menu:redo"]) {
      expect(bridge.listenerCount(event)).toBe(0);
    }
    expect(bridge.calls.filter((c) => c.cmd === "plugin:clipboard-manager|write_text").map((c) => c.args)).toEqual([
      { text: "hello" },
    ]);
  });
});
