// Keeps an emulator's grid equal to the element it is shown in: measures the
// element, resizes the grid and tells the pseudo-terminal the size. Elements
// that are still being laid out (or hidden) measure too small, so a fit is
// tried again a few times; one request is pending at a time and a later one
// replaces it.
import type { Terminal } from "@xterm/xterm";
import type { FitAddon } from "@xterm/addon-fit";

/** Pause between two attempts to fit the grid to its element. */
export const FIT_RETRY_DELAY_MS = 40;
/** Smaller elements are not measured: they are still being laid out or hidden. */
export const MIN_FIT_SIZE_PX = 24;

export interface FitTarget {
  term: Terminal;
  fit: FitAddon;
  mount: HTMLElement;
  /** The grid has been fitted to cols × rows (sent on every fit, changed or not). */
  resized: (cols: number, rows: number) => void;
  /** A fit attempt succeeded. */
  fitted: () => void;
}

export class TerminalFitter {
  private frame: number | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;

  constructor(private readonly target: FitTarget) {}

  /** Fits at the next animation frame, trying again up to `retries` times. */
  schedule(retries: number): void {
    this.cancel();
    if (this.disposed) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      if (this.disposed) return;
      if (this.attempt()) {
        this.target.fitted();
      } else if (retries > 0) {
        this.timer = setTimeout(() => {
          this.timer = null;
          this.schedule(retries - 1);
        }, FIT_RETRY_DELAY_MS);
      }
    });
  }

  dispose(): void {
    this.disposed = true;
    this.cancel();
  }

  private cancel(): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    if (this.timer !== null) clearTimeout(this.timer);
    this.frame = null;
    this.timer = null;
  }

  /** One measurement; false when the element cannot be measured yet. */
  private attempt(): boolean {
    const { term, fit, mount } = this.target;
    const box = mount.getBoundingClientRect();
    if (box.width < MIN_FIT_SIZE_PX || box.height < MIN_FIT_SIZE_PX) return false;
    let proposal;
    try {
      proposal = fit.proposeDimensions();
    } catch {
      return false;
    }
    if (!proposal || !Number.isFinite(proposal.cols) || !Number.isFinite(proposal.rows)) return true;
    const cols = Math.max(2, proposal.cols);
    const rows = Math.max(1, proposal.rows);
    if (term.cols !== cols || term.rows !== rows) term.resize(cols, rows);
    this.target.resized(cols, rows);
    term.refresh(0, term.rows - 1);
    return true;
  }
}
