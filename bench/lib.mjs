// What the benchmark's parts share: waiting, medians and spreads, and the CPU time
// of a program's process tree (the shells its terminals run left out: they are the
// same for every program).
import fs from "node:fs";

const CLK_TCK = 100;
const SHELLS = new Set(["bash", "sh", "dash", "zsh", "cat", "sleep"]);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/** The value at fraction `q` of the sorted values (nearest rank). */
export const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
};

export async function waitUntil(what, check, limitMs = 120_000, pollMs = 50) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await sleep(pollMs);
  }
}

export function procTable() {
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

export function programProcesses(roots) {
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

// The share of a core while `work()` runs, and its seconds; `byProcess`, when given,
// gets the share per process name.
export async function cpuDuring(roots, work, byProcess = null) {
  const before = programProcesses(roots);
  const t0 = Date.now();
  await work();
  const seconds = (Date.now() - t0) / 1000;
  const after = programProcesses(roots);
  const percent = (ticks) => (ticks / CLK_TCK / seconds) * 100;
  if (byProcess) {
    const was = new Map(before.map((p) => [p.pid, p.ticks]));
    for (const p of after) byProcess[p.comm] = Number(((byProcess[p.comm] ?? 0) + percent(p.ticks - (was.get(p.pid) ?? 0))).toFixed(2));
  }
  const sum = (rows) => rows.reduce((a, p) => a + p.ticks, 0);
  return { percent: percent(sum(after) - sum(before)), seconds };
}

export async function cpuPercent(roots, seconds, byProcess = null) {
  return (await cpuDuring(roots, () => sleep(seconds * 1000), byProcess)).percent;
}

/** The program's own process: the one whose HOME is the given fresh folder (other runs may be going on). */
export function programPid(home) {
  const found = [...procTable().values()].find((r) => {
    if (r.comm !== "vantorel") return false;
    try {
      return fs.readFileSync(`/proc/${r.pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`);
    } catch {
      return false;
    }
  })?.pid;
  if (!found) throw new Error("the program's process was not found");
  return found;
}

/** "median (min–max)" of the numbers among `xs`, "–" when there are none. */
export function spread(xs, digits) {
  const v = xs.filter((x) => typeof x === "number" && Number.isFinite(x));
  if (v.length === 0) return "–";
  const m = median(v).toFixed(digits);
  return v.length > 1 ? `${m} (${Math.min(...v).toFixed(digits)}–${Math.max(...v).toFixed(digits)})` : m;
}
