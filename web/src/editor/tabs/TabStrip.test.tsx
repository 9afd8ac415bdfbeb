import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TabStrip, wheelScrollDelta } from "./TabStrip";
import type { EditorTab } from "./tabsStore";

const tabs: EditorTab[] = Array.from({ length: 30 }, (_, i) => ({
  id: `p:/p/file${i}.ts`,
  projectId: "p",
  filePath: `/p/file${i}.ts`,
  isDirty: false,
}));

afterEach(cleanup);

describe("a tab strip wider than its place", () => {
  it.each([
    ["an up-down wheel moves it sideways", { deltaX: 0, deltaY: 120, deltaMode: 0 }, 120],
    ["a sideways wheel moves it sideways", { deltaX: -40, deltaY: 3, deltaMode: 0 }, -40],
    ["a wheel counting lines", { deltaX: 0, deltaY: 3, deltaMode: 1 }, 48],
    ["a wheel counting pages", { deltaX: 0, deltaY: 1, deltaMode: 2 }, 500],
  ])("scrolls when %s", (_name, event, expected) => expect(wheelScrollDelta(event, 500)).toBe(expected));

  it("scrolls with the wheel, and brings the shown tab into view", () => {
    const shownInView: string[] = [];
    vi.spyOn(Element.prototype, "scrollIntoView").mockImplementation(function (this: Element) {
      shownInView.push((this as HTMLElement).dataset.tabId ?? "");
    });
    const { rerender } = render(<TabStrip tabs={tabs} shownId={tabs[0].id} projectId="p" />);
    const strip = document.querySelector('[role="tablist"]') as HTMLElement;
    Object.defineProperty(strip, "scrollWidth", { value: 3000 });
    Object.defineProperty(strip, "clientWidth", { value: 500 });
    const wheel = new WheelEvent("wheel", { deltaY: 100, cancelable: true });
    act(() => void strip.dispatchEvent(wheel));
    expect([strip.scrollLeft, wheel.defaultPrevented]).toEqual([100, true]);
    rerender(<TabStrip tabs={tabs} shownId={tabs[25].id} projectId="p" />);
    expect(shownInView).toEqual([tabs[0].id, tabs[25].id]);
  });
});
