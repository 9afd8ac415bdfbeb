// The VS Code Web child view as used all day, against a stand-in server whose page
// reports what it gets (tests/e2e/support/stand-in-workbench.js), with real clicks
// and keys (xdotool): the status panel until the workbench has laid itself out,
// keys that stay in the view, links and downloads only after the user's action, a
// view kept across project switches, sidebar forms that give the view back, a
// server that stops (its view and what was typed kept for the server started
// again), and no connection token left in the view's folders.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";

import { freePort, LIMITS, launchApp, quietFor, waiter } from "./lib/app.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SHOTS = path.join(os.tmpdir(), "vantorel-e2e-vscode-view");
// The stand-in holds its first page back this long, so the wait for it can be seen.
const PAGE_DELAY_MS = 2500;
// Its workbench lays itself out this long after its page has loaded.
const DRAW_DELAY_MS = 5000;
const OUTSIDE = "http://127.0.0.1:9/";
const KEPT = "KEEP\n";

const xdotool = (...args) =>
  new Promise((resolve, reject) => execFile("xdotool", args, (e, out) => (e ? reject(e) : resolve(out))));

let lastSeen = null;
const until = waiter(LIMITS.wait, () => lastSeen);
// A server starting and its page loading.
const untilStarted = waiter(LIMITS.start, () => lastSeen);

const visibleWindows = async () => (await xdotool("search", "--onlyvisible", "--name", "").catch(() => "")).trim().split("\n");
const windowNamed = async (name) => (await xdotool("search", "--onlyvisible", "--name", name).catch(() => "")).trim();
/** Real key presses into a window of the program (the save dialog). */
const keyInto = async (xid, key) => {
  await xdotool("windowfocus", "--sync", xid);
  await xdotool("key", "--clearmodifiers", key);
};

