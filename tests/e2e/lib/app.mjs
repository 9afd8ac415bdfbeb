// Driving the real program in end-to-end tests.
//
//   const app = await launchApp({ env })   // fresh HOME and XDG_DATA_HOME, the program under WebKitWebDriver
//   launchApp({ home: app.home })          // a second run on the folders of an earlier one
//   app.session                            // the WebDriver Session (see webdriver.mjs)
//   app.home, app.dataDir                  // the fresh folders; dataDir is $XDG_DATA_HOME/com.vantorel.app
//   await app.waitForPage()                // the embedded page has loaded, with the bridge and the test accessors
//   await app.invoke(cmd, args)            // -> { ok: true, value } | { ok: false, error }
//   await app.recordEvents(name)           // starts recording the page's events of that name
//   await app.recorded(name)               // -> payloads recorded so far, in order
//   await app.waitFor(script, args[, ms])  // polls a sync script until it answers truthy; returns that value
//   await app.pressKeys("ctrl+n", ...)    // real X key presses (xdotool) into the focused main window;
//                                        // WebDriver's own key actions bypass the window's key routing
//   await app.typeText("text")             // real X typing at a person's pace (40 ms a key)
//   await app.clickPage(x, y)              // a real click at a point of the page (page pixels)
//   await app.pointAt(x, y)                // the real pointer moved there, no click
//   await app.clickElement(css)            // a real click at the middle of the page's element
//   await app.screenshot(file)             // PNG of the whole X display (window, menu bar and all)
//   await app.close()                      // ends the session and the driver, removes the folders
//   await app.close({ keepHome: true })    // the same, leaving the folders for another run
//   await app.windowGone()                 // waits until the main window no longer exists
//   app.webProcesses()                     // pids of the program's WebKit web processes
//   app.mainProcess()                      // pid of the program itself
//   const site = await outsideSite(html)   // a loopback HTTP server: site.origin, site.requests, site.close()
//   const until = waiter(ms, () => seen)   // until(what, check): polls check until truthy, or fails naming what and seen()
//                                        // (from limits.mjs, with LIMITS, POLL_MS, QUIET_MS and quietFor: every limit of the suite)
//   await freePort()                       // a loopback port free a moment ago
// One launchApp per test file keeps the program's start-up out of each test.
import { execFile } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { LIMITS, POLL_MS, waiter } from "./limits.mjs";
import { startDriver } from "./webdriver.mjs";

export { LIMITS, POLL_MS, QUIET_MS, quietFor, until, waiter } from "./limits.mjs";

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
export const BINARY = process.env.VANTOREL_BINARY || path.join(REPO, "build-test/vantorel");

export async function launchApp({ env = {}, args = [], home } = {}) {
  home = home ?? fs.mkdtempSync(path.join(os.tmpdir(), "vantorel-e2e-"));
  const dataHome = path.join(home, ".local/share");
  fs.mkdirSync(dataHome, { recursive: true });
  const driver = await startDriver({
    env: { ...process.env, HOME: home, XDG_DATA_HOME: dataHome, ...env },
  });
  let session;
  try {
    session = await driver.newSession({
      alwaysMatch: {
        "webkitgtk:browserOptions": { binary: BINARY, args: ["--automation", ...args] },
      },
    });
    await session.cmd("POST", "/timeouts", { script: LIMITS.wait, pageLoad: LIMITS.start, implicit: 0 });
  } catch (e) {
    await driver.stop();
    throw new Error(`${e.message}\n${driver.output()}`);
  }
  return new App(driver, session, home, path.join(dataHome, "com.vantorel.app"));
}

class App {
  constructor(driver, session, home, dataDir) {
    this.driver = driver;
    this.session = session;
    this.home = home;
    this.dataDir = dataDir;
  }

