// Side-by-side benchmark of the real program against the floor of its stack and
// other terminals on this machine: start-up to the first painted page, 100 MB of
// output shown in full (the program's echo delay of another terminal is timed
// during a second flood, as the probes cost its page time the others don't spend),
// memory (anonymous and PSS) idle / with 4 terminals / after the flood, CPU of 4
// terminals while the cursor blinks and once it has settled, read_dir of a
// 50,000-file folder against find, a burst of 200 terminal starts and stops, the
// CPU of each state a user leaves the window in (bench/states.mjs) and key-to-pixel
// latency in a terminal and in the editor (bench/latency.mjs).
// Run it through bench/run.sh, which gives it its own X server.
//
//   node bench/perf.mjs [--rounds N] [--idle-seconds S] [--flood-mb M]
//                       [--only vantorel,floor,floor-tuned,sakura,xterm]
//                       [--parts startup,memory,cpu,flood,readdir,burst,states,latency]
//
// The floor is build-test/bench/floor: the window and web view alone, idle on a
// dark page and with a page of 4 xterm.js terminals put together from the web
// UI's own packages (web/node_modules); "floor-tuned" is the same with the
// program's settings for the web process (measured only when named in --only).
// --parts measures only the parts named (all of them by default); the table
// then shows "–" for the rest.
// Figures are medians over the rounds (min–max beside them); the programs take
// turns within each round so that a busy machine weighs on all of them alike.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { BINARY, launchApp } from "../tests/e2e/lib/app.mjs";
import { cpuDuring, cpuPercent, median, programProcesses, programPid, quantile, sleep, spread, waitUntil } from "./lib.mjs";
import { floorIdleCpu, stateCpu, STATES, statesTable } from "./states.mjs";
import { floorLatency, sakuraLatency, vantorelLatency } from "./latency.mjs";

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const FIRST_PAINT = path.join(REPO, "build-test/bench/first_paint");
const FLOOR = path.join(REPO, "build-test/bench/floor");
const XTERM_PACKAGES = path.join(REPO, "web/node_modules/@xterm");
const T = "window.__VANTOREL_TEST__";

