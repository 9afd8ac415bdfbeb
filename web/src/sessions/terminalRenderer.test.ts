import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The renderer add-on: on load it puts its canvas into the emulator's screen, as the real one does.
const added: Array<{ dispose: ReturnType<typeof vi.fn> }> = [];
vi.mock("@xterm/addon-webgl", () => ({
  WebglAddon: class {
    dispose = vi.fn();
    constructor() {
      added.push(this);
    }
    onContextLoss() {
      return { dispose: () => {} };
    }
  },
}));

import type { Terminal } from "@xterm/xterm";

const loseContext = vi.fn();
const glContext = { isContextLost: () => false, getExtension: () => ({ loseContext }) };

function fakeTerminal() {
  const element = document.createElement("div");
  const screen = document.createElement("div");
  screen.className = "xterm-screen";
  element.appendChild(screen);
  return {
    element,
    rows: 24,
    cols: 80,
    refresh: vi.fn(),
    loadAddon: vi.fn(() => {
      const canvas = document.createElement("canvas");
      (canvas as unknown as { getContext: () => unknown }).getContext = () => glContext;
      screen.appendChild(canvas);
    }),
  };
}

/** A view's renderer, the page's first: its script is not loaded yet. */
async function mount() {
  vi.resetModules();
  const { GpuRenderer } = await import("./terminalRenderer");
  const term = fakeTerminal();
  const host = document.createElement("div");
  const gpu = new GpuRenderer({ term: term as unknown as Terminal, host, loaded: () => {} });
  loseContext.mockReset(); // the probe for WebGL gives its context back too
  return { term, host, gpu };
}

beforeEach(() => {
  added.length = 0;
  // The page has WebGL.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(glContext as unknown as RenderingContext);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the GPU renderer of a terminal view", () => {
  it.each([
    { what: "shown, hidden and shown again while its script loads: one renderer", steps: ["show", "hide", "show"], loads: 1, renderer: "webgl" },
    { what: "hidden while its script loads: the default renderer", steps: ["show", "hide"], loads: 0, renderer: "canvas" },
  ])("$what", async ({ steps, loads, renderer }) => {
    const { term, host, gpu } = await mount();
    for (const step of steps) (step === "show" ? gpu.show() : gpu.hide());
    await vi.dynamicImportSettled();
    expect(term.loadAddon).toHaveBeenCalledTimes(loads);
    expect(host.dataset.renderer).toBe(renderer);
    gpu.dispose();
  });

  it("gives its GPU context back once the frame that hides it is painted, and draws its screen again when shown", async () => {
    const { term, host, gpu } = await mount();
    gpu.show();
    await vi.dynamicImportSettled();
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "setTimeout"] });
    gpu.hide();
    expect(added[0].dispose).not.toHaveBeenCalled();
    expect(host.dataset.renderer).toBe("webgl");
    vi.advanceTimersToNextFrame();
    expect(added[0].dispose).not.toHaveBeenCalled();
    vi.runOnlyPendingTimers();
    expect(added[0].dispose).toHaveBeenCalled();
    expect(loseContext).toHaveBeenCalledTimes(1);
    expect(host.dataset.renderer).toBe("canvas");
    term.refresh.mockClear();
    gpu.show();
    expect(term.loadAddon).toHaveBeenCalledTimes(2);
    expect(term.refresh).toHaveBeenCalledWith(0, term.rows - 1);
    expect(host.dataset.renderer).toBe("webgl");
    gpu.dispose();
  });

  it("shown again before the frame that hid it keeps its renderer and draws its screen", async () => {
    const { term, gpu } = await mount();
    gpu.show();
    await vi.dynamicImportSettled();
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "setTimeout"] });
    gpu.hide();
    term.refresh.mockClear();
    gpu.show();
    vi.advanceTimersToNextFrame();
    vi.runOnlyPendingTimers();
    expect(added[0].dispose).not.toHaveBeenCalled();
    expect(loseContext).not.toHaveBeenCalled();
    expect(term.loadAddon).toHaveBeenCalledTimes(1);
    expect(term.refresh).toHaveBeenCalledWith(0, term.rows - 1);
    gpu.dispose();
  });
});
