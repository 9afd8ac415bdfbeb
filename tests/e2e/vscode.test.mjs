// VS Code end to end: the title bar's desktop launch against a stand-in `code` on
// the search path, and a real code-server started through the program and shown in
// the child web view over the editor area (seen in X screenshots: WebDriver sees
// only the main page), hidden under a dialog, moved with the window, keeping what
// was typed across a project switch made at once, ended with the program, back on
// the same port after a restart, and keeping what was typed when its server dies.
import assert from "node:assert/strict";
import { execFileSync, execFile } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";

import { freePort, launchApp, LIMITS, waiter } from "./lib/app.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SHOTS = path.join(os.tmpdir(), "vantorel-e2e-vscode");
// Installing code-server the first time takes a few minutes; later runs reuse the cache.
const INSTALL_LIMIT_MS = 15 * 60_000;

let lastSeen = null;
const until = waiter(LIMITS.wait, () => lastSeen);
// A server starting and its workbench drawing its first frame.
const untilStarted = waiter(LIMITS.start, () => lastSeen);

// Scripts run in the workbench's page (function bodies; each answers truthy once it holds).
// Its parts laid out, and a frame drawn since.
const FIRST_FRAME = `const parts = document.querySelectorAll(".monaco-workbench .part.activitybar, .monaco-workbench .part.editor, .monaco-workbench .part.statusbar");
  if (parts.length < 3 || [...parts].some((p) => p.getBoundingClientRect().height === 0)) return false;
  return new Promise((done) => requestAnimationFrame(() => done(true)));`;
// The quick open's field shown and holding the keyboard, with `arguments`' text typed in and
// its first choice a file of that name.
const quickOpen = (typed) => `const field = document.activeElement;
  const widget = field && field.tagName === "INPUT" && field.closest(".quick-input-widget");
  if (!widget || widget.style.display === "none" || widget.getBoundingClientRect().height === 0) return false;
  if (field.value !== ${JSON.stringify(typed)}) return false;
  if (!${JSON.stringify(typed)}) return true;
  const row = widget.querySelector(".monaco-list-row.focused");
  return !!row && (row.getAttribute("aria-label") || row.textContent).includes(${JSON.stringify(typed)});`;
// An editor of the editor area holds the keyboard.
const EDITOR_FOCUSED = `return !!document.activeElement?.closest(".part.editor .monaco-editor");`;

function portOpen(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, "127.0.0.1");
    s.once("connect", () => (s.destroy(), resolve(true)));
    s.once("error", () => resolve(false));
  });
}

function get(url) {
  return new Promise((resolve, reject) =>
    http.get(url, (res) => (res.resume(), resolve({ status: res.statusCode, location: res.headers.location }))).on("error", reject),
  );
}

const xdotool = (...args) =>
  new Promise((resolve, reject) => execFile("xdotool", args, (e, out) => (e ? reject(e) : resolve(out))));

