import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { settlingBlink } from "./cursorBlink";

const clock = {
  now: () => Date.now(),
  set: (fn: () => void, ms: number) => setTimeout(fn, ms) as unknown as number,
  clear: (h: number) => clearTimeout(h),
};

describe("the settling cursor blink", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // Each step: advance the clock by `after` ms, wake or not, then the calls of setBlink so far.
  it.each([
    { case: "settles after the timeout", steps: [{ after: 999 }, { after: 1 }], calls: [[true], [true, false]] },
    {
      case: "a wake puts the settling off by a whole timeout",
      steps: [{ after: 600, wake: true }, { after: 999 }, { after: 1 }],
      calls: [[true], [true], [true, false]],
    },
    {
      case: "a wake after it settled blinks again",
      steps: [{ after: 1000 }, { after: 5000, wake: true }, { after: 1000 }],
      calls: [[true, false], [true, false, true], [true, false, true, false]],
    },
  ])("$case", ({ steps, calls }) => {
    const seen: boolean[] = [];
    const blink = settlingBlink((on) => seen.push(on), 1000, clock);
    steps.forEach((step, i) => {
      vi.advanceTimersByTime(step.after);
      if (step.wake) blink.wake();
      expect(seen, `step ${i}`).toEqual(calls[i]);
    });
    blink.dispose();
  });

  it("turns blinking on only when it changes, and nothing after dispose", () => {
    const seen: boolean[] = [];
    const blink = settlingBlink((on) => seen.push(on), 1000, clock);
    for (let i = 0; i < 50; i++) {
      vi.advanceTimersByTime(10);
      blink.wake();
    }
    expect(seen).toEqual([true]);
    blink.dispose();
    vi.advanceTimersByTime(5000);
    blink.wake();
    expect(seen).toEqual([true]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