const QUIET_BEFORE_STARTUP_MS = 3000;
// After the 4th terminal: the blinking cursor is measured from 1 s to 8 s, the
// memory then; the blink settles 10 s after the terminal was last used, and the
// idle measure starts 2 s after that.
const BLINK_FROM_MS = 1000;
const BLINK_SECONDS = 7;
const SETTLED_AFTER_MS = 12_000;
// The program's own settings for its web process (src/platform/webview.cpp), for "floor-tuned";
// the floor takes the interval of the web process's memory checks from FLOOR_MEMORY_CHECK_INTERVAL_S.
const WEB_PROCESS_SETTINGS = {
  JSC_heapGrowthMaxIncrease: "1",
  FLOOR_MEMORY_CHECK_INTERVAL_S: "120",
  ...(hasGpuRenderNode() ? {} : { WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1", WEBKIT_SKIA_CPU_PAINTING_THREADS: "2" }),
};
const PARTS = ["startup", "memory", "cpu", "flood", "readdir", "burst", "states", "latency"];
// The first key after this long a pause is timed once a round (latency).
const FIRST_KEY_PAUSE_S = 30;
// Five rounds by default: the idle CPU of a round moves by half and more on a busy
// machine, and the median of five with its spread says what three do not.
const opts = { rounds: 5, idleSeconds: 30, floodMb: 100, only: null, files: 50_000, burst: 200, parts: new Set(PARTS) };
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  const next = () => process.argv[++i];
  if (a === "--rounds") opts.rounds = Number(next());
  else if (a === "--idle-seconds") opts.idleSeconds = Number(next());
  else if (a === "--flood-mb") opts.floodMb = Number(next());
  else if (a === "--only") opts.only = new Set(next().split(","));
  else if (a === "--parts") {
    opts.parts = new Set(next().split(","));
    for (const part of opts.parts) if (!PARTS.includes(part)) throw new Error(`unknown part ${part} (known: ${PARTS.join(", ")})`);
  }
  else throw new Error(`unknown argument ${a}`);
}

const measures = (part) => opts.parts.has(part);
function hasGpuRenderNode() {
  try {
    return fs.readdirSync("/dev/dri").some((name) => name.startsWith("renderD"));
  } catch {
    return false;
  }
}
const have = (cmd) => spawnSync("sh", ["-c", `command -v ${cmd}`]).status === 0;
// ---------------------------------------------------------------------------
// Processes: the tree below a process, its proportional memory and CPU time.
// The shells that terminals run are left out: they are the same for every program.

// Anonymous memory and PSS, in MB. PSS moves with what else the machine maps (a
// library's pages are shared out among every process that maps them); the
// anonymous memory is the program's own.
function memoryMb(roots) {
  const kb = { anon: 0, pss: 0 };
  const anonByProcess = {};
  for (const p of programProcesses(roots)) {
    try {
      const rollup = fs.readFileSync(`/proc/${p.pid}/smaps_rollup`, "utf8");
      const anon = Number(/^Anonymous:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      kb.anon += anon;
      kb.pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      anonByProcess[p.comm] = Math.round(((anonByProcess[p.comm] ?? 0) + anon / 1024) * 10) / 10;
    } catch {
      // gone meanwhile
    }
  }
  return { anon: kb.anon / 1024, pss: kb.pss / 1024, anonByProcess };
}

// The memory and CPU of 4 open terminals, from the moment the 4th showed its
// prompt: the blinking phase, the memory, then the idle phase once the blink has
// settled. `blinking()`, when given, tells whether a cursor still blinks.
async function terminalsFigures(roots, readyAt, result, blinking = null) {
  const until = (ms) => sleep(Math.max(0, readyAt + ms - Date.now()));
  if (measures("cpu")) {
    await until(BLINK_FROM_MS);
    result.cpuBlink = await cpuPercent(roots, BLINK_SECONDS);
  }
  await until(BLINK_FROM_MS + BLINK_SECONDS * 1000);
  if (measures("memory")) result.mem4 = memoryMb(roots);
  if (measures("cpu")) {
    await until(SETTLED_AFTER_MS);
    if (blinking && (await blinking())) result.blinkNotSettled = true;
    result.cpuByProcess = {};
    result.cpuIdle = await cpuPercent(roots, opts.idleSeconds, result.cpuByProcess);
    if (blinking && (await blinking())) result.blinkNotSettled = true;
  }
}

function killTree(pid) {
  try {
    process.kill(pid, "SIGTERM");
  } catch {
    // gone
  }
}

// ---------------------------------------------------------------------------
// Fixtures

const work = fs.mkdtempSync(path.join(fs.realpathSync(os.tmpdir()), "vantorel-bench-"));
const floodFile = path.join(work, "flood.txt");
const projectDir = path.join(work, "project");
// The 50,000-file folder is a project of its own, never opened: the memory figures
// are those of one project with 4 terminals, not of an explorer holding that tree.
const treeProjectDir = path.join(work, "tree-project");
const treeDir = path.join(treeProjectDir, "tree");

// The floor's pages beside the scripts they load, taken from the web UI's packages.
const floorPage = path.join(work, "floor-page");
function makeFloorPage() {
  fs.mkdirSync(floorPage, { recursive: true });
  for (const name of fs.readdirSync(path.join(REPO, "bench/floor"))) fs.copyFileSync(path.join(REPO, "bench/floor", name), path.join(floorPage, name));
  for (const [from, to] of [
    ["xterm/lib/xterm.js", "xterm.js"],
    ["xterm/css/xterm.css", "xterm.css"],
    ["addon-webgl/lib/addon-webgl.js", "addon-webgl.js"],
  ]) {
    const source = path.join(XTERM_PACKAGES, from);
    if (!fs.existsSync(source)) throw new Error(`${source} is missing: run npm ci in web/ first`);
    fs.copyFileSync(source, path.join(floorPage, to));
  }
}

function makeFixtures() {
  // ANSI-coloured numbered lines, about 100 bytes each.
  const fd = fs.openSync(floodFile, "w");
  const target = opts.floodMb * 1_000_000;
  let written = 0;
  let n = 0;
  while (written < target) {
    const lines = [];
    for (let i = 0; i < 10_000; i++, n++) {
      const c = 31 + (n % 7);
      lines.push(`\x1b[${c}m${String(n).padStart(9, "0")}\x1b[0m lorem ipsum dolor sit amet, consectetur adipiscing elit \x1b[1;${c}mbold\x1b[0m tail\n`);
    }
    const chunk = lines.join("");
    fs.writeSync(fd, chunk);
    written += Buffer.byteLength(chunk);
  }
  fs.closeSync(fd);
  fs.mkdirSync(treeDir, { recursive: true });
  if (measures("readdir")) for (let i = 0; i < opts.files; i++) fs.writeFileSync(path.join(treeDir, `file-${String(i).padStart(5, "0")}.txt`), "");
  fs.mkdirSync(projectDir, { recursive: true });
}

// ---------------------------------------------------------------------------
// Start-up: the time from exec to the first painted frame, seen on the screen.

function firstPaint(samples, argv, env = {}) {
  const args = [];
  for (const [kind, x, y, colour] of samples) args.push(`--${kind}`, colour ? `${x},${y},${colour}` : `${x},${y}`);
  const out = execFileSync(FIRST_PAINT, [...args, "--limit-ms", "60000", "--", ...argv], {
    env: { ...process.env, ...env },
    stdio: ["ignore", "pipe", "ignore"],
  })
    .toString()
    .trim()
    .split(" ");
  return { mappedMs: Number(out[0]), paintedMs: Number(out[1]), pid: Number(out[2]) };
}

async function startupOf(program) {
  let r;
  if (program === "vantorel") {
    const home = path.join(work, "startup-home");
    fs.mkdirSync(path.join(home, ".local/share"), { recursive: true });
    // The rail's border line and the dark main area of the page: the window
    // itself is as dark as the page from its first frame, the line is the page's.
    r = firstPaint(
      [
        ["colour", 51, 300, "6fc3df"],
        ["dark", 600, 400],
      ],
      [BINARY],
      { HOME: home, XDG_DATA_HOME: path.join(home, ".local/share") },
    );
  } else if (program === "floor" || program === "floor-tuned") {
    // The same points: the dark page has a line where the program's rail has its border.
    r = firstPaint(
      [
        ["colour", 51, 300, "6fc3df"],
        ["dark", 600, 400],
      ],
      [FLOOR, floorPage, "dark.html"],
      floorEnv(program),
    );
  } else if (program === "xterm") {
    r = firstPaint([["changed", 100, 100]], ["xterm", "-geometry", "80x24+0+0"]);
  } else {
    r = firstPaint([["changed", 100, 100]], ["sakura"]);
  }
  await sleep(300);
  killTree(r.pid);
  await sleep(700);
  return r.paintedMs;
}

const floorEnv = (program) => (program === "floor-tuned" ? WEB_PROCESS_SETTINGS : {});

// ---------------------------------------------------------------------------
// The program itself, driven through its page.

async function vantorelRound() {
  const result = {};
  const app = await launchApp({ env: { SHELL: "/bin/bash" } });
  try {
    const run = (script, args = []) => app.session.execute(script, args);
    const pageAsync = (script, args = []) => app.session.executeAsync(script, args);
    // Our instance is the one whose HOME is the fresh folder (other runs may be going on).
    const appPid = programPid(app.home);
    await app.waitForPage();
    const created = await app.invoke("create_project", { name: "Bench", path: projectDir, color: "#4c8cf5", badge: "BEN" });
    if (!created.ok) throw new Error(created.error);
    const projectId = created.value.id;
    const treeProject = await app.invoke("create_project", { name: "Tree", path: treeProjectDir, color: "#4c8cf5", badge: "TRE" });
    if (!treeProject.ok) throw new Error(treeProject.error);
    await run("location.reload();");
    await app.waitForPage();
    await app.waitFor(`return !!document.querySelector('[data-project-id="${projectId}"] button');`);
    await app.session.click(await app.session.find(`[data-project-id="${projectId}"] button`));
    await app.waitFor(`return document.querySelector('[data-section="Terminals"]') !== null;`);
    await sleep(3000);
    if (measures("memory")) result.memIdle = memoryMb([appPid]);

    const tail = (id, n = 3) => run(`return ${T}.terminalTail(arguments[0], arguments[1]);`, [id, n]);
    const ids = [];
    for (let i = 0; i < 4; i++) {
      const before = new Set(ids);
      await app.session.click(await app.session.find('[data-section="Terminals"] button[aria-label="New Terminal"]'));
      const id = await app.waitFor(
        `const known = new Set(arguments[0]); const s = ${T}.sessions().find((r) => !known.has(r.sessionId) && r.kind === "terminal"); return s && s.sessionId;`,
        [[...before]],
      );
      await waitUntil("a prompt", async () => /[$#] $/.test((await tail(id, 1)) ?? ""));
      ids.push(id);
    }
    const readyAt = Date.now();
    grid = await run(`return ${T}.terminalSize(arguments[0]);`, [ids[3]]);
    const blinking = () => run(`return arguments[0].some((id) => ${T}.terminalStats(id).cursorBlink);`, [ids]);
    await terminalsFigures([appPid], readyAt, result, blinking);

    if (measures("flood")) {
      // Timed as the others' is, with nothing else going on; the echo of another
      // terminal is timed during a second flood (the probes cost the page time).
      result.floodCpuByProcess = {};
      await cpuDuring([appPid], () => vantorelFlood(app, ids, tail, result, { echo: false }), result.floodCpuByProcess);
    }
    if (measures("flood") && measures("memory")) {
      await sleep(5000);
      result.memAfter = memoryMb([appPid]);
    }
    if (measures("flood")) await vantorelFlood(app, ids, tail, result, { echo: true });
    if (measures("readdir")) await vantorelReadDir(pageAsync, result);
    if (measures("burst")) await vantorelBurst(run, projectId, result);
  } finally {
    await app.close();
  }
  return result;
}

// The flood, in the terminal on show: its time, or with `echo` the echo of another
// terminal meanwhile, typed once a second.
async function vantorelFlood(app, ids, tail, result, { echo }) {
  const run = (script, args = []) => app.session.execute(script, args);
  const flooding = ids[3];
  const other = ids[0];
  const started = Date.now();
  await app.invoke("pty_write", { sessionId: flooding, data: `cat '${floodFile}'; echo FLOOD-DONE-$((6*7))\r` });
  const echoes = [];
  let done = false;
  let ping = 0;
  while (!done) {
    if (echo) {
      // Typed into the emulator as a keystroke is, and timed in the page: from the
      // input to the first frame whose screen holds its echo.
      const token = `ping-${++ping}`;
      const ms = await app.session.executeAsync(
        `const [sessionId, line, token, done] = arguments;
         const t0 = performance.now();
         const seen = () => new RegExp("^" + token + "$", "m").test(${T}.terminalTail(sessionId, 4) ?? "");
         const frame = () => (seen() ? done(performance.now() - t0) : requestAnimationFrame(frame));
         if (${T}.typeText(sessionId, line)) frame(); else done("no such terminal");`,
        [other, `echo ${token.replace("-", "-''")}\r`, token],
      );
      if (typeof ms !== "number") throw new Error(`the echo failed: ${ms}`);
      echoes.push(Math.round(ms));
    }
    const end = Date.now() + 1000;
    while (!done && Date.now() < end) {
      done = /^FLOOD-DONE-42$/m.test((await tail(flooding, 3)) ?? "");
      if (!done) await sleep(100);
    }
    if (Date.now() - started > 900_000) throw new Error("the flood did not end");
  }
  if (echo) {
    result.echoMaxMs = Math.max(...echoes);
    result.echoMedianMs = median(echoes);
    result.echoes = echoes;
    return;
  }
  result.floodS = (Date.now() - started) / 1000;
  const stats = await run(`return ${T}.terminalStats(arguments[0]);`, [flooding]);
  result.floodGaps = stats.gaps;
}

// read_dir of a 50,000-entry folder through the bridge: the first call apart (the
// program's first answer of that size), then the median of the next ones, as
// find runs on a warm cache too.
const READ_DIR_REPEATS = 3;
async function vantorelReadDir(pageAsync, result) {
  const times = [];
  for (let i = 0; i <= READ_DIR_REPEATS; i++) {
    const readDir = await pageAsync(
      `const [p, done] = arguments; const t = performance.now();
       window.__VANTOREL__.invoke("read_dir", { path: p }).then(
         (v) => done({ ms: performance.now() - t, n: Array.isArray(v) ? v.length : (v && v.children ? v.children.length : -1) }),
         (e) => done({ error: String(e) }));`,
      [treeDir],
    );
    if (readDir.error) {
      result.readDirError = readDir.error;
      return;
    }
    times.push(Math.round(readDir.ms));
  }
  result.readDirFirstMs = times[0];
  result.readDirMs = median(times.slice(1));
}

// A burst of terminal starts: an unrelated command is timed meanwhile, then all are stopped at once.
async function vantorelBurst(run, projectId, result) {
  await run(
    `const [projectId, cwd, count] = arguments;
     const done = (v) => { window.__benchBurst = v; };
     const inv = window.__VANTOREL__.invoke;
     const t0 = performance.now();
     const lat = [];
     let finished = false;
     (async () => { while (!finished) { const t = performance.now(); await inv("get_projects", {}); lat.push(performance.now() - t); await new Promise((r) => setTimeout(r, 20)); } })();
     const starts = [];
     for (let i = 0; i < count; i++) starts.push(inv("spawn_terminal", { projectId, cwd, shell: "/bin/bash" }));
     Promise.allSettled(starts).then(async (settled) => {
       const spawnMs = performance.now() - t0;
       finished = true;
       const ids = settled.filter((s) => s.status === "fulfilled").map((s) => s.value);
       const k0 = performance.now();
       await Promise.allSettled(ids.map((id) => inv("kill_terminal", { sessionId: id })));
       done({ spawnMs, killMs: performance.now() - k0, started: ids.length, maxMs: Math.max(...lat), n: lat.length });
     });`,
    [projectId, projectDir, opts.burst],
  );
  const burst = await waitUntil("the burst", () => run("return window.__benchBurst || null;"), 600_000, 200);
  result.burstSpawnS = burst.spawnMs / 1000;
  result.burstKillS = burst.killMs / 1000;
  result.burstOtherMaxMs = burst.maxMs;
  result.burstStarted = burst.started;
}

// ---------------------------------------------------------------------------
// The floor and the other terminals: 4 terminals (the floor: 4 stacked in its
// page; xterm: 4 windows; sakura: 4 tabs), the one on show waiting for a go file
// before it prints the flood.

const floodCommand = (go, doneFile) =>
  `echo waiting; while [ ! -e '${go}' ]; do sleep 0.05; done; cat '${floodFile}'; touch '${doneFile}'; ` +
  `printf '\\033]0;FLOOD-DONE\\007'; exec bash`;

// The grid of the program's terminals, for the floor's page: measured in each round's first turn.
let grid = { cols: 120, rows: 40 };

function launchFloor(program, page, env = {}) {
  const child = spawn(FLOOR, [floorPage, page], { env: { ...process.env, ...floorEnv(program), ...env }, stdio: ["ignore", "pipe", "ignore"] });
  const lines = [];
  let pending = "";
  child.stdout.on("data", (chunk) => {
    pending += chunk;
    for (let i; (i = pending.indexOf("\n")) >= 0; pending = pending.slice(i + 1)) lines.push({ at: Date.now(), text: pending.slice(0, i) });
  });
  const said = (what) => lines.find((l) => what.test(l.text));
  return { child, said };
}

// The go file that starts a program's flood and the file its command touches after it, both absent.
function floodFiles(program) {
  const go = path.join(work, `go-${program}`);
  const doneFile = path.join(work, `done-${program}`);
  fs.rmSync(go, { force: true });
  fs.rmSync(doneFile, { force: true });
  return { go, doneFile };
}

async function floorRound(program) {
  const result = {};
  const { go, doneFile } = floodFiles(program);
  const floor = launchFloor(program, `terminals.html?cols=${grid.cols}&rows=${grid.rows}`, {
    SHELL: "/bin/bash",
    FLOOR_SHOWN_COMMAND: floodCommand(go, doneFile),
  });
  try {
    const ready = await waitUntil("the floor's terminals", () => floor.said(/^ready$/));
    await terminalsFigures([floor.child.pid], ready.at, result);
    if (measures("flood")) {
      const t0 = Date.now();
      fs.writeFileSync(go, "");
      // The page has parsed the whole flood when it sees the title the command sets after it.
      result.floodCpuByProcess = {};
      const flood = () => waitUntil("the flood", () => floor.said(/^title \d+ FLOOD-DONE$/), 900_000, 20);
      await cpuDuring([floor.child.pid], flood, result.floodCpuByProcess);
      result.floodS = (floor.said(/^title \d+ FLOOD-DONE$/).at - t0) / 1000;
      if (measures("memory")) {
        await sleep(5000);
        result.memAfter = memoryMb([floor.child.pid]);
      }
    }
  } finally {
    killTree(floor.child.pid);
    await sleep(500);
  }
  return result;
}

// The floor idle: the dark page, as long after its start as the program is measured idle.
async function floorIdle(program) {
  const floor = launchFloor(program, "dark.html");
  await sleep(3000);
  const mem = memoryMb([floor.child.pid]);
  killTree(floor.child.pid);
  await sleep(500);
  return mem;
}

async function peerRound(program) {
  const result = {};
  const { go, doneFile } = floodFiles(program);
  const floodCmd = floodCommand(go, doneFile);
  const roots = [];
  const started = (p) => {
    roots.push(p.pid);
    return p;
  };
  const env = { ...process.env, SHELL: "/bin/bash" };
  const procs = [];
  if (program === "xterm") {
    procs.push(started(spawn("xterm", ["-geometry", "80x24+0+0", "-e", "bash", "-c", floodCmd], { env, stdio: "ignore" })));
    for (let i = 0; i < 3; i++) procs.push(started(spawn("xterm", ["-geometry", "80x24+0+0"], { env, stdio: "ignore" })));
  } else {
    procs.push(started(spawn("sakura", ["-e", `bash -c "${floodCmd}"`], { env, stdio: "ignore" })));
    await sleep(2000);
    const wid = await waitUntil("the sakura window", () => {
      const r = spawnSync("xdotool", ["search", "--pid", String(procs[0].pid)]);
      return r.status === 0 && r.stdout.toString().trim().split("\n")[0];
    });
    for (let i = 0; i < 3; i++) {
      spawnSync("xdotool", ["windowfocus", "--sync", wid]);
      spawnSync("xdotool", ["key", "--clearmodifiers", "ctrl+shift+t"]);
      await sleep(500);
    }
    // The flood's tab is the one on show, as in the other programs.
    spawnSync("xdotool", ["key", "--clearmodifiers", "alt+1"]);
  }
  try {
    await terminalsFigures(roots, Date.now(), result);
    if (measures("flood")) {
      const t0 = Date.now();
      fs.writeFileSync(go, "");
      await waitUntil("the flood", () => fs.existsSync(doneFile), 900_000, 20);
      result.floodS = (Date.now() - t0) / 1000;
      if (measures("memory")) {
        await sleep(5000);
        result.memAfter = memoryMb(roots);
      }
    }
  } finally {
    for (const p of procs) killTree(p.pid);
    await sleep(500);
  }
  return result;
}

function peerIdle(program) {
  // One terminal, for the idle figure.
  const p = spawn(program, program === "xterm" ? ["-geometry", "80x24+0+0"] : [], { stdio: "ignore" });
  return sleep(3000).then(() => {
    const mem = memoryMb([p.pid]);
    killTree(p.pid);
    return sleep(500).then(() => mem);
  });
}

function findMs() {
  const t0 = process.hrtime.bigint();
  spawnSync("sh", ["-c", `find '${treeDir}' > /dev/null`]);
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

// ---------------------------------------------------------------------------

const isFloor = (p) => p === "floor" || p === "floor-tuned";
const programs = ["vantorel", "floor", "floor-tuned", "sakura", "xterm"].filter(
  (p) => (opts.only ? opts.only.has(p) : p !== "floor-tuned") && (p === "vantorel" || isFloor(p) ? true : have(p)),
);
// The start-ups of a round begin with an untimed start of the floor (see below).
const warmsStack = measures("startup") && programs.some((p) => p === "vantorel" || isFloor(p));
if ((programs.some(isFloor) || warmsStack) && !fs.existsSync(FLOOR)) throw new Error(`${FLOOR} is missing; build the program first`);
const figures = Object.fromEntries(programs.map((p) => [p, []]));
const startups = Object.fromEntries(programs.map((p) => [p, []]));
const finds = [];
const loads = [];
const stateFigures = [];
const floorIdleFigures = [];

// Key-to-pixel: typed at a person's pace, and the first key after a pause. The
// program's in a terminal and in the editor; the floor's xterm.js page; sakura.
async function latencyOf(program) {
  const pauses = [FIRST_KEY_PAUSE_S];
  const figuresOf = (prefix, { typed, afterPause }) => ({
    [`${prefix}KeyMedianMs`]: median(typed),
    [`${prefix}KeyP95Ms`]: quantile(typed, 0.95),
    [`${prefix}FirstKeyMs`]: afterPause[FIRST_KEY_PAUSE_S],
  });
  if (program === "vantorel") {
    return {
      ...figuresOf("terminal", await vantorelLatency("terminal", { pauses })),
      ...figuresOf("editor", await vantorelLatency("editor", { pauses })),
    };
  }
  if (program === "floor") return figuresOf("terminal", await floorLatency(floorPage, grid, { pauses }));
  if (program === "sakura") return figuresOf("terminal", await sakuraLatency({ pauses }));
  return {};
}

makeFixtures();
if (programs.some(isFloor) || warmsStack) makeFloorPage();
try {
  for (let round = 1; round <= opts.rounds; round++) {
    loads.push(os.loadavg()[0]);
    if (measures("startup")) {
      // Start-ups are timed on a settled machine: not while the fixtures or the last
      // round's flood are still being written back, nor while its sessions wind down.
      spawnSync("sync");
      await sleep(QUIET_BEFORE_STARTUP_MS);
      // The libraries every program of this stack shares (GTK, WebKit, its web
      // process) are read back in by an untimed start of the floor first: the
      // machine gives back idle page cache, and otherwise the program that starts
      // first in a round pays for them all. The order turns from round to round.
      if (warmsStack) await startupOf("floor");
      const order = programs.map((_, i) => programs[(i + round - 1) % programs.length]);
      for (const p of order) startups[p].push(await startupOf(p));
    }
    for (const p of programs) {
      let r = {};
      const terminalsParts = ["memory", "cpu", "flood"].concat(p === "vantorel" ? ["readdir", "burst"] : []);
      if (terminalsParts.some(measures)) r = p === "vantorel" ? await vantorelRound() : isFloor(p) ? await floorRound(p) : await peerRound(p);
      if (p !== "vantorel" && measures("memory")) r.memIdle = isFloor(p) ? await floorIdle(p) : await peerIdle(p);
      if (measures("latency")) Object.assign(r, await latencyOf(p));
      if (measures("states") && p === "vantorel") {
        // A state the page could not be brought into is left out of the round, and said.
        for (const state of Object.keys(STATES))
          await stateCpu(state, opts.idleSeconds).then(
            (figure) => stateFigures.push(figure),
            (error) => console.error(`round ${round} state ${state} failed: ${error.message}`),
          );
      }
      if (measures("states") && p === "floor") floorIdleFigures.push(await floorIdleCpu(opts.idleSeconds, floorPage));
      figures[p].push(r);
      console.error(`round ${round} ${p}: ${JSON.stringify(r)}`);
    }
    if (measures("readdir")) finds.push(findMs());
    loads.push(os.loadavg()[0]);
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}

// ---------------------------------------------------------------------------
// The table.

const fmt = spread;
const memory = (phase, kind) => (p) => figures[p].map((r) => r[phase]?.[kind]);
const rows = [
  ["launch → first painted page, s", (p) => startups[p].map((ms) => ms / 1000), 2],
  [`${opts.floodMb} MB of output shown in full, s`, (p) => figures[p].map((r) => r.floodS), 1],
  ["echo in another terminal during a second flood, max ms", (p) => figures[p].map((r) => r.echoMaxMs), 0],
  ["anonymous memory idle (no terminal / one window), MB", memory("memIdle", "anon"), 0],
  ["anonymous memory with 4 terminals, MB", memory("mem4", "anon"), 0],
  [`anonymous memory after the ${opts.floodMb} MB, MB`, memory("memAfter", "anon"), 0],
  ["PSS idle (no terminal / one window), MB", memory("memIdle", "pss"), 0],
  ["PSS with 4 terminals, MB", memory("mem4", "pss"), 0],
  [`PSS after the ${opts.floodMb} MB, MB`, memory("memAfter", "pss"), 0],
  [`CPU of 4 idle terminals, cursor settled, over ${opts.idleSeconds} s, % of a core`, (p) => figures[p].map((r) => r.cpuIdle), 2],
  [`CPU of 4 terminals while the cursor blinks, over ${BLINK_SECONDS} s, % of a core`, (p) => figures[p].map((r) => r.cpuBlink), 1],
  [`read_dir of ${opts.files.toLocaleString("en")} entries (find: ${fmt(finds, 0)} ms), ms`, (p) => figures[p].map((r) => r.readDirMs), 0],
  [`${opts.burst} terminal starts at once, s`, (p) => figures[p].map((r) => r.burstSpawnS), 2],
  ["an unrelated command meanwhile, max ms", (p) => figures[p].map((r) => r.burstOtherMaxMs), 0],
  [`${opts.burst} stops at once, s`, (p) => figures[p].map((r) => r.burstKillS), 2],
  ["key to pixel in a terminal, median ms", (p) => figures[p].map((r) => r.terminalKeyMedianMs), 0],
  ["key to pixel in a terminal, p95 ms", (p) => figures[p].map((r) => r.terminalKeyP95Ms), 0],
  [`first key in a terminal after a ${FIRST_KEY_PAUSE_S} s pause, ms`, (p) => figures[p].map((r) => r.terminalFirstKeyMs), 0],
  ["key to pixel in the editor, median ms", (p) => figures[p].map((r) => r.editorKeyMedianMs), 0],
  ["key to pixel in the editor, p95 ms", (p) => figures[p].map((r) => r.editorKeyP95Ms), 0],
  [`first key in the editor after a ${FIRST_KEY_PAUSE_S} s pause, ms`, (p) => figures[p].map((r) => r.editorFirstKeyMs), 0],
];
const peers = programs.filter((p) => p !== "vantorel");
const header = ["measure", ...programs, ...peers.map((p) => `vantorel / ${p}`)];
const lines = [`| ${header.join(" | ")} |`, `|${header.map(() => "---").join("|")}|`];
for (const [label, get, digits] of rows) {
  const cells = programs.map((p) => fmt(get(p), digits));
  // A part not measured: no row.
  if (cells.every((c) => c === "–")) continue;
  const v = programs.includes("vantorel") ? median(get("vantorel").filter(Number.isFinite)) : NaN;
  const ratios = peers.map((p) => {
    const o = median(get(p).filter(Number.isFinite));
    return Number.isFinite(v) && Number.isFinite(o) && o > 0 ? `${(v / o).toFixed(2)}×` : "–";
  });
  lines.push(`| ${[label, ...cells, ...ratios].join(" | ")} |`);
}
const readDirRatio = median(figures.vantorel?.map((r) => r.readDirMs).filter(Number.isFinite) ?? []) / median(finds);
console.log(lines.join("\n"));
if (stateFigures.length) console.log(`\nCPU over ${opts.idleSeconds} s by state (one fresh program each), % of a core:\n\n${statesTable(stateFigures, floorIdleFigures)}`);
const unsettled = programs.filter((p) => figures[p].some((r) => r.blinkNotSettled));
if (unsettled.length) console.log(`\nA cursor still blinked during the idle measure of: ${unsettled.join(", ")}`);
console.log(
  `\n${opts.rounds} rounds; read_dir / find ${Number.isFinite(readDirRatio) ? readDirRatio.toFixed(1) + "×" : "–"}; ` +
    `load average ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)} on ${os.cpus().length} cores`,
);
