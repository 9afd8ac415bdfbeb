import type { Terminal } from "@xterm/xterm";
import type { Timers } from "../ui/timers";

// Drawing of a terminal during a flood of output. Each drawing of the emulator's
// screen costs the page a fixed amount of time whatever was written since the last
// one (under a software renderer far more than the parsing of a frame's output), so
// while a large backlog streams in the screen is drawn on a clock instead of after
// every parsed slice: the time goes to the output, and the screen still moves.
// Once the backlog is gone the screen is drawn at once and every frame again.

/** Backlog (written or waiting, not yet parsed) from which output counts as a flood. */
export const FLOOD_BACKLOG_CHARS = 256 * 1024;
/** Shortest time between two drawings of the screen during a flood. */
export const FLOOD_DRAW_INTERVAL_MS = 250;
/** Longest time between two drawings of the screen during a flood. */
export const FLOOD_DRAW_INTERVAL_MAX_MS = 1000;
/** During a flood drawing takes at most about one part in this many of the page's time. */
export const FLOOD_DRAW_SHARE = 5;

export interface ScreenDrawing {
  /** Stops drawing; the screen keeps what it shows. */
  pause(): void;
  /** Draws again, the whole screen at the next frame and after that as usual. */
  resume(): void;
}

export class FloodDrawPacer {
  /** "live": drawn as usual; "paused": drawing waits for the clock; "one": one drawing is due. */
  private state: "live" | "paused" | "one" = "live";
  private timer: number | null = null;
  private disposed = false;
  /** What the last drawing cost the page: from its start to the next task the page ran. */
  private drawCostMs = 0;
  private measuring = false;

  constructor(
    private readonly drawing: ScreenDrawing,
    private readonly timers: Timers,
  ) {}

  /** The emulator's backlog changed (text written, parsed or waiting). */
  backlog(chars: number): void {
    if (this.disposed) return;
    if (chars >= FLOOD_BACKLOG_CHARS) {
      if (this.state === "live") this.pause();
    } else if (chars === 0 && this.state !== "live") {
      this.stopTimer();
      if (this.state === "paused") this.drawing.resume();
      this.state = "live";
    }
  }

  /** A drawing of the screen has happened, with this backlog left. */
  drawn(chars: number): void {
    if (this.disposed || this.state !== "one") return;
    this.measureDrawing();
    if (chars >= FLOOD_BACKLOG_CHARS) this.pause();
    else this.state = "live";
  }

  /** The time until the next drawing during a flood: longer when drawing is dear. */
  get intervalMs(): number {
    return Math.min(FLOOD_DRAW_INTERVAL_MAX_MS, Math.max(FLOOD_DRAW_INTERVAL_MS, this.drawCostMs * FLOOD_DRAW_SHARE));
  }

  dispose(): void {
    this.stopTimer();
    if (this.state === "paused") this.drawing.resume();
    this.state = "live";
    this.disposed = true;
  }

  private pause(): void {
    this.state = "paused";
    this.drawing.pause();
    this.timer = this.timers.set(() => {
      this.timer = null;
      this.state = "one";
      this.drawing.resume();
    }, this.intervalMs);
  }

  /** The page puts the drawn screen on show after the emulator's part: a task
   *  queued now runs once all of it is done. */
  private measureDrawing(): void {
    if (this.measuring) return;
    this.measuring = true;
    const start = this.timers.now();
    this.timers.set(() => {
      this.measuring = false;
      this.drawCostMs = this.timers.now() - start;
    }, 0);
  }

  private stopTimer(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }
}

interface RenderServiceInternals {
  _isPaused?: unknown;
  handleResize?: (cols: number, rows: number) => void;
}

interface CoreInternals {
  _renderService?: RenderServiceInternals;
  /** Moves the hidden input field to the cursor (for the input method), on every cursor move. */
  _syncTextArea?: () => void;
}

function core(term: Terminal): CoreInternals | undefined {
  return (term as unknown as { _core?: CoreInternals })._core;
}

function renderService(term: Terminal): RenderServiceInternals | undefined {
  return core(term)?._renderService;
}

/**
 * Draws the whole screen in the coming frame, at the grid's size. A view that has
 * just been shown is still out of sight for the emulator until after the first
 * frame the page paints (an intersection observer tells it), and its renderer
 * would only then draw and take its size: that frame would show an empty screen.
 */
export function drawWholeScreenNow(term: Terminal): void {
  const service = renderService(term);
  if (service && typeof service._isPaused === "boolean" && typeof service.handleResize === "function") {
    service._isPaused = false;
    service.handleResize(term.cols, term.rows);
  }
  term.refresh(0, term.rows - 1);
}

/** The emulator's own drawing, paused and resumed through its render service (the
 *  switch it uses for a view scrolled out of sight). Null when the emulator has no
 *  such switch: the screen is then drawn every frame.
 *
 *  The hidden input field waits with the screen: the emulator moves it to the
 *  cursor on every cursor move, and each move makes the page lay out and paint its
 *  terminal again, a good share of the page's time during a flood. It goes to the
 *  cursor when the screen is drawn again. */
export function emulatorDrawing(term: Terminal): ScreenDrawing | null {
  const internals = core(term);
  const service = internals?._renderService;
  if (!internals || !service || typeof service._isPaused !== "boolean") return null;
  const syncField = typeof internals._syncTextArea === "function" ? internals._syncTextArea : null;
  // Only a pause of ours is undone: a view out of sight stays paused.
  let ours = false;
  let fieldBehind = false;
  return {
    pause: () => {
      if (service._isPaused) return;
      service._isPaused = true;
      ours = true;
      if (syncField)
        internals._syncTextArea = () => {
          fieldBehind = true;
        };
    },
    resume: () => {
      if (!ours) return;
      ours = false;
      service._isPaused = false;
      if (syncField) {
        internals._syncTextArea = syncField;
        if (fieldBehind) syncField.call(internals);
        fieldBehind = false;
      }
      term.refresh(0, term.rows - 1);
    },
  };
}
