import { afterEach, describe, expect, it } from "vitest";
import { parkableCaret } from "./fieldCaret";

function fixture(value = "echo hi") {
  const scope = document.createElement("div");
  const field = document.createElement("textarea");
  field.value = value;
  scope.appendChild(field);
  document.body.appendChild(scope);
  field.focus();
  field.setSelectionRange(2, 5, "backward");
  // What the field saw of its own caret when each event reached it.
  const seen: string[] = [];
  for (const type of ["keydown", "compositionstart", "mousedown", "paste"])
    field.addEventListener(type, () => seen.push(`${type} ${field.selectionStart}-${field.selectionEnd} ${field.selectionDirection}`));
  return { scope, field, seen, caret: parkableCaret(field, scope) };
}

const ranges = () => document.getSelection()?.rangeCount ?? 0;

describe("the hidden field's caret", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  it("is put away while the field keeps the keyboard", () => {
    const { field, caret } = fixture();
    caret.park();
    expect(caret.parked()).toBe(true);
    expect(document.activeElement).toBe(field);
    expect(ranges()).toBe(0);
  });

  it.each([
    { event: new KeyboardEvent("keydown", { key: "a", bubbles: true }) },
    { event: new CompositionEvent("compositionstart", { bubbles: true }) },
    { event: new MouseEvent("mousedown", { bubbles: true }) },
    { event: new Event("paste", { bubbles: true }) },
  ])("is back where it was before a $event.type reaches the field", ({ event }) => {
    const { field, seen, caret } = fixture();
    caret.park();
    field.setSelectionRange(0, 0);
    field.dispatchEvent(event);
    expect(seen).toEqual([`${event.type} 2-5 backward`]);
    expect(caret.parked()).toBe(false);
  });

  it("stays while a composition goes on, and when the field does not have the keyboard", () => {
    const { field, caret } = fixture();
    field.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true }));
    caret.park();
    expect(caret.parked()).toBe(false);
    field.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true }));
    field.blur();
    caret.park();
    expect(caret.parked()).toBe(false);
  });

  it("is left to the engine when the field takes the keyboard again, and hears nothing after dispose", () => {
    const { field, seen, caret } = fixture();
    caret.park();
    field.blur();
    field.focus();
    expect(caret.parked()).toBe(false);
    caret.park();
    caret.dispose();
    expect(caret.parked()).toBe(false);
    field.setSelectionRange(1, 1);
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }));
    expect(seen).toEqual(["keydown 1-1 none"]);
  });
});
