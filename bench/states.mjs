// The CPU of the program in each state a user leaves its window in, one fresh
// program per state, against the floor's idle page: all its processes (the shells
// left out) over `seconds` once the state has settled (the cursors' blink settles
// 10 s after the last input). Used by perf.mjs (--parts states); on its own:
//
//   node bench/states.mjs [--rounds N] [--seconds S] [--states empty,shell,...] [--floor]
//
// (through scripts/with-display.sh, as bench/run.sh does), printing one JSON line
// per state and round and then the table.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { launchApp } from "../tests/e2e/lib/app.mjs";
import { cpuPercent, programPid, sleep, spread, median, waitUntil } from "./lib.mjs";

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const FLOOR = path.join(REPO, "build-test/bench/floor");
const T = "window.__VANTOREL_TEST__";
/** From the state's last input to the measure: the blink of every cursor has settled by then. */
const SETTLE_MS = 12_000;

export const STATES = {
  empty: "empty window",
  shell: "one project, an idle shell shown and focused",
  agent: "an exited agent shown",
  command: "an exited saved command shown",
  editor: "the editor with a file open and focused",
  panel: "the editor with the bottom terminal panel focused",
  unfocused: "the window unfocused (an idle shell shown)",
};

const xdotool = (...args) => execFileSync("xdotool", args).toString().trim();

/** The page loaded again (to take in what was made through the bridge), with the project shown. */
async function showProject(app, projectId) {
  await app.session.execute("location.reload();");
  await app.waitForPage();
  await app.waitFor(`return !!document.querySelector('[data-project-id="${projectId}"] button');`);
  await app.session.click(await app.session.find(`[data-project-id="${projectId}"] button`));
  await app.waitFor(`return document.querySelector('[data-section="Terminals"]') !== null;`);
}

async function openProject(app, dir) {
  const created = await app.invoke("create_project", { name: "Bench", path: dir, color: "#4c8cf5", badge: "BEN" });
  if (!created.ok) throw new Error(created.error);
  await showProject(app, created.value.id);
  return created.value.id;
}

