// A small W3C WebDriver client over fetch, for WebKitWebDriver.
//
//   const driver = await startDriver({ env })      // WebKitWebDriver on a free loopback port
//   const s = await driver.newSession(capabilities) // -> Session; fails after a time-out
//   s.execute(script, args)        // synchronous script (function body; `arguments` holds args)
//   s.executeAsync(script, args)   // asynchronous script; the last argument is the done callback
//   s.navigate(url[, timeoutMs]) / s.url() / s.title()
//   s.find(css) -> element id; s.click(id); s.type(id, text); s.keys(...chords)
//   s.actions(list) / s.releaseActions()          // raw W3C input actions
//   s.windowRect()
//   s.delete()                     // ends the session (the program's window closes)
//   driver.stop()                  // ends WebKitWebDriver
// Errors of the remote end are thrown as WebDriverError with the protocol's `error` and `message`.
import { spawn } from "node:child_process";
import net from "node:net";

import { LIMITS } from "./limits.mjs";

// Creating a session starts the program; a program that never answers must not hang the suite.
// A command may run a script for up to the session's script limit (LIMITS.wait), and the
// driver answers it once the page is free: a command gets longer than that.
const SESSION_TIMEOUT_MS = LIMITS.start;
const COMMAND_TIMEOUT_MS = LIMITS.start;
const DRIVER_START_TIMEOUT_MS = LIMITS.wait;
// Asked whether it is up, a driver not listening yet refuses at once; one listening answers within this.
const STATUS_TIMEOUT_MS = 10_000;
const DRIVER_POLL_MS = 100;

export class WebDriverError extends Error {
  constructor(error, message) {
    super(`${error}: ${message}`);
    this.error = error;
  }
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function request(base, method, path, body, timeoutMs = COMMAND_TIMEOUT_MS) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await res.text();
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    throw new WebDriverError("invalid response", text);
  }
  const value = data.value;
  if (!res.ok) {
    throw new WebDriverError(value?.error ?? String(res.status), value?.message ?? text);
  }
  return value;
}

// Key values of the W3C keyboard actions.
export const Key = { CONTROL: "\uE009", SHIFT: "\uE008", ALT: "\uE00A", ENTER: "\uE007", ESCAPE: "\uE00C" };

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }
  cmd(method, path, body, timeoutMs) {
    return request(this.base, method, `/session/${this.id}${path}`, body, timeoutMs);
  }
  execute(script, args = []) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }
  executeAsync(script, args = []) {
    return this.cmd("POST", "/execute/async", { script, args });
  }
  // A navigation the program refuses never answers: give such a call a short `timeoutMs`.
  navigate(url, timeoutMs) {
    return this.cmd("POST", "/url", { url }, timeoutMs);
  }
  url() {
    return this.cmd("GET", "/url");
  }
  title() {
    return this.cmd("GET", "/title");
  }
  windowRect() {
    return this.cmd("GET", "/window/rect");
  }
  async find(css) {
    const el = await this.cmd("POST", "/element", { using: "css selector", value: css });
    return Object.values(el)[0];
  }
  click(id) {
    return this.cmd("POST", `/element/${id}/click`, {});
  }
  type(id, text) {
    return this.cmd("POST", `/element/${id}/value`, { text });
  }
  actions(actions) {
    return this.cmd("POST", "/actions", { actions });
  }
  releaseActions() {
    return this.cmd("DELETE", "/actions");
  }
  // Presses each chord in turn: keys("a", [Key.CONTROL, "c"]) types a, then Ctrl+C.
  async keys(...chords) {
    const list = [];
    for (const chord of chords) {
      const keys = Array.isArray(chord) ? chord : [chord];
      for (const k of keys) list.push({ type: "keyDown", value: k });
      for (const k of [...keys].reverse()) list.push({ type: "keyUp", value: k });
    }
    await this.actions([{ type: "key", id: "keyboard", actions: list }]);
  }
  delete() {
    return request(this.base, "DELETE", `/session/${this.id}`);
  }
}

export async function startDriver({ env = process.env } = {}) {
  const port = await freePort();
  const child = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + DRIVER_START_TIMEOUT_MS;
  for (;;) {
    if (child.exitCode !== null || child.signalCode !== null) throw new Error(`WebKitWebDriver exited: ${output}`);
    try {
      const status = await request(base, "GET", "/status", undefined, STATUS_TIMEOUT_MS);
      if (status?.ready !== false) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      child.kill();
      throw new Error(`WebKitWebDriver did not start: ${output}`);
    }
    await new Promise((r) => setTimeout(r, DRIVER_POLL_MS));
  }
  return {
    base,
    output: () => output,
    async newSession(capabilities) {
      const value = await request(base, "POST", "/session", { capabilities }, SESSION_TIMEOUT_MS);
      return new Session(base, value.sessionId);
    },
    async stop() {
      // A driver ended by a signal has no exit code, only a signal code.
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await exited;
    },
  };
}
