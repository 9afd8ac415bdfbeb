// Timers and the time, handed to the pieces that wait for something, so that their
// tests can run them on a clock of their own.

export interface Timers {
  set(callback: () => void, ms: number): number;
  clear(handle: number): void;
  now(): number;
}

export const windowTimers: Timers = {
  set: (callback, ms) => window.setTimeout(callback, ms),
  clear: (handle) => window.clearTimeout(handle),
  now: () => performance.now(),
};
