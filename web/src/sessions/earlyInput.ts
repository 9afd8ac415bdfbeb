// Keys typed while a new terminal is being started. Until the terminal is there the
// keyboard stays on the control that started it, which would take them (Space
// presses the button again, a letter picks another shell from the list); so they
// are caught from the moment of the press and handed to the terminal, in order,
// once it takes the keyboard. A click elsewhere ends the catching.

/** Keys are caught for at most this long while the terminal is being started... */
export const EARLY_INPUT_LIMIT_MS = 10_000;
/** ...and this long once it exists, for its view to take the keyboard (it may never be shown). */
export const EARLY_INPUT_VIEW_WAIT_MS = 2000;

interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

const NAMED_KEYS: Record<string, string> = {
  Enter: "\r",
  Backspace: "\x7f",
  Tab: "\t",
  Escape: "\x1b",
  ArrowUp: "\x1b[A",
  ArrowDown: "\x1b[B",
  ArrowRight: "\x1b[C",
  ArrowLeft: "\x1b[D",
  Home: "\x1b[H",
  End: "\x1b[F",
  Delete: "\x1b[3~",
};

/** What a key sends to a terminal's program, as the terminal would send it; null for nothing. */
export function keyToTerminalInput(e: KeyLike): string | null {
  if (e.metaKey) return null;
  const tab = e.key === "Tab" || e.code === "Tab";
  if (tab && e.shiftKey && !e.ctrlKey && !e.altKey) return "\x1b[Z";
  const named = NAMED_KEYS[tab ? "Tab" : e.key];
  if (named !== undefined) return e.ctrlKey ? null : (e.altKey ? "\x1b" : "") + named;
  if ([...e.key].length !== 1) return null;
  if (e.ctrlKey) {
    if (e.key === " ") return "\0";
    const code = e.key.toUpperCase().charCodeAt(0);
    // Control with @, A to Z, [, \, ], ^ and _ gives the control characters 0 to 31.
    if (code < 0x40 || code > 0x5f) return null;
    return (e.altKey ? "\x1b" : "") + String.fromCharCode(code & 0x1f);
  }
  return (e.altKey ? "\x1b" : "") + e.key;
}

const KEY_EVENTS = ["keydown", "keypress", "keyup"] as const;

interface Catch {
  data: string;
  sessionId: string | null;
  catching: boolean;
  stop: () => void;
}

let current: Catch | null = null;
/** Keys caught for a terminal whose view has not taken the keyboard yet, by session id. */
const caught = new Map<string, string>();

/** Keys caught for a terminal that exists go where its view will find them. */
function settle(c: Catch): void {
  if (c.sessionId === null) return;
  if (c.data) caught.set(c.sessionId, (caught.get(c.sessionId) ?? "") + c.data);
  c.data = "";
}

/**
 * From now on keys go to the terminal being started. Call the answer with its session
 * id once it exists, or with null when it could not be started (the keys are dropped).
 */
export function catchKeysForNewTerminal(): (sessionId: string | null) => void {
  if (current) {
    current.stop();
    current = null;
  }
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== document.body) active.blur();
  const c: Catch = { data: "", sessionId: null, catching: true, stop: () => {} };
  const onKey = (e: KeyboardEvent) => {
    if (e.type === "keydown") {
      const data = keyToTerminalInput(e);
      if (data !== null) c.data += data;
    }
    e.preventDefault();
    e.stopImmediatePropagation();
  };
  const stop = () => {
    if (!c.catching) return;
    c.catching = false;
    clearTimeout(timer);
    for (const type of KEY_EVENTS) window.removeEventListener(type, onKey, true);
    window.removeEventListener("pointerdown", stop, true);
    if (current === c) current = null;
    settle(c);
  };
  let timer = setTimeout(stop, EARLY_INPUT_LIMIT_MS);
  c.stop = stop;
  for (const type of KEY_EVENTS) window.addEventListener(type, onKey, true);
  window.addEventListener("pointerdown", stop, true);
  current = c;
  return (sessionId) => {
    if (sessionId === null) {
      c.data = "";
      stop();
      return;
    }
    c.sessionId = sessionId;
    if (!c.catching) settle(c);
    else {
      clearTimeout(timer);
      timer = setTimeout(stop, EARLY_INPUT_VIEW_WAIT_MS);
    }
  };
}

/** The terminal of the session took the keyboard: the keys typed for it so far, in order. */
export function takeEarlyInput(sessionId: string): string {
  if (current?.sessionId === sessionId) current.stop();
  const data = caught.get(sessionId) ?? "";
  caught.delete(sessionId);
  return data;
}
