// Key-to-pixel latency: real key presses (the X test extension) into the program's
// terminal and its code editor, the floor's xterm.js page and sakura, timed from the
// press to the first frame on the screen that shows the typed line change
// (build-test/bench/key_to_pixel). Typed at a person's pace, and once after a pause.
// Used by perf.mjs (--parts latency).
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { launchApp } from "../tests/e2e/lib/app.mjs";
import { enter } from "./states.mjs";
import { sleep, waitUntil } from "./lib.mjs";

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const KEY_TO_PIXEL = path.join(REPO, "build-test/bench/key_to_pixel");
const FLOOR = path.join(REPO, "build-test/bench/floor");
/** The keys typed in one run, one at a time: letters only (nothing the shell acts on). */
const TYPED = "abcdefghijklmnopqrst";
/** Between two keys: a person typing quickly. */
const KEY_PAUSE_MS = 150;
/** The line watched: from the cursor on, this many cells more than the keys typed. */
const SPARE_CELLS = 2;

const xdotool = (...args) => execFileSync("xdotool", args).toString().trim();

/** Milliseconds per key typed into the line whose cursor is at the box given (screen pixels). */
export function typeAt(box, options = {}) {
  return typeTimed(box, options).map((k) => k.ms).filter((ms) => ms >= 0);
}

/** As typeAt, each key with the wall-clock time of its press (`at`, ms since 1970); a lost key has ms -1. */
function typeTimed(box, { text = TYPED, pause = KEY_PAUSE_MS, firstPause = 0 } = {}) {
  const width = Math.ceil(box.cell * (text.length + SPARE_CELLS));
  const region = [Math.max(0, Math.floor(box.x) - 2), Math.floor(box.y), width + 2, Math.max(4, Math.ceil(box.h))].join(",");
  const args = ["--region", region, "--text", text, "--pause-ms", String(pause), "--first-pause-ms", String(firstPause), "--stamps"];
  // A guard against a hang only: on a machine loaded a hundred times over, a key's wait
  // for a blink and for its frame took many times their own limits.
  const out = execFileSync(KEY_TO_PIXEL, args, { timeout: 2 * firstPause + text.length * (pause + 30_000) + 60_000 });
  return out.toString().trim().split("\n").map((line) => {
    const [ms, at] = line.split(" ").map(Number);
    return { ms, at };
  });
}

// Marks the page sets for every key (wall-clock ms): the keydown reaching the
// window, the input event after the view's own key handling, the start of the
// next frame (its animation callbacks) and the end of that frame's work on the
// page's thread (a task queued from the frame runs after its layout and painting).
const INSTALL_MARKS = `
  const now = () => performance.timeOrigin + performance.now();
  const marks = (window.__benchKeyMarks = []);
  addEventListener("keydown", () => {
    const m = { keydown: now() };
    marks.push(m);
    requestAnimationFrame(() => {
      m.frame = now();
      setTimeout(() => (m.frameDone = now()), 0);
    });
  }, true);
  addEventListener("input", () => { const m = marks.at(-1); if (m && m.input === undefined) m.input = now(); }, true);`;

/** Each key's time split at the page's marks: press → keydown → frame start → frame done → on the screen. */
function keyBreakdown(keys, marks) {
  return keys.map((k, i) => {
    const m = marks[i];
    if (!m || k.ms < 0) return { ms: k.ms };
    const r = (x) => Math.round(x * 10) / 10;
    return {
      ms: k.ms,
      toKeydown: r(m.keydown - k.at),
      handlers: m.input === undefined ? null : r(m.input - m.keydown),
      toFrame: r(m.frame - m.keydown),
      frameWork: r(m.frameDone - m.frame),
      toScreen: r(k.at + k.ms - m.frameDone),
    };
  });
}

/** The page's top left corner on the screen. */
async function pageOrigin(app) {
  const xid = await app.windowId();
  const g = Object.fromEntries(xdotool("getwindowgeometry", "--shell", xid).split("\n").map((l) => l.split("=")));
  return { x: Number(g.X), y: Number(g.Y) + (await app.menuBarHeight()) };
}

/** Where the program's typed text lands: the terminal's cursor cell (its input field sits there) or the editor's caret. */
async function cursorBox(app, where) {
  const box = await app.session.execute(
    where === "terminal"
      ? `const f = document.activeElement; const r = f.getBoundingClientRect();
         return { x: r.left, y: r.top, h: r.height, cell: r.width };`
      : `const r = document.querySelector('.monaco-editor .cursors-layer .cursor').getBoundingClientRect();
         const line = document.querySelector('.monaco-editor .view-line span span');
         const cell = line ? line.getBoundingClientRect().width / Math.max(1, line.textContent.length) : 8;
         return { x: r.left, y: r.top, h: r.height, cell };`,
  );
  const origin = await pageOrigin(app);
  return { ...box, x: box.x + origin.x, y: box.y + origin.y };
}

/**
 * The program's key-to-pixel: `typed` at a person's pace, `afterPause` one key
 * after each of `pauses` seconds of idling, in the terminal or in the editor.
 */