describe("VS Code Web view", () => {
  let app, work, home, logFile, pidFile, browserLog;
  const folders = {};

  const reports = () =>
    fs.existsSync(logFile) ? fs.readFileSync(logFile, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l)) : [];
  const browsed = () => (fs.existsSync(browserLog) ? fs.readFileSync(browserLog, "utf8").trim().split("\n").filter(Boolean) : []);
  const tokens = new Set();
  const state = async () => {
    lastSeen = (await app.invoke("__test_child_view")).value;
    for (const v of lastSeen.views) if (v.uri) tokens.add(new URL(v.uri).searchParams.get("tkn"));
    return lastSeen;
  };
  const viewOf = async (name) => (await state()).views.find((v) => decodeURIComponent(v.uri).includes(folders[name]));
  const panel = () => app.session.execute(`const el = document.querySelector("[data-vscode-web-status]"); return el ? el.innerText : null;`);
  const container = () =>
    app.session.execute(`const el = document.querySelector("[data-vscode-web-view]");
      if (!el) return null; const r = el.getBoundingClientRect();
      return { x: Math.floor(r.left), y: Math.floor(r.top), width: Math.floor(r.width), height: Math.floor(r.height) };`);
  const shownOver = async (name) => {
    const [v, c] = await Promise.all([viewOf(name), container()]);
    lastSeen = { view: v, container: c };
    return v && c && v.visible && v.loaded && v.x === c.x && v.y === c.y && v.width === c.width && v.height === c.height ? v : null;
  };
  // A real click on the rail, then the pointer off it (over the rail the view is kept hidden).
  const select = async (name) => {
    await app.clickElement(`[data-project-rail-item] button[aria-label="${name}"]`);
    await app.waitFor(`return document.querySelector('[data-project-rail-item] button[aria-label="${name}"]').getAttribute("aria-pressed") === "true";`);
    await app.pointAt(400, 10);
  };
  // The stand-in page's four bands, top to bottom; the link band holds two buttons.
  const BANDS = ["save-existing", "save-new", "link", "keys"];
  const clickBand = async (name, band, across = 0.5) => {
    const v = await viewOf(name);
    const i = BANDS.indexOf(band);
    await app.clickPage(v.x + v.width * across, v.y + (v.height * (i + 0.5)) / BANDS.length);
  };

  before(async () => {
    fs.mkdirSync(SHOTS, { recursive: true });
    work = fs.mkdtempSync(path.join(os.tmpdir(), "vantorel-e2e-vscode-view-"));
    for (const name of ["One", "Two"]) {
      folders[name] = path.join(work, name.toLowerCase());
      fs.mkdirSync(folders[name]);
    }
    logFile = path.join(work, "page.log");
    pidFile = path.join(work, "server.pid");
    browserLog = path.join(work, "browser.log");
    const bin = path.join(work, "bin");
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, "openvscode-server"), `#!/bin/sh\nexec node '${path.join(HERE, "support/stand-in-workbench.js")}' "$@"\n`, { mode: 0o755 });
    fs.writeFileSync(path.join(bin, "browser"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${browserLog}'\n`, { mode: 0o755 });
    // A home whose system browser (and mail program) is the stand-in, with files a download must not replace.
    home = fs.mkdtempSync(path.join(os.tmpdir(), "vantorel-e2e-"));
    fs.mkdirSync(path.join(home, ".local/share/applications"), { recursive: true });
    fs.mkdirSync(path.join(home, ".config"));
    fs.mkdirSync(path.join(home, "Downloads"));
    fs.writeFileSync(
      path.join(home, ".local/share/applications/stand-in-browser.desktop"),
      `[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=${path.join(bin, "browser")} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n`,
    );
    fs.writeFileSync(
      path.join(home, ".config/mimeapps.list"),
      "[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\nx-scheme-handler/https=stand-in-browser.desktop\nx-scheme-handler/mailto=stand-in-browser.desktop\n",
    );
    for (const dir of [home, path.join(home, "Downloads")]) fs.writeFileSync(path.join(dir, "notes.txt"), KEPT);

    app = await launchApp({
      home,
      env: {
        VANTOREL_VSCODE_WEB: path.join(bin, "openvscode-server"),
        VANTOREL_VSCODE_WEB_PORT: String(await freePort()),
        STAND_IN_LOG: logFile,
        STAND_IN_PID: pidFile,
        STAND_IN_PAGE_DELAY: String(PAGE_DELAY_MS),
        STAND_IN_DRAW_DELAY: String(DRAW_DELAY_MS),
        STAND_IN_OUTSIDE: OUTSIDE,
      },
    });
    await app.waitForPage();
    for (const name of ["One", "Two"]) {
      const made = await app.invoke("create_project", { name, path: folders[name], color: "#4c8cf5", badge: name[0], editorEngine: "vscodeWeb" });
      assert.ok(made.ok, JSON.stringify(made));
    }
    await app.session.execute("location.reload();");
    await app.waitForPage();
    await app.waitFor("return document.querySelectorAll('[data-project-rail-item]').length === 2;");
  });
  after(async () => {
    await app?.close();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  it("keeps the status panel until the workbench has laid itself out, then shows the view over it", async () => {
    await select("One");
    await app.clickElement('button[aria-label="Show Right Panel"]');
    // The server is up, the view made, its page held back by the server: the panel stays.
    const waiting = await untilStarted("the view made", async () => {
      const v = await viewOf("One");
      return v && !v.loaded ? v : null;
    });
    assert.equal(waiting.visible, false);
    assert.match(await panel(), /Starting the local VS Code Web server/);
    await app.screenshot(path.join(SHOTS, "loading.png"));
    // The page has loaded; its workbench has not drawn anything yet: still the panel.
    await untilStarted("the page loaded", () => reports().some((r) => r.kind === "loaded"));
    assert.equal((await viewOf("One")).visible, false);
    assert.match(await panel(), /Starting the local VS Code Web server/);
    await app.screenshot(path.join(SHOTS, "loaded-not-drawn.png"));
    await untilStarted("the view over its container", () => shownOver("One"));
    assert.equal(await panel(), null);
    assert.ok(reports().some((r) => r.kind === "drawn"));
  });

  it("sends an http link the page opens after a click to the system browser once; other links, and links it opens by itself, nowhere", async () => {
    await clickBand("One", "link", 0.25);
    await until("the page's open", () => reports().some((r) => r.kind === "link-opened" && r.url.endsWith("clicked")));
    await until("the system browser", () => browsed().length > 0);
    await clickBand("One", "link", 0.75);
    await until("the page's open", () => reports().some((r) => r.kind === "link-opened" && r.url.startsWith("mailto:")));
    await quietFor(); // a launch for either would come within this
    assert.deepEqual(browsed(), [`${OUTSIDE}clicked`]);
  });

  it("keeps every key typed in the view there: F10 opens no menu and Ctrl+Shift+W closes nothing", async () => {
    await clickBand("One", "keys");
    const xid = await app.windowId();
    await app.typeText("a");
    await xdotool("key", "--clearmodifiers", "F10");
    await xdotool("key", "--clearmodifiers", "ctrl+shift+w");
    await app.typeText("b");
    const keys = await until("the keys in the page", () => {
      const codes = reports().filter((r) => r.kind === "key" && !/Control|Shift/.test(r.code)).map((r) => r.code);
      return codes.includes("KeyB") ? codes : null;
    });
    // "b" after F10 reached the page: no menu had taken the keyboard.
    assert.deepEqual(keys.slice(-4), ["KeyA", "F10", "KeyW", "KeyB"]);
    assert.ok((await xdotool("search", "--name", "^Vantorel 26\\.6\\.1$")).includes(xid));
    await app.screenshot(path.join(SHOTS, "keys.png"));
  });

  it("writes no download the page starts by itself, and one the user started only where they chose", async () => {
    const written = () => fs.readdirSync(home).concat(fs.readdirSync(path.join(home, "Downloads")));
    for (const name of ["script.txt", "blob.txt"]) assert.ok(!written().includes(name), `${name} was written`);
    for (const dir of [home, path.join(home, "Downloads")]) assert.equal(fs.readFileSync(path.join(dir, "notes.txt"), "utf8"), KEPT);

    // A click: the save dialog offers the page's name; replacing the file there is asked, and refused.
    await clickBand("One", "save-existing");
    const dialog = await until("the save dialog", () => windowNamed("^Save File$"));
    const shown = (await visibleWindows()).length;
    await keyInto(dialog, "Return");
    await until("the question before replacing", async () => (await visibleWindows()).length > shown);
    await app.screenshot(path.join(SHOTS, "replace-question.png"));
    await xdotool("key", "Escape");
    await until("the question gone", async () => (await visibleWindows()).length === shown);
    await keyInto(dialog, "Escape");
    await until("the save dialog gone", async () => !(await windowNamed("^Save File$")));
    assert.equal(fs.readFileSync(path.join(home, "notes.txt"), "utf8"), KEPT);

    // A suggested name that is a path and a hidden file is offered as a plain name.
    await clickBand("One", "save-new");
    const second = await until("the save dialog", () => windowNamed("^Save File$"));
    await keyInto(second, "Return");
    const saved = path.join(home, "saved by click.txt");
    await until("the chosen file", () => fs.existsSync(saved) && fs.readFileSync(saved, "utf8").includes("written by the page"));
    assert.ok(!fs.existsSync(path.join(home, ".saved by click.txt")));
    assert.ok(!fs.existsSync(path.join(path.dirname(home), "saved by click.txt")));
    assert.deepEqual(fs.readdirSync(path.join(home, "Downloads")), ["notes.txt"]);
  });

  it("keeps a project's view while another is shown, and shows it again without loading its page anew", async () => {
    const first = await viewOf("One");
    await select("Two");
    await until("the other project's view", () => shownOver("Two"));
    assert.equal((await viewOf("One")).visible, false);
    await select("One");
    const back = await until("the first view back", () => shownOver("One"));
    assert.equal(back.label, first.label);
    assert.equal(reports().filter((r) => r.kind === "loaded" && r.folder === folders.One).length, 1);
  });

  it("shows the view again however a sidebar form closes", async () => {
    for (const form of ["Add Agent", "Add Command"]) {
      await app.clickElement(`button[aria-label="${form}"]`);
      await app.waitFor(`return document.querySelector('[role=dialog][aria-label="${form}"]') !== null;`);
      await until("the view hidden", async () => !(await viewOf("One")).visible);
      const cancel = await app.session.execute(`const b = Array.from(document.querySelectorAll("[role=dialog] button")).find((x) => x.textContent.trim() === "Cancel");
        const r = b.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`);
      await app.clickPage(cancel.x, cancel.y);
      await app.waitFor("return document.querySelector('[role=dialog]') === null;");
      await until(`the view back after ${form}`, () => shownOver("One"));
    }
  });

  it("says how a server that stopped ended in a few lines, with the start button in view, and shows the kept view with its text once started again", async () => {
    const typed = async (text) => until(`"${text}" in the page`, () => reports().some((r) => r.kind === "text" && r.value.endsWith(text)));
    await clickBand("One", "keys");
    await app.typeText("kept");
    await typed("kept");
    const first = await viewOf("One");
    const xid = await app.windowId();
    await xdotool("windowsize", "--sync", xid, "1000", "800");
    const pid = Number(fs.readFileSync(pidFile, "utf8"));
    process.kill(-pid, "SIGKILL");
    const text = await until("the stop in the panel", async () => {
      const t = await panel();
      return t && t.includes("VS Code Web stopped running.") ? t : null;
    });
    // Its line breaks are kept: the status line is drawn below the first, a blank line apart.
    const lines = await app.session.execute(`const e = document.querySelector("[data-vscode-web-error]");
      const range = document.createRange(); range.selectNodeContents(e);
      return { text: e.textContent, tops: new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size };`);
    assert.equal(lines.text, "VS Code Web stopped running.\n\nProcess exited with status signal: 9 (SIGKILL).");
    assert.ok(lines.tops >= 2, JSON.stringify(lines));
    assert.doesNotMatch(text, /Offline setup options/);
    assert.match(text, /not saved stays in this project's VS Code Web window/);
    // The server's last lines in a box of their own, scrolled to its end; the button
    // inside the window and nothing of the page scrolled to reach it.
    const layout = await app.session.execute(`const box = document.querySelector("[data-vscode-web-output]");
      const button = document.querySelector("[data-vscode-web-status] button");
      const scrolled = [];
      for (let e = button; e; e = e.parentElement) if (e.scrollTop !== 0 || e.scrollLeft !== 0) scrolled.push(e.tagName + "." + e.className);
      const r = button.getBoundingClientRect();
      return { last: box.textContent.split("\\n").at(-1), boxHeight: box.clientHeight, atEnd: box.scrollTop + box.clientHeight >= box.scrollHeight - 1,
        button: { top: r.top, bottom: r.bottom }, innerHeight, scrolled, pageTop: document.body.getBoundingClientRect().top };`);
    lastSeen = layout;
    assert.equal(layout.last, "[stand-in] starting, step 400 of 400");
    assert.ok(layout.atEnd && layout.boxHeight < 200, JSON.stringify(layout));
    assert.ok(layout.innerHeight < 800 && layout.button.top >= 0 && layout.button.bottom <= layout.innerHeight, JSON.stringify(layout));
    assert.deepEqual(layout.scrolled, []);
    assert.equal(layout.pageTop, 0);
    // The view is kept, hidden under the panel (once its page has taken in the keys typed last).
    assert.equal((await viewOf("One")).label, first.label);
    await until("the kept view hidden", async () => !(await state()).views.some((v) => v.visible));
    await app.screenshot(path.join(SHOTS, "stopped.png"));
    await app.session.click(await app.session.find("[data-vscode-web-status] button"));
    const back = await untilStarted("the kept view over a new server", () => shownOver("One"));
    assert.equal(back.label, first.label);
    assert.notEqual(Number(fs.readFileSync(pidFile, "utf8")), pid);
    // The page was not loaded anew: what was typed is still in it, and more goes on it.
    assert.equal(reports().filter((r) => r.kind === "loaded" && r.folder === folders.One).length, 1);
    await clickBand("One", "keys");
    await app.typeText("!");
    await typed("kept!");
    await app.screenshot(path.join(SHOTS, "started-again.png"));
  });

  it("leaves no connection token in the view's folders, which are the user's alone", async () => {
    await state();
    assert.ok(tokens.size >= 1);
    const dataDir = app.dataDir;
    await app.close({ keepHome: true });
    app = null;
    const holders = [];
    const walk = (dir) => {
      for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
        const p = path.join(dir, entry.name);
        if (entry.isDirectory()) walk(p);
        else if (entry.isFile() && [...tokens].some((t) => fs.readFileSync(p).includes(t))) holders.push(p);
      }
    };
    for (const folder of ["vscode-web-browser", "vscode-web-browser-cache"]) {
      assert.equal(fs.statSync(path.join(dataDir, folder)).mode & 0o777, 0o700, folder);
      walk(path.join(dataDir, folder));
    }
    fs.rmSync(home, { recursive: true, force: true });
    assert.deepEqual(holders, []);
  });
});
