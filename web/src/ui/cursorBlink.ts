// The cursor of a terminal blinks while the terminal is in use and settles,
// shown, once it has been left alone for a while, as the desktop's own text
// cursors do (GTK's cursor-blink timeout). Each blink repaints the window, which
// costs a good share of a core where drawing is done in software: a terminal
// left idle must not keep painting twice a second.

import { windowTimers, type Timers } from "./timers";

/** GTK's default: the cursor stops blinking this long after the last input or output. */
export const CURSOR_BLINK_TIMEOUT_MS = 10_000;

export interface SettlingBlink {
  /** Something happened (a key, output, the focus): blink again, for another timeout. */
  wake: () => void;
  dispose: () => void;
}

/**
 * Turns blinking on through `setBlink(true)` at once and on every `wake` after it
 * settled, and off through `setBlink(false)` once `timeoutMs` passed without a
 * `wake`. `setBlink` is called only when the state changes. A wake only notes
 * the time (output wakes it many times a second); the one timer looks at it when
 * it runs out.
 */
export function settlingBlink(
  setBlink: (on: boolean) => void,
  timeoutMs = CURSOR_BLINK_TIMEOUT_MS,
  clock: Timers = windowTimers,
): SettlingBlink {
  let blinking = false;
  let lastWake = 0;
  let timer: number | null = null;
  let disposed = false;
  const settleLater = (ms: number) => {
    timer = clock.set(() => {
      timer = null;
      const left = lastWake + timeoutMs - clock.now();
      if (left > 0) {
        settleLater(left);
        return;
      }
      blinking = false;
      setBlink(false);
    }, ms);
  };
  const wake = () => {
    if (disposed) return;
    lastWake = clock.now();
    if (timer === null) settleLater(timeoutMs);
    if (!blinking) {
      blinking = true;
      setBlink(true);
    }
  };
  wake();
  return {
    wake,
    dispose: () => {
      disposed = true;
      if (timer !== null) clock.clear(timer);
      timer = null;
    },
  };
}
