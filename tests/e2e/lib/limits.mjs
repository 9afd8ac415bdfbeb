// How long the end-to-end suite waits, named once for every test file.
//
// Every wait polls a condition the test can see (a page's state, a file's content on
// disk, a window shown, a row's state, a workbench's first frame) and goes on as soon
// as it holds; its limit only turns a hang into a failure that names what was awaited.
// The limits are sized for a machine loaded at several times its cores, where the
// program, its web processes and the servers it starts run many times slower than on
// a quiet one. VANTOREL_E2E_TIME_FACTOR (a number, 1 when unset) scales them all, for
// a slower machine still.
//
// The only fixed waits are part of what is tested, and named here: the quiet period of
// a check that something does not happen (which scales with the factor too: on a
// slower machine a fault takes longer to show). Keys typed at a person's pace are
// xdotool's own delay between keys.
const factor = Number(process.env.VANTOREL_E2E_TIME_FACTOR) > 0 ? Number(process.env.VANTOREL_E2E_TIME_FACTOR) : 1;
const scaled = (ms) => Math.round(ms * factor);

export const LIMITS = Object.freeze({
  // Something the program or its page does in answer to the test: a click's or a key's
  // effect, a row's new state, a native window or menu shown, a file written.
  wait: scaled(60_000),
  // A program starting or ending: the program with its window and page, a server it
  // starts and the first frame of the page that server gives.
  start: scaled(180_000),
  // The page working through a flood of output.
  flood: scaled(900_000),
});

// A check that something does not happen watches this long after the last step that
// could have made it happen (a link a click would open, a frame that would load).
export const QUIET_MS = scaled(2_000);

// How often a wait looks again.
export const POLL_MS = 50;

/** Waits `ms` in a check that nothing happens meanwhile; never a wait for something to happen. */
export const quietFor = (ms = QUIET_MS) => new Promise((r) => setTimeout(r, ms));

const pollPause = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * until(what, check): polls `check` until it answers truthy and returns that value, or
 * fails at `limit` naming `what` and, when given, what `seen()` answers then.
 */
export function waiter(limit = LIMITS.wait, seen = () => undefined, poll = POLL_MS) {
  return async (what, check) => {
    const deadline = Date.now() + limit;
    for (;;) {
      const value = await check();
      if (value) return value;
      if (Date.now() > deadline) {
        const last = seen();
        throw new Error(`gave up waiting for ${what}${last === undefined ? "" : ` (last seen: ${JSON.stringify(last)})`}`);
      }
      await pollPause(poll);
    }
  };
}

/** Polls `check` for up to LIMITS.wait. */
export const until = waiter();
