// Side-by-side benchmark of the real program against other terminals on this
// machine: start-up to the first painted page, 100 MB of output shown in full
// (with the echo delay of another terminal meanwhile), memory (PSS) idle / with
// 4 terminals / after the flood, CPU of 4 idle terminals over 30 s, read_dir of
// a 50,000-file folder against find, and a burst of 200 terminal starts and
// stops. Run it through bench/run.sh, which gives it its own X server.
//
//   node bench/perf.mjs [--rounds N] [--idle-seconds S] [--flood-mb M] [--only vantorel,xterm,sakura]
//                       [--parts startup,memory,cpu,flood,readdir,burst]
//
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

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const FIRST_PAINT = path.join(REPO, "build-test/bench/first_paint");
const T = "window.__VANTOREL_TEST__";
const CLK_TCK = 100;
const SHELLS = new Set(["bash", "sh", "dash", "zsh", "cat", "sleep"]);

const QUIET_BEFORE_STARTUP_MS = 3000;
const PARTS = ["startup", "memory", "cpu", "flood", "readdir", "burst"];
const opts = { rounds: 3, idleSeconds: 30, floodMb: 100, only: null, files: 50_000, burst: 200, parts: new Set(PARTS) };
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
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const have = (cmd) => spawnSync("sh", ["-c", `command -v ${cmd}`]).status === 0;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function waitUntil(what, check, limitMs = 120_000, pollMs = 50) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await sleep(pollMs);
  }
}

// ---------------------------------------------------------------------------
// Processes: the tree below a process, its proportional memory and CPU time.
// The shells that terminals run are left out: they are the same for every program.

function procTable() {
  const rows = new Map();
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const comm = stat.slice(stat.indexOf("(") + 1, close);
      const f = stat.slice(close + 2).split(" ");
      rows.set(Number(name), { pid: Number(name), comm, ppid: Number(f[1]), ticks: f.slice(11, 15).reduce((a, b) => a + Number(b), 0) });
    } catch {
      // gone meanwhile
    }
  }
  return rows;
}

function programProcesses(roots) {
  const rows = procTable();
  const out = [];
  const stack = [...roots];
  const seen = new Set();
  while (stack.length) {
    const pid = stack.pop();
    if (seen.has(pid)) continue;
    seen.add(pid);
    const row = rows.get(pid);
    if (!row || SHELLS.has(row.comm)) continue;
    out.push(row);
    for (const r of rows.values()) if (r.ppid === pid) stack.push(r.pid);
  }
  return out;
}

