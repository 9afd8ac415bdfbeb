import { describe, expect, it } from "vitest";
import { Terminal } from "@xterm/xterm";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import {
  drawWholeScreenNow,
  emulatorDrawing,
  FLOOD_BACKLOG_CHARS,
  FLOOD_DRAW_INTERVAL_MAX_MS,
  FLOOD_DRAW_INTERVAL_MS,
  FLOOD_DRAW_SHARE,
  FloodDrawPacer,
} from "./terminalDraw";

/** The emulator's drawing switch and a clock that runs when the test says so. */
function harness() {
  const log: string[] = [];
  let timer: (() => void) | null = null;
  let delay = 0;
  let now = 0;
  const soon: Array<() => void> = [];
  const pacer = new FloodDrawPacer(
    { pause: () => log.push("pause"), resume: () => log.push("resume") },
    {
      set: (cb, ms) => {
        if (ms === 0) {
          soon.push(cb);
          return 2;
        }
        timer = cb;
        delay = ms;
        return 1;
      },
      clear: () => {
        timer = null;
      },
      now: () => now,
    },
  );
  const tick = () => {
    const due = timer;
    timer = null;
    due?.();
  };
  /** The page's next task runs `ms` after now. */
  const nextTask = (ms: number) => {
    now += ms;
    for (const cb of soon.splice(0)) cb();
  };
  return { log, pacer, tick, nextTask, delay: () => delay, timerSet: () => timer !== null };
}

const FLOOD = FLOOD_BACKLOG_CHARS;

describe("drawing during a flood of output", () => {
  it("draws once per interval while the backlog stays large, and at once when it is gone", () => {
    const h = harness();
    h.pacer.backlog(1000);
    expect(h.log).toEqual([]);
    h.pacer.backlog(FLOOD);
    expect(h.log).toEqual(["pause"]);
    expect(h.delay()).toBe(FLOOD_DRAW_INTERVAL_MS);
    h.pacer.backlog(FLOOD * 4);
    h.pacer.drawn(FLOOD * 4); // a drawing already under way when the pause came
    expect(h.log).toEqual(["pause"]);
    h.tick();
    expect(h.log).toEqual(["pause", "resume"]);
    // Until the due drawing has happened, the screen is not paused again.
    h.pacer.backlog(FLOOD * 2);
    expect(h.log).toEqual(["pause", "resume"]);
    h.pacer.drawn(FLOOD * 2);
    expect(h.log).toEqual(["pause", "resume", "pause"]);
    h.pacer.backlog(FLOOD - 1);
    expect(h.log).toHaveLength(3);
    h.pacer.backlog(0);
    expect(h.log).toEqual(["pause", "resume", "pause", "resume"]);
    expect(h.timerSet()).toBe(false);
  });

  it.each([
    { case: "the drawing after the interval finds the backlog small", after: FLOOD - 1, paused: false },
    { case: "the drawing after the interval finds it still large", after: FLOOD, paused: true },
  ])("goes back to drawing every frame only when $case", ({ after, paused }) => {
    const h = harness();
    h.pacer.backlog(FLOOD);
    h.tick();
    h.pacer.drawn(after);
    expect(h.log.at(-1)).toBe(paused ? "pause" : "resume");
    h.pacer.backlog(0);
    expect(h.log.at(-1)).toBe("resume");
  });

  it.each([
    { cost: 10, interval: FLOOD_DRAW_INTERVAL_MS },
    { cost: 120, interval: 120 * FLOOD_DRAW_SHARE },
    { cost: 900, interval: FLOOD_DRAW_INTERVAL_MAX_MS },
  ])("waits longer between drawings that cost more: $cost ms a drawing, $interval ms apart", ({ cost, interval }) => {
    const h = harness();
    h.pacer.backlog(FLOOD);
    expect(h.delay()).toBe(FLOOD_DRAW_INTERVAL_MS);
    h.tick();
    h.pacer.drawn(FLOOD);
    h.nextTask(cost);
    h.tick();
    h.pacer.drawn(FLOOD);
    expect(h.delay()).toBe(interval);
  });

  it("leaves the screen drawn when the view goes away during a flood", () => {
    const h = harness();
    h.pacer.backlog(FLOOD);
    h.pacer.dispose();
    expect(h.log).toEqual(["pause", "resume"]);
    expect(h.timerSet()).toBe(false);
    h.pacer.backlog(FLOOD);
    expect(h.log).toHaveLength(2);
  });
});

describe("the emulator's drawing switch", () => {
  it("keeps the hidden input field where it is while drawing waits, and moves it to the cursor when drawing resumes", async () => {
    const term = new Terminal();
    term.open(document.body.appendChild(document.createElement("div")));
    const field = term.textarea!;
    const write = (text: string) => new Promise<void>((resolve) => term.write(text, resolve));
    const drawing = emulatorDrawing(term)!;
    expect(drawing).not.toBeNull();

    drawing.pause();
    field.style.cssText = "";
    await write("one\r\ntwo\r\nthree");
    expect(field.style.cssText).toBe("");
    drawing.resume();
    expect(field.style.zIndex).toBe("-5");
    expect(field.style.top).not.toBe("");

    // Once drawing is back the field follows the cursor again.
    field.style.cssText = "";
    await write("\r\nfour");
    expect(field.style.zIndex).toBe("-5");
    term.dispose();
  });
});

// This file reaches into the emulator's private parts, which any release may move
// or rename: the dependency is held at the one version they were read from, and
// this fails, naming the part, as soon as one of them is not where it was.
describe("the emulator's private parts this file relies on", () => {
  it("are held at one exact version of the emulator", () => {
    const web = join(dirname(fileURLToPath(import.meta.url)), "../..");
    const manifest = JSON.parse(readFileSync(join(web, "package.json"), "utf8"));
    const installed = JSON.parse(readFileSync(join(web, "node_modules/@xterm/xterm/package.json"), "utf8"));
    const wanted: string = manifest.dependencies["@xterm/xterm"];
    expect(wanted, "the emulator's version must be exact, not a range").toMatch(/^\d+\.\d+\.\d+$/);
    expect(installed.version, "the installed emulator is not the version named").toBe(wanted);
  });

  it("are where the drawing switch and the whole-screen drawing reach them", () => {
    const term = new Terminal();
    term.open(document.body.appendChild(document.createElement("div")));
    const internals = (term as unknown as { _core?: Record<string, unknown> })._core;
    expect(internals, "Terminal._core is gone").toBeTypeOf("object");
    const service = internals!._renderService as Record<string, unknown> | undefined;
    expect(service, "_core._renderService is gone").toBeTypeOf("object");
    expect(service!._isPaused, "_core._renderService._isPaused is gone").toBeTypeOf("boolean");
    expect(service!.handleResize, "_core._renderService.handleResize is gone").toBeTypeOf("function");
    expect(internals!._syncTextArea, "_core._syncTextArea is gone").toBeTypeOf("function");

    // A view just shown is drawn at once, its pause lifted.
    service!._isPaused = true;
    drawWholeScreenNow(term);
    expect(service!._isPaused, "drawing the whole screen did not lift the pause").toBe(false);
    term.dispose();
  });
});