async function newShell(app) {
  const before = await app.session.execute(`return ${T}.sessions().map((s) => s.sessionId);`);
  await app.session.click(await app.session.find('[data-section="Terminals"] button[aria-label="New Terminal"]'));
  const id = await app.waitFor(
    `const known = new Set(arguments[0]); const s = ${T}.sessions().find((r) => !known.has(r.sessionId) && r.kind === "terminal"); return s && s.sessionId;`,
    [before],
  );
  await waitUntil("a prompt", async () => /[$#] $/.test((await app.session.execute(`return ${T}.terminalTail(arguments[0], 1);`, [id])) ?? ""));
  return id;
}

/** Starts the sidebar row's program with its Start button and waits for it to end. */
async function runToExit(app, label) {
  await app.waitFor(`return !!document.querySelector('[data-row-label="${label}"]');`);
  await app.session.execute(`document.querySelector('[data-row-label="${label}"] button[aria-label="Start"]').click();`);
  await app.waitFor(`const s = ${T}.sessions().find((r) => r.label.endsWith(arguments[0])); return s && s.status === "stopped";`, [label]);
}

async function openFileInEditor(app, file) {
  await app.session.execute(`document.querySelector('button[aria-label="Show Right Panel"]').click();`);
  const row = `[data-path="${file}"]`;
  await app.waitFor(`return !!document.querySelector(arguments[0]);`, [row]);
  await app.clickElement(row);
  await app.waitFor(`return !!document.querySelector('.monaco-editor textarea');`);
  // A click into the text; again while the page was still busy with the opening and kept the keyboard elsewhere.
  await waitUntil("the editor to take the keyboard", async () => {
    await app.clickElement(".monaco-editor .view-lines");
    await sleep(500);
    return app.session.execute(`return document.activeElement?.closest('.monaco-editor') != null;`);
  }, 30_000, 0);
}

/** Puts the program in `state`; resolves when the state's last input has been given. */
export async function enter(app, state, dir) {
  if (state === "empty") return;
  fs.writeFileSync(path.join(dir, "notes.txt"), "Some notes\nto look at\n");
  const projectId = await openProject(app, dir);
  if (state === "shell" || state === "unfocused") {
    const id = await newShell(app);
    await app.clickElement(`.vanto-terminal-host`);
    await app.waitFor(`return document.activeElement?.closest('.vanto-terminal-host') !== null;`);
    if (state === "unfocused") xdotool("windowfocus", "--sync", xdotool("search", "--maxdepth", "0", "--name", ""));
  } else if (state === "agent") {
    const made = await app.invoke("create_agent", {
      projectId, name: "Bench agent", executable: "sh", args: ["-c", "sleep 1"], envVars: {}, autoRestart: false,
    });
    if (!made.ok) throw new Error(made.error);
    await showProject(app, projectId);
    await runToExit(app, "Bench agent");
  } else if (state === "command") {
    const made = await app.invoke("create_command", {
      projectId, name: "Bench command", command: "sh -c 'sleep 1; echo done'", category: "General", color: "#4c8cf5", autoRestart: false,
    });
    if (!made.ok) throw new Error(made.error);
    await showProject(app, projectId);
    await runToExit(app, "Bench command");
  } else if (state === "editor" || state === "panel") {
    await openFileInEditor(app, path.join(dir, "notes.txt"));
    if (state === "panel") {
      await app.pressKeys("ctrl+grave");
      const id = await app.waitFor(`const s = ${T}.sessions().find((r) => r.kind === "terminal"); return s && s.sessionId;`);
      await waitUntil("a prompt", async () => /[$#] $/.test((await app.session.execute(`return ${T}.terminalTail(arguments[0], 1);`, [id])) ?? ""));
      await app.clickElement(`.vanto-terminal-host`);
      await app.waitFor(`return document.activeElement?.closest('.vanto-terminal-host') !== null;`);
    }
  } else {
    throw new Error(`unknown state ${state}`);
  }
}

/** The program's CPU in one state, with its web process's share and what the page says of its carets. */
export async function stateCpu(state, seconds) {
  const dir = fs.mkdtempSync(path.join(fs.realpathSync(os.tmpdir()), "vantorel-state-"));
  const app = await launchApp({ env: { SHELL: "/bin/bash" } });
  try {
    await app.waitForPage();
    const pid = programPid(app.home);
    await enter(app, state, dir);
    await sleep(SETTLE_MS);
    const byProcess = {};
    const percent = await cpuPercent([pid], seconds, byProcess);
    const web = Object.entries(byProcess).filter(([name]) => name.startsWith("WebKitWebProces")).reduce((a, [, v]) => a + v, 0);
    return { state, percent, web };
  } finally {
    await app.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/** The floor's idle page: its window and web view on a dark page, measured as the states are. */
export async function floorIdleCpu(seconds, pageFolder = path.join(REPO, "bench/floor")) {
  const child = spawn(FLOOR, [pageFolder, "dark.html"], { stdio: "ignore" });
  try {
    await sleep(SETTLE_MS);
    return await cpuPercent([child.pid], seconds);
  } finally {
    child.kill("SIGTERM");
    await sleep(500);
  }
}

/** The table's rows: per state the median (min–max) % of a core, its web process's, and the ratio to the floor. */
export function statesTable(results, floor) {
  const lines = ["| state | % of a core | of which web process | / floor's idle page |", "|---|---|---|---|"];
  const floorMedian = median(floor);
  lines.push(`| the floor's idle page | ${spread(floor, 2)} | – | 1.00× |`);
  for (const [state, label] of Object.entries(STATES)) {
    const rows = results.filter((r) => r.state === state);
    if (rows.length === 0) continue;
    const all = rows.map((r) => r.percent);
    const ratio = floorMedian > 0 ? `${(median(all) / floorMedian).toFixed(2)}×` : "–";
    lines.push(`| ${label} | ${spread(all, 2)} | ${spread(rows.map((r) => r.web), 2)} | ${ratio} |`);
  }
  return lines.join("\n");
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const opts = { rounds: 1, seconds: 30, states: Object.keys(STATES), floor: false };
  for (let i = 2; i < process.argv.length; i++) {
    const a = process.argv[i];
    if (a === "--rounds") opts.rounds = Number(process.argv[++i]);
    else if (a === "--seconds") opts.seconds = Number(process.argv[++i]);
    else if (a === "--states") opts.states = process.argv[++i].split(",");
    else if (a === "--floor") opts.floor = true;
    else throw new Error(`unknown argument ${a}`);
  }
  const results = [];
  const floor = [];
  for (let round = 1; round <= opts.rounds; round++) {
    if (opts.floor) {
      floor.push(await floorIdleCpu(opts.seconds));
      console.log(JSON.stringify({ round, state: "floor", percent: floor.at(-1), load: os.loadavg()[0] }));
    }
    for (const state of opts.states) {
      const r = await stateCpu(state, opts.seconds);
      results.push(r);
      console.log(JSON.stringify({ round, ...r, load: os.loadavg()[0] }));
    }
  }
  console.log(statesTable(results, floor));
}
