import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { afterFrame } from "./afterFrame";

describe("afterFrame", () => {
  let frames: FrameRequestCallback[];
  beforeEach(() => {
    vi.useFakeTimers();
    frames = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });
  const drawFrame = () => frames.splice(0).forEach((cb) => cb(performance.now()));

  it("runs a turn after the next frame, and once", () => {
    const work = vi.fn();
    afterFrame(work, 100);
    vi.advanceTimersByTime(50);
    expect(work).not.toHaveBeenCalled();
    drawFrame();
    expect(work).not.toHaveBeenCalled();
    vi.advanceTimersByTime(0);
    expect(work).toHaveBeenCalledOnce();
    vi.advanceTimersByTime(200);
    expect(work).toHaveBeenCalledOnce();
  });

  it("runs at the limit when no frame is drawn, and not again for a late frame", () => {
    const work = vi.fn();
    afterFrame(work, 100);
    vi.advanceTimersByTime(99);
    expect(work).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(work).toHaveBeenCalledOnce();
    drawFrame();
    vi.advanceTimersByTime(10);
    expect(work).toHaveBeenCalledOnce();
  });
});