export async function vantorelLatency(where, { pauses = [], marks = false, env = {}, whileTyping = null } = {}) {
  const dir = fs.mkdtempSync(path.join(fs.realpathSync(os.tmpdir()), "vantorel-keys-"));
  const app = await launchApp({ env: { SHELL: "/bin/bash", PS1: "$ ", ...env } });
  try {
    await app.waitForPage();
    await enter(app, where === "terminal" ? "shell" : "editor", dir);
    await app.pressKeys("End");
    await sleep(500);
    if (marks) await app.session.execute(INSTALL_MARKS);
    const pageMarks = () => (marks ? app.session.execute("return window.__benchKeyMarks.splice(0);") : []);
    const box = await cursorBox(app, where);
    const stopWatching = whileTyping ? await whileTyping(app) : null;
    const keys = typeTimed(box);
    await stopWatching?.();
    const result = { typed: keys.map((k) => k.ms).filter((ms) => ms >= 0), afterPause: {} };
    if (marks) result.typedMarks = keyBreakdown(keys, await pageMarks());
    for (const seconds of pauses) {
      const key = typeTimed(await cursorBox(app, where), { text: "x", firstPause: seconds * 1000 });
      result.afterPause[seconds] = key[0].ms >= 0 ? key[0].ms : undefined;
      if (marks) (result.afterPauseMarks ??= {})[seconds] = keyBreakdown(key, await pageMarks())[0];
    }
    return result;
  } finally {
    await app.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/** The screen box of a window of `pid` (the first one xdotool finds). */
async function windowOf(pid) {
  const xid = await waitUntil("the window", () => {
    try {
      return xdotool("search", "--onlyvisible", "--pid", String(pid)).split("\n")[0];
    } catch {
      return null;
    }
  });
  const g = Object.fromEntries(xdotool("getwindowgeometry", "--shell", xid).split("\n").map((l) => l.split("=")));
  return { xid, x: Number(g.X), y: Number(g.Y), w: Number(g.WIDTH), h: Number(g.HEIGHT) };
}

/** The blinking cursor's box in the window, while it still blinks. */
function findCursor(win) {
  const [x, y, w, h] = execFileSync(KEY_TO_PIXEL, ["--find-cursor", [win.x, win.y, win.w, win.h].join(",")]).toString().trim().split(" ").map(Number);
  // A block or a bar; a cell is never wider than it is high.
  return { x, y, h, cell: Math.min(w, h) };
}

/** Another terminal's key-to-pixel: its window found, the cursor found while it blinks, then as for the program. */
async function peerLatency(child, readyAt, { pauses = [] } = {}) {
  const win = await windowOf(child.pid);
  if (process.env.BENCH_DEBUG) console.error("window", JSON.stringify(win));
  xdotool("windowfocus", "--sync", win.xid);
  await readyAt();
  const box = findCursor(win);
  if (process.env.BENCH_DEBUG) console.error("cursor", JSON.stringify(win), JSON.stringify(box));
  const result = { typed: typeAt(box), afterPause: {} };
  for (const seconds of pauses) {
    // The line has grown by the keys typed: the next key lands after them.
    const moved = { ...box, x: box.x + box.cell * (TYPED.length + Object.keys(result.afterPause).length) };
    [result.afterPause[seconds]] = typeAt(moved, { text: "x", firstPause: seconds * 1000 });
  }
  return result;
}

/** The floor's xterm.js page: its shown terminal, right after its four terminals showed their prompts. */
export async function floorLatency(pageFolder, grid, options) {
  const child = spawn(FLOOR, [pageFolder, `terminals.html?cols=${grid.cols}&rows=${grid.rows}`], {
    env: { ...process.env, SHELL: "/bin/bash", PS1: "$ " },
    stdio: ["ignore", "pipe", "ignore"],
  });
  let ready = false;
  child.stdout.on("data", (chunk) => (ready ||= /^ready$/m.test(String(chunk))));
  try {
    return await peerLatency(child, () => waitUntil("the floor's terminals", () => ready), options);
  } finally {
    child.kill("SIGTERM");
    await sleep(500);
  }
}

/** sakura with one tab on a shell, as soon as its window shows. */
export async function sakuraLatency(options) {
  // Its cursor blinks only when told to: the cursor is found by its blink.
  const config = fs.mkdtempSync(path.join(os.tmpdir(), "bench-sakura-"));
  fs.mkdirSync(path.join(config, "sakura"));
  fs.writeFileSync(path.join(config, "sakura", "sakura.conf"), "[sakura]\nblinking_cursor=Yes\n");
  const env = { ...process.env, SHELL: "/bin/bash", PS1: "$ ", XDG_CONFIG_HOME: config };
  const child = spawn("sakura", [], { env, stdio: "ignore" });
  try {
    return await peerLatency(child, () => sleep(3000), options);
  } finally {
    child.kill("SIGTERM");
    await sleep(500);
    fs.rmSync(config, { recursive: true, force: true });
  }
}

// On its own (through scripts/with-display.sh, as bench/run.sh does): the program's keys with the
// page's marks, one JSON line per run.
//
//   node bench/latency.mjs [--where terminal|editor] [--pauses 10,30] [--runs N] [--env NAME=VALUE]...
//
// --env sets a variable for the program and its web process (an engine setting to try).
if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const opts = { where: "terminal", pauses: [], runs: 1, env: {} };
  for (let i = 2; i < process.argv.length; i++) {
    const a = process.argv[i];
    if (a === "--where") opts.where = process.argv[++i];
    else if (a === "--pauses") opts.pauses = process.argv[++i].split(",").map(Number);
    else if (a === "--runs") opts.runs = Number(process.argv[++i]);
    else if (a === "--env") {
      const [name, ...value] = process.argv[++i].split("=");
      opts.env[name] = value.join("=");
    } else throw new Error(`unknown argument ${a}`);
  }
  for (let run = 1; run <= opts.runs; run++) {
    const load = os.loadavg()[0];
    const r = await vantorelLatency(opts.where, { pauses: opts.pauses, marks: true, env: opts.env });
    console.log(JSON.stringify({ run, where: opts.where, env: opts.env, load, ...r }));
  }
}