describe("VS Code", () => {
  let app, asked, port, work, launched, env;
  const folders = {};

  before(async () => {
    const codeServer = execFileSync(path.join(HERE, "support/install-code-server.sh"), {
      encoding: "utf8",
      timeout: INSTALL_LIMIT_MS,
    }).trim();
    fs.mkdirSync(SHOTS, { recursive: true });
    work = fs.mkdtempSync(path.join(os.tmpdir(), "vantorel-e2e-vscode-"));
    for (const name of ["desk", "web", "other"]) {
      folders[name] = path.join(work, `${name} project`);
      fs.mkdirSync(folders[name]);
    }
    fs.writeFileSync(path.join(folders.web, "hello.txt"), "hello\n");
    fs.symlinkSync(folders.desk, path.join(work, "desk-link"));
    // The stand-in desktop launcher records how it was called.
    const bin = path.join(work, "bin");
    launched = path.join(work, "launched.txt");
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, "code"), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${launched}'\n`, { mode: 0o755 });
    asked = await freePort();
    env = { PATH: `${bin}:${process.env.PATH}`, VANTOREL_VSCODE_WEB: codeServer, VANTOREL_VSCODE_WEB_PORT: String(asked) };
    app = await launchApp({ env });
    await app.waitForPage();
    for (const [name, folder, engine] of [
      ["Desk", path.join(work, "desk-link"), "builtin"],
      ["Web", folders.web, "vscodeWeb"],
      ["Other", folders.other, "vscodeWeb"],
    ]) {
      const made = await app.invoke("create_project", { name, path: folder, color: "#4c8cf5", badge: name[0], editorEngine: engine });
      assert.ok(made.ok, JSON.stringify(made));
    }
    await app.session.execute("location.reload();");
    await app.waitForPage();
    await app.waitFor("return document.querySelectorAll('[data-project-rail-item]').length === 3;");
  });
  after(async () => {
    await app?.close();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  const select = async (name) => {
    await app.session.click(await app.session.find(`[data-project-rail-item] button[aria-label="${name}"]`));
    await app.waitFor(`return document.querySelector('[data-project-rail-item] button[aria-label="${name}"]').getAttribute("aria-pressed") === "true";`);
  };
  // A real click on the rail, then the pointer off it (over the rail the view is kept hidden).
  const clickRail = async (name) => {
    const button = `[data-project-rail-item] button[aria-label="${name}"]`;
    await app.clickElement(button);
    await app.waitFor(`return document.querySelector('${button}').getAttribute("aria-pressed") === "true";`);
    await app.pointAt(400, 10);
  };
  // The child view shown, else the one made last.
  const child = async () => {
    const { views } = (lastSeen = (await app.invoke("__test_child_view")).value);
    return views.find((v) => v.visible) ?? views.at(-1) ?? null;
  };
  // Answers what `script` answers in the page of the view shown (null when none is).
  const look = async (script) => {
    const c = await child();
    if (!c?.visible) return null;
    const r = await app.invoke("__test_child_view_look", { label: c.label, script });
    lastSeen = { child: c, looked: r };
    return r.ok ? r.value : null;
  };
  const workbench = () =>
    untilStarted("the workbench's first frame", async () => {
      const c = await child();
      const signedIn = c && /^http:\/\/127\.0\.0\.1:\d+\//.test(c.uri) && c.title && !/login/i.test(c.uri + c.title);
      return signedIn && (await look(FIRST_FRAME)) ? c : null;
    });
  const container = () =>
    app.session.execute(`const el = document.querySelector("[data-vscode-web-view]");
      if (!el) return null; const r = el.getBoundingClientRect();
      return { x: Math.floor(r.left), y: Math.floor(r.top), width: Math.floor(r.width), height: Math.floor(r.height) };`);
  const over = async () => {
    const [c, v] = await Promise.all([child(), container()]);
    lastSeen = { child: c, container: v };
    return c && v && c.visible && c.x === v.x && c.y === v.y && c.width === v.width && c.height === v.height ? c : null;
  };
  // hello.txt shown in the project's workbench, opened with its own quick open when it is not.
  const openHello = async () => {
    const page = await workbench();
    const shown = await until("the child view over its container", over);
    await app.clickPage(shown.x + shown.width / 2, shown.y + shown.height / 2);
    await until("the view to have the keyboard", async () => (await child()).focused);
    if (!/hello\.txt/.test(page.title)) {
      await app.pressKeys("ctrl+p");
      await until("the quick open's field, with the keyboard", () => look(quickOpen("")));
      await app.typeText("hello.txt");
      await until("hello.txt chosen in the quick open", () => look(quickOpen("hello.txt")));
      await app.pressKeys("Return");
    }
    await until("hello.txt open, with the keyboard", async () => /hello\.txt/.test((await child()).title) && (await look(EDITOR_FOCUSED)));
    return shown;
  };

  it("opens the project's canonical folder in desktop VS Code from the title bar", async () => {
    await select("Desk");
    await app.session.click(await app.session.find('button[aria-label="Open with VS Code"]'));
    const line = await until("the launcher", () => fs.existsSync(launched) && fs.readFileSync(launched, "utf8"));
    assert.equal(line, `${fs.realpathSync(folders.desk)}\n`);
  });

  it("shows the project in a code-server behind its password, over the editor area", async () => {
    await select("Web");
    await app.session.click(await app.session.find('button[aria-label="Show Right Panel"]'));
    // Signed in by the program: the workbench, not the login page, on the project's folder.
    // The port asked for is taken when it is free; in the moment since the test found it
    // free, another program may have taken it, and the server then runs on one of its own.
    const shownPage = await workbench();
    port = Number(new URL(shownPage.uri).port);
    const shown = await until("the child view over its container", over);
    assert.match(shown.label, /^vscode-web-editor-/);
    assert.ok(decodeURIComponent(shownPage.uri).includes(folders.web), shownPage.uri);
    // Without the secret the server lets nobody in.
    const bare = await get(`http://127.0.0.1:${port}/?folder=${encodeURIComponent(folders.web)}`);
    assert.equal(bare.status, 302);
    assert.match(bare.location, /login/);
    await app.screenshot(path.join(SHOTS, "shown.png"));
  });

  it("hides the view under a dialog and shows it again when the dialog closes", async () => {
    await app.session.click(await app.session.find('button[aria-label="Add Project"]'));
    await app.waitFor("return document.querySelector('[role=dialog]') !== null;");
    await until("the child view hidden", async () => !(await child()).visible);
    await app.screenshot(path.join(SHOTS, "under-dialog.png"));
    const cancel = await app.session.cmd("POST", "/element", { using: "xpath", value: "//*[@role='dialog']//button[normalize-space()='Cancel']" });
    await app.session.click(Object.values(cancel)[0]);
    await app.waitFor("return document.querySelector('[role=dialog]') === null;");
    await until("the child view back over its container", over);
  });

  it("follows its container when the window changes size", async () => {
    const before = await container();
    const xid = await app.windowId();
    await xdotool("windowsize", "--sync", xid, "1000", "700");
    await until("a smaller container", async () => (await container()).width < before.width);
    const moved = await until("the child view over the smaller container", over);
    assert.ok(moved.width < before.width);
    await app.screenshot(path.join(SHOTS, "resized.png"));
  });

  it("keeps what was typed in the workbench across a project switch clicked at once", async () => {
    const file = path.join(folders.web, "hello.txt");
    // hello.txt opened with the workbench's own quick open, then typed into at a
    // person's pace and the other project clicked in the rail right after.
    await openHello();
    await app.typeText("typed-before-switch ");
    await clickRail("Other");
    await untilStarted("the other project's workbench", async () => {
      const c = await child();
      return c.visible && decodeURIComponent(c.uri).includes(folders.other) && c.loaded ? c : null;
    });
    await clickRail("Web");
    const back = await until("the project's workbench back", over);
    assert.ok(decodeURIComponent(back.uri).includes(folders.web), back.uri);
    await until("the project's view back with the keyboard", async () => (await child()).focused);
    // What was typed is in the workbench's buffer: saved, it reaches the disk.
    await app.pressKeys("ctrl+s");
    await until("the typed text on disk", () => (lastSeen = { onDisk: fs.readFileSync(file, "utf8") }).onDisk === "typed-before-switch hello\n");
    await app.screenshot(path.join(SHOTS, "typed-kept.png"));
  });

  it("is hidden when the view goes away, and the server ends with the program", async () => {
    await select("Desk");
    await until("the child view hidden", async () => !(await child()).visible);
    await app.screenshot(path.join(SHOTS, "removed.png"));
    assert.ok(await portOpen(port));
    await app.close({ keepHome: true });
    await until("the server's port closed", async () => !(await portOpen(port)));
  });

  it("opens the server on the same port after a quick restart, its old connections lingering", async (t) => {
    if (port !== asked) return t.skip("another program took the port asked for before the first start");
    app = await launchApp({ home: app.home, env });
    await app.waitForPage();
    await app.waitFor("return document.querySelectorAll('[data-project-rail-item]').length === 3;");
    await select("Web");
    await app.session.click(await app.session.find('button[aria-label="Show Right Panel"]'));
    // The same origin, so the view keeps its settings and state.
    assert.equal(Number(new URL((await workbench()).uri).port), asked);
  });

  it("keeps what was typed when the server dies, in the workbench shown again once the server is started again", async () => {
    // The restart above is skipped when another program took the port: the program is then closed.
    if (!(await Promise.resolve().then(() => app.session.execute("return true;")).catch(() => false))) {
      app = await launchApp({ home: app.home, env });
      await app.waitForPage();
      await app.waitFor("return document.querySelectorAll('[data-project-rail-item]').length === 3;");
      await select("Web");
    }
    const page = await workbench();
    port = Number(new URL(page.uri).port);
    const shown = await openHello();
    const listening = execFileSync("ss", ["-Hltnp", `sport = :${port}`], { encoding: "utf8" });
    const pid = Number(/pid=(\d+)/.exec(listening)[1]);
    const group = Number(fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[2]);
    // The group is killed while keys still come, so the workbench (which saves a
    // second after the last key) has written none of them.
    await xdotool("type", "--delay", "100", "typed-before-the-kill-");
    const typing = xdotool("type", "--delay", "100", "typed-after-it-");
    process.kill(-group, "SIGKILL");
    await typing;
    const panelText = () => app.session.execute(`const el = document.querySelector("[data-vscode-web-status]"); return el ? el.innerText : "";`);
    const said = await until("the stop in the panel", async () => ((await panelText()).includes("VS Code Web stopped running.") ? panelText() : null));
    assert.match(said, /not saved stays in this project's VS Code Web window.*copy the text from it before you reload/s);
    // The view is kept, hidden under the panel once its page has taken in the keys typed last.
    await until("the kept view hidden", async () => !(await child()).visible);
    await app.screenshot(path.join(SHOTS, "server-died.png"));
    await app.session.click(await app.session.find("[data-vscode-web-status] button"));
    const back = await until("the kept workbench over its container", over);
    assert.equal(back.label, shown.label);
    assert.ok(await portOpen(port));
    // The same page, its buffer still holding what was typed as the server died,
    // which the workbench marks as not saved.
    await until("the unsaved mark in its title", async () => /^\u25cf hello\.txt/.test((await child()).title));
    assert.doesNotMatch(fs.readFileSync(path.join(folders.web, "hello.txt"), "utf8"), /typed-before-the-kill/);
    await until("a frame of the workbench drawn", () => look(FIRST_FRAME));
    await app.screenshot(path.join(SHOTS, "server-started-again.png"));
  });
});
