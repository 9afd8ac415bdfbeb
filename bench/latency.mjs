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
export function typeAt(box, { text = TYPED, pause = KEY_PAUSE_MS, firstPause = 0 } = {}) {
  const width = Math.ceil(box.cell * (text.length + SPARE_CELLS));
  const region = [Math.max(0, Math.floor(box.x) - 2), Math.floor(box.y), width + 2, Math.max(4, Math.ceil(box.h))].join(",");
  const out = execFileSync(KEY_TO_PIXEL, ["--region", region, "--text", text, "--pause-ms", String(pause), "--first-pause-ms", String(firstPause)], {
    timeout: firstPause + text.length * (pause + 8000) + 10_000,
  });
  return out.toString().trim().split("\n").map(Number).filter((ms) => ms >= 0);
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
export async function vantorelLatency(where, { pauses = [] } = {}) {
  const dir = fs.mkdtempSync(path.join(fs.realpathSync(os.tmpdir()), "vantorel-keys-"));
  const app = await launchApp({ env: { SHELL: "/bin/bash", PS1: "$ " } });
  try {
    await app.waitForPage();
    await enter(app, where === "terminal" ? "shell" : "editor", dir);
    await app.pressKeys("End");
    await sleep(500);
    const result = { typed: typeAt(await cursorBox(app, where)), afterPause: {} };
    for (const seconds of pauses) {
      const [ms] = typeAt(await cursorBox(app, where), { text: "x", firstPause: seconds * 1000 });
      result.afterPause[seconds] = ms;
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