  async waitFor(script, args = [], limit = LIMITS.wait) {
    const deadline = Date.now() + limit;
    for (;;) {
      const value = await this.session.execute(script, args);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`gave up waiting for: ${script}`);
      await new Promise((r) => setTimeout(r, POLL_MS));
    }
  }

  /** The page is loaded, with the bridge and the test build's accessors of the sessions and the tabs (loaded as it starts). */
  waitForPage() {
    return this.waitFor(
      `return document.readyState === 'complete' && typeof window.__VANTOREL__ === 'object'
        && typeof window.__VANTOREL_TEST__?.sessions === 'function' && typeof window.__VANTOREL_TEST__?.editorTabs === 'function'
        && location.href;`,
      [],
      LIMITS.start,
    );
  }

  invoke(cmd, args = {}) {
    return this.session.executeAsync(
      `const [cmd, args, done] = arguments;
       window.__VANTOREL__.invoke(cmd, args).then(
         (value) => done({ ok: true, value: value === undefined ? null : value }),
         (error) => done({ ok: false, error }));`,
      [cmd, args],
    );
  }

  recordEvents(name) {
    return this.session.executeAsync(
      `const [name, done] = arguments;
       window.__e2eEvents = window.__e2eEvents || {};
       window.__e2eEvents[name] = [];
       window.__VANTOREL__.listen(name, (e) => window.__e2eEvents[name].push(e)).then(() => done(true));`,
      [name],
    );
  }

  async recorded(name) {
    const list = await this.session.execute("return (window.__e2eEvents || {})[arguments[0]] || [];", [name]);
    return list;
  }

  async windowId() {
    if (!this.xid) {
      const found = await run("xdotool", ["search", "--name", "^Vantorel 26\\.6\\.1$"]);
      this.xid = found.trim().split("\n")[0];
    }
    return this.xid;
  }

  async pressKeys(...keys) {
    const xid = await this.windowId();
    await run("xdotool", ["windowfocus", "--sync", xid]);
    await run("xdotool", ["key", "--clearmodifiers", ...keys]);
  }

  async typeText(text) {
    await run("xdotool", ["type", "--delay", "40", text]);
  }

  /** The height of the window's menu bar, above the page. */
  async menuBarHeight() {
    const shell = await run("xdotool", ["getwindowgeometry", "--shell", await this.windowId()]);
    const geometry = Object.fromEntries(shell.trim().split("\n").map((line) => line.split("=")));
    return Number(geometry.HEIGHT) - (await this.session.execute("return window.innerHeight;"));
  }

  async clickPage(x, y) {
    await this.pointAt(x, y, ["click", "1"]);
  }

  async pointAt(x, y, then = []) {
    const xid = await this.windowId();
    const top = await this.menuBarHeight();
    await run("xdotool", ["windowfocus", "--sync", xid]);
    await run("xdotool", ["mousemove", "--window", xid, String(Math.round(x)), String(Math.round(y + top)), ...then]);
  }

  async clickElement(css) {
    const box = await this.session.execute(
      "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 };",
      [css],
    );
    await this.clickPage(box.x, box.y);
  }

  screenshot(file) {
    return new Promise((resolve, reject) =>
      execFile("import", ["-window", "root", file], (err) => (err ? reject(err) : resolve(file))),
    );
  }

  async windowGone() {
    const gone = async () => !(await run("xdotool", ["search", "--name", "^Vantorel 26\\.6\\.1$"]).catch(() => "")).trim();
    await waiter(LIMITS.start)("the main window to go", gone);
    return true;
  }

  // The program is the process whose HOME is this run's; its web processes are its children.
  webProcesses() {
    const procs = fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d)).map((pid) => {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
        const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
        const ppid = stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1];
        return { pid, comm, ppid };
      } catch {
        return null; // gone meanwhile
      }
    }).filter(Boolean);
    const ownHome = (pid) => {
      try {
        return fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${this.home}`);
      } catch {
        return false;
      }
    };
    const main = procs.filter((p) => p.comm === "vantorel" && ownHome(p.pid)).map((p) => p.pid);
    return procs.filter((p) => main.includes(p.ppid) && p.comm.startsWith("WebKitWebProces")).map((p) => Number(p.pid));
  }

  // The program's own (main) process, found the same way.
  mainProcess() {
    const [web] = this.webProcesses();
    if (!web) throw new Error("the program's web process was not found");
    return Number(fs.readFileSync(`/proc/${web}/stat`, "utf8").split(") ")[1].split(" ")[1]);
  }

  async close({ keepHome = false } = {}) {
    try {
      await this.session.delete();
    } catch {
      // the window may be gone already
    }
    await this.windowGone().catch(() => {});
    await this.driver.stop();
    if (!keepHome) fs.rmSync(this.home, { recursive: true, force: true });
  }
}

function run(cmd, args) {
  return new Promise((resolve, reject) =>
    execFile(cmd, args, (err, stdout, stderr) => (err ? reject(new Error(`${cmd}: ${stderr || err.message}`)) : resolve(stdout))),
  );
}

export async function outsideSite(html = "<!doctype html><title>outside</title><p>outside</p>") {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(200, { "content-type": "text/html" });
    res.end(html);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    // A refused navigation may leave a connection open that never sends a request;
    // closing waits for no such connection.
    close: () =>
      new Promise((r) => {
        server.close(r);
        server.closeAllConnections();
      }),
  };
}

export function freePort() {
  return new Promise((resolve) => {
    const srv = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}
