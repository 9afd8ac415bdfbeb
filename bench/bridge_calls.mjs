// Large calls through the page bridge of the real program: a save of 5 and 20 MiB
// (`write_file_checked`) timed from the page, with a small call (`get_projects`)
// sent every 20 ms meanwhile, whose longest wait says how much the large call held
// up the others; then "Open anyway" of a 60 MB log (`read_file_meta` with force)
// with the main process's memory before, with the text held by the page, and after
// the page let go of it.
//
//   scripts/with-display.sh node bench/bridge_calls.mjs [--rounds N] [--sizes 5,20] [--open-mb 60]
//
// Needs the test build (build-test/vantorel). Figures are medians over the rounds
// (min–max beside them).
import fs from "node:fs";
import path from "node:path";

import { launchApp } from "../tests/e2e/lib/app.mjs";

const opts = { rounds: 5, sizes: [5, 20], openMb: 60 };
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  const next = () => process.argv[++i];
  if (a === "--rounds") opts.rounds = Number(next());
  else if (a === "--sizes") opts.sizes = next().split(",").map(Number);
  else if (a === "--open-mb") opts.openMb = Number(next());
  else throw new Error(`unknown argument ${a}`);
}

const MIB = 1024 * 1024;
// The pause between the small calls that probe the bridge meanwhile.
const PROBE_GAP_MS = 20;
// The main process's memory settles a moment after a large answer has gone out.
const SETTLE_MS = 1500;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (xs, digits = 0) =>
  `${median(xs).toFixed(digits)} (${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)})`;

// The program is the process whose HOME is this run's.
function mainPid(home) {
  for (const pid of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const comm = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      if (comm !== "vantorel") continue;
      if (fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) return Number(pid);
    } catch {
      // gone meanwhile
    }
  }
  throw new Error("the program's process was not found");
}

function rssMb(pid) {
  const line = fs.readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"));
  return Number(line.split(/\s+/)[1]) / 1024;
}

const app = await launchApp();
try {
  await app.waitForPage();
  const projectDir = path.join(app.home, "project");
  fs.mkdirSync(projectDir);
  const created = await app.invoke("create_project", { name: "Bench", path: projectDir, color: "#4c8cf5", badge: "BEN" });
  if (!created.ok) throw new Error(created.error);
  const pid = mainPid(app.home);

  const rows = [];
  for (const mib of opts.sizes) {
    const file = path.join(projectDir, `save-${mib}.txt`);
    const saves = [];
    const waits = [];
    for (let round = 0; round < opts.rounds; round++) {
      const r = await app.session.executeAsync(
        `const [file, bytes, gap, done] = arguments;
         const inv = window.__VANTOREL__.invoke;
         const line = "the quick brown fox jumps over the lazy dog 0123456789\\n";
         const content = line.repeat(Math.ceil(bytes / line.length)).slice(0, bytes);
         const waits = [];
         let saving = true;
         const probe = (async () => {
           while (saving) {
             const t = performance.now();
             await inv("get_projects", {});
             waits.push(performance.now() - t);
             await new Promise((r) => setTimeout(r, gap));
           }
         })();
         const t0 = performance.now();
         inv("write_file_checked", { path: file, content, expectedMtimeMs: null, force: true }).then(
           async () => { const ms = performance.now() - t0; saving = false; await probe; done({ ms, maxWait: Math.max(...waits) }); },
           (e) => { saving = false; done({ error: String(e) }); });`,
        [file, mib * MIB, PROBE_GAP_MS],
      );
      if (r.error) throw new Error(r.error);
      if (fs.statSync(file).size !== mib * MIB) throw new Error("the saved file has the wrong size");
      saves.push(r.ms);
      waits.push(r.maxWait);
    }
    rows.push([`write_file_checked of ${mib} MiB, ms`, fmt(saves)]);
    rows.push([`get_projects meanwhile, longest wait, ms`, fmt(waits)]);
  }

  // "Open anyway" of a large log: the memory of the main process around it.
  const log = path.join(projectDir, "big.log");
  const line = "2026-12-17T10:00:00.000Z INFO request handled in 12 ms by worker 7 on node a1\n";
  fs.writeFileSync(log, line.repeat(Math.ceil((opts.openMb * 1e6) / line.length)));
  const opens = [];
  const before = [];
  const held = [];
  const after = [];
  for (let round = 0; round < opts.rounds; round++) {
    await sleep(SETTLE_MS);
    before.push(rssMb(pid));
    const r = await app.session.executeAsync(
      `const [file, done] = arguments;
       const t0 = performance.now();
       window.__VANTOREL__.invoke("read_file_meta", { path: file, force: true }).then(
         (v) => { window.__benchHeld = v; done({ ms: performance.now() - t0, length: v.content.length }); },
         (e) => done({ error: String(e) }));`,
      [log],
    );
    if (r.error) throw new Error(r.error);
    opens.push(r.ms);
    await sleep(SETTLE_MS);
    held.push(rssMb(pid));
    await app.session.execute("window.__benchHeld = null; return true;");
    await sleep(SETTLE_MS);
    after.push(rssMb(pid));
  }
  const mb = (fs.statSync(log).size / 1e6).toFixed(0);
  rows.push([`read_file_meta (force) of a ${mb} MB log, ms`, fmt(opens)]);
  rows.push([`main process RSS before it, MB`, fmt(before)]);
  rows.push([`main process RSS ${SETTLE_MS / 1000} s after the answer, MB`, fmt(held)]);
  rows.push([`main process RSS after the page let go, MB`, fmt(after)]);

  console.log(`\n| measure (${opts.rounds} rounds, median (min–max)) | vantorel |\n|---|---|`);
  for (const [name, value] of rows) console.log(`| ${name} | ${value} |`);
} finally {
  await app.close();
}