function pssMb(roots) {
  let kb = 0;
  for (const p of programProcesses(roots)) {
    try {
      const m = /^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${p.pid}/smaps_rollup`, "utf8"));
      if (m) kb += Number(m[1]);
    } catch {
      // gone meanwhile
    }
  }
  return kb / 1024;
}

// The share of a core over `seconds`; `byProcess`, when given, gets it per process name.
async function cpuPercent(roots, seconds, byProcess = null) {
  const before = programProcesses(roots);
  await sleep(seconds * 1000);
  const after = programProcesses(roots);
  const percent = (ticks) => (ticks / CLK_TCK / seconds) * 100;
  if (byProcess) {
    const was = new Map(before.map((p) => [p.pid, p.ticks]));
    for (const p of after) byProcess[p.comm] = Number(((byProcess[p.comm] ?? 0) + percent(p.ticks - (was.get(p.pid) ?? 0))).toFixed(2));
  }
  const sum = (rows) => rows.reduce((a, p) => a + p.ticks, 0);
  return percent(sum(after) - sum(before));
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

// ---------------------------------------------------------------------------
// The program itself, driven through its page.

async function vantorelRound() {
  const result = {};
  const app = await launchApp({ env: { SHELL: "/bin/bash" } });
  try {
    const run = (script, args = []) => app.session.execute(script, args);
    const pageAsync = (script, args = []) => app.session.executeAsync(script, args);
    // Our instance is the one whose HOME is the fresh folder (other runs may be going on).
    const appPid = [...procTable().values()].find((r) => {
      if (r.comm !== "vantorel") return false;
      try {
        return fs.readFileSync(`/proc/${r.pid}/environ`, "utf8").split("\0").includes(`HOME=${app.home}`);
      } catch {
        return false;
      }
    })?.pid;
    if (!appPid) throw new Error("the program's process was not found");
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
    if (measures("memory")) result.pssIdle = pssMb([appPid]);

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
    await sleep(3000);
    if (measures("memory")) result.pss4 = pssMb([appPid]);
    if (measures("cpu")) {
      result.cpuByProcess = {};
      result.cpuIdle = await cpuPercent([appPid], opts.idleSeconds, result.cpuByProcess);
    }

    if (measures("flood")) await vantorelFlood(app, ids, tail, result);
    if (measures("flood") && measures("memory")) {
      await sleep(5000);
      result.pssAfter = pssMb([appPid]);
    }
    if (measures("readdir")) await vantorelReadDir(pageAsync, result);
    if (measures("burst")) await vantorelBurst(run, projectId, result);
  } finally {
    await app.close();
  }
  return result;
}

// The flood, in the terminal on show; another terminal's echo is timed meanwhile.
async function vantorelFlood(app, ids, tail, result) {
  const run = (script, args = []) => app.session.execute(script, args);
  const flooding = ids[3];
  const other = ids[0];
  const started = Date.now();
  await app.invoke("pty_write", { sessionId: flooding, data: `cat '${floodFile}'; echo FLOOD-DONE-$((6*7))\r` });
  const echoes = [];
  let done = false;
  let ping = 0;
  while (!done) {
    // Typed into the emulator as a keystroke is, and timed in the page: from the
    // input to the first frame whose screen holds its echo.
    const token = `ping-${++ping}`;
    const echo = await app.session.executeAsync(
      `const [sessionId, line, token, done] = arguments;
       const t0 = performance.now();
       const seen = () => new RegExp("^" + token + "$", "m").test(${T}.terminalTail(sessionId, 4) ?? "");
       const frame = () => (seen() ? done(performance.now() - t0) : requestAnimationFrame(frame));
       if (${T}.typeText(sessionId, line)) frame(); else done("no such terminal");`,
      [other, `echo ${token.replace("-", "-''")}\r`, token],
    );
    if (typeof echo !== "number") throw new Error(`the echo failed: ${echo}`);
    echoes.push(Math.round(echo));
    const end = Date.now() + 1000;
    while (!done && Date.now() < end) {
      done = /^FLOOD-DONE-42$/m.test((await tail(flooding, 3)) ?? "");
      if (!done) await sleep(100);
    }
    if (Date.now() - started > 900_000) throw new Error("the flood did not end");
  }
  result.floodS = (Date.now() - started) / 1000;
  result.echoMaxMs = Math.max(...echoes);
  result.echoMedianMs = median(echoes);
  result.echoes = echoes;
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
// The other terminals: 4 terminals (xterm: 4 windows; sakura: 4 tabs), the first
// one waiting for a go file before it prints the flood.

async function peerRound(program) {
  const result = {};
  const go = path.join(work, `go-${program}`);
  const doneFile = path.join(work, `done-${program}`);
  fs.rmSync(go, { force: true });
  fs.rmSync(doneFile, { force: true });
  const floodCmd = `while [ ! -e '${go}' ]; do sleep 0.05; done; cat '${floodFile}'; touch '${doneFile}'; exec bash`;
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
  }
  try {
    await sleep(3000);
    result.pssIdle = null;
    if (measures("memory")) result.pss4 = pssMb(roots);
    if (measures("cpu")) result.cpuIdle = await cpuPercent(roots, opts.idleSeconds);
    if (measures("flood")) {
      const t0 = Date.now();
      fs.writeFileSync(go, "");
      await waitUntil("the flood", () => fs.existsSync(doneFile), 900_000, 20);
      result.floodS = (Date.now() - t0) / 1000;
      if (measures("memory")) {
        await sleep(5000);
        result.pssAfter = pssMb(roots);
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
    const mb = pssMb([p.pid]);
    killTree(p.pid);
    return sleep(500).then(() => mb);
  });
}

function findMs() {
  const t0 = process.hrtime.bigint();
  spawnSync("sh", ["-c", `find '${treeDir}' > /dev/null`]);
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

// ---------------------------------------------------------------------------

const programs = ["vantorel", "sakura", "xterm"].filter((p) => (!opts.only || opts.only.has(p)) && (p === "vantorel" || have(p)));
const figures = Object.fromEntries(programs.map((p) => [p, []]));
const startups = Object.fromEntries(programs.map((p) => [p, []]));
const finds = [];
const loads = [];

makeFixtures();
try {
  for (let round = 1; round <= opts.rounds; round++) {
    loads.push(os.loadavg()[0]);
    if (measures("startup")) {
      // Start-ups are timed on a settled machine: not while the fixtures or the last
      // round's flood are still being written back, nor while its sessions wind down.
      spawnSync("sync");
      await sleep(QUIET_BEFORE_STARTUP_MS);
      for (const p of programs) startups[p].push(await startupOf(p));
    }
    for (const p of programs) {
      if (![...opts.parts].some((part) => part !== "startup")) break;
      if (p !== "vantorel" && !measures("memory") && !measures("cpu") && !measures("flood")) continue;
      const r = p === "vantorel" ? await vantorelRound() : await peerRound(p);
      if (p !== "vantorel" && measures("memory")) r.pssIdle = await peerIdle(p);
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

const fmt = (xs, digits) => {
  const v = xs.filter((x) => typeof x === "number" && Number.isFinite(x));
  if (v.length === 0) return "–";
  const m = median(v).toFixed(digits);
  return v.length > 1 ? `${m} (${Math.min(...v).toFixed(digits)}–${Math.max(...v).toFixed(digits)})` : m;
};
const rows = [
  ["launch → first painted page, s", (p) => startups[p].map((ms) => ms / 1000), 2],
  [`${opts.floodMb} MB of output shown in full, s`, (p) => figures[p].map((r) => r.floodS), 1],
  ["echo in another terminal during it, max ms", (p) => figures[p].map((r) => r.echoMaxMs), 0],
  ["PSS idle (no terminal / one window), MB", (p) => figures[p].map((r) => r.pssIdle), 0],
  ["PSS with 4 terminals, MB", (p) => figures[p].map((r) => r.pss4), 0],
  [`PSS after the ${opts.floodMb} MB, MB`, (p) => figures[p].map((r) => r.pssAfter), 0],
  [`CPU of 4 idle terminals over ${opts.idleSeconds} s, % of a core`, (p) => figures[p].map((r) => r.cpuIdle), 1],
  [`read_dir of ${opts.files.toLocaleString("en")} entries (find: ${fmt(finds, 0)} ms), ms`, (p) => figures[p].map((r) => r.readDirMs), 0],
  [`${opts.burst} terminal starts at once, s`, (p) => figures[p].map((r) => r.burstSpawnS), 2],
  ["an unrelated command meanwhile, max ms", (p) => figures[p].map((r) => r.burstOtherMaxMs), 0],
  [`${opts.burst} stops at once, s`, (p) => figures[p].map((r) => r.burstKillS), 2],
];
const peers = programs.filter((p) => p !== "vantorel");
const header = ["measure", ...programs, ...peers.map((p) => `vantorel / ${p}`)];
const lines = [`| ${header.join(" | ")} |`, `|${header.map(() => "---").join("|")}|`];
for (const [label, get, digits] of rows) {
  const cells = programs.map((p) => fmt(get(p), digits));
  const v = median(get("vantorel").filter(Number.isFinite));
  const ratios = peers.map((p) => {
    const o = median(get(p).filter(Number.isFinite));
    return Number.isFinite(v) && Number.isFinite(o) && o > 0 ? `${(v / o).toFixed(1)}×` : "–";
  });
  lines.push(`| ${[label, ...cells, ...ratios].join(" | ")} |`);
}
const readDirRatio = median(figures.vantorel?.map((r) => r.readDirMs).filter(Number.isFinite) ?? []) / median(finds);
console.log(lines.join("\n"));
console.log(
  `\n${opts.rounds} rounds; read_dir / find ${Number.isFinite(readDirRatio) ? readDirRatio.toFixed(1) + "×" : "–"}; ` +
    `load average ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)} on ${os.cpus().length} cores`,
);
