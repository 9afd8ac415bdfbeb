// Terminals used from the keyboard in the real window: nothing reaches a program
// that the user did not type, dialogs opened over a terminal keep the keyboard,
// and the Edit menu and the context menu act on the terminal. Menus and right
// clicks are real X input (xdotool): opening a GTK menu moves the focus out of the
// page and back, which is where these went wrong.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { BINARY, launchApp, LIMITS, until } from "./lib/app.mjs";

const T = "window.__VANTOREL_TEST__";

function xdotool(...args) {
  return new Promise((resolve, reject) =>
    execFile("xdotool", args, (err, stdout, stderr) => (err ? reject(new Error(`xdotool: ${stderr || err.message}`)) : resolve(stdout))),
  );
}

// Asks the terminal the usual start-up questions, reads away the live answers,
// then reports every byte that arrives until a "q" is typed.
const QUERYING_PROGRAM = String.raw`
import os, select, sys, termios, tty
fd = sys.stdin.fileno()
saved = termios.tcgetattr(fd)
tty.setraw(fd)
try:
    os.write(1, b"\x1b[c\x1b[>c\x1b]11;?\x07\x1b]10;?\x1b\\\x1b[?2004$p\x1b[6n")
    live = b""
    while True:
        ready, _, _ = select.select([fd], [], [], 1.0)
        if not ready:
            break
        live += os.read(fd, 1024)
    os.write(1, b"live answers: %d bytes\r\nwaiting for q\r\n" % len(live))
    later = b""
    while b"q" not in later:
        later += os.read(fd, 1024)
    os.write(1, b"unasked: %r\r\n" % later[: later.index(b"q")])
finally:
    termios.tcsetattr(fd, termios.TCSADRAIN, saved)
`;

describe("terminals and the keyboard", () => {
  let app;
  let projectDir;
  let terminal;

  const run = (script, args = []) => app.session.execute(script, args);
  const sessions = () => run(`return ${T}.sessions();`);
  const waitText = (id, pattern) =>
    app.waitFor(`const t = ${T}.terminalText(arguments[0]); return t !== null && new RegExp(arguments[1], "m").test(t) && t;`, [
      id,
      pattern.source,
    ]);
  const click = async (css) => app.session.click(await app.session.find(css));
  const focusedTerminal = () =>
    run(`const e = document.activeElement; const h = e && e.closest("[data-session-id]"); return h ? h.dataset.sessionId : null;`);
  /** Waits for two animation frames: every focus change a view schedules has happened by then. */
  const frames = () =>
    app.session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 0)));");

  /** The height of the window's menu bar, above the page. */
  async function menuBarHeight() {
    const geometry = Object.fromEntries(
      (await xdotool("getwindowgeometry", "--shell", await app.windowId()))
        .trim()
        .split("\n")
        .map((line) => line.split("=")),
    );
    return Number(geometry.HEIGHT) - (await run("return window.innerHeight;"));
  }

  /** A real click of that button at a point of the window. */
  async function clickWindow(x, y, button) {
    const xid = await app.windowId();
    await xdotool("windowfocus", "--sync", xid);
    await xdotool("mousemove", "--window", xid, String(Math.round(x)), String(Math.round(y)), "click", String(button));
  }

  /** Real pointer input at the middle of an element of the page. */
  async function pointerAt(css, button) {
    const box = await run(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`, [
      css,
    ]);
    await clickWindow(box.x, box.y + (await menuBarHeight()), button);
  }

  /** The program's windows shown: the main window, and a menu while one is open. */
  const shownWindows = async () =>
    (await xdotool("search", "--onlyvisible", "--class", "vantorel").catch(() => "")).split("\n").filter(Boolean).length;
  /** Waits until a menu (or a pop-up of the page's) is shown over the main window, which then has the keyboard. */
  const menuShown = () => until("the menu shown", async () => (await shownWindows()) > 1);
  const menuClosed = () => until("the menu closed", async () => (await shownWindows()) === 1);

  /** Opens the menu bar's Edit menu with the pointer and chooses an item with the keys. */
  async function editMenu(item) {
    const order = ["Undo", "Redo", "Cut", "Copy", "Paste", "Select All"];
    // The application's menu comes first, at the left edge; Edit is two further right.
    await clickWindow(12, (await menuBarHeight()) / 2, 1);
    await menuShown();
    await xdotool("key", "Right", "Right", ...Array(order.indexOf(item) + 1).fill("Down"));
    await xdotool("key", "Return");
    await menuClosed();
  }

  async function clipboardBecomes(pattern) {
    let text = "";
    return until(`${pattern} on the clipboard`, async () =>
      pattern.test((text = (await app.invoke("plugin:clipboard-manager|read_text", {})).value ?? "")) && text,
    ).catch(() => assert.fail(`the clipboard holds ${JSON.stringify(text)}`));
  }

  before(async () => {
    projectDir = fs.mkdtempSync(path.join(fs.realpathSync(process.env.TMPDIR || "/tmp"), "vantorel-keys-"));
    fs.writeFileSync(path.join(projectDir, "query.py"), QUERYING_PROGRAM);
    app = await launchApp({ env: { SHELL: "/bin/bash" } });
    await app.waitForPage();
    const created = await app.invoke("create_project", { name: "Keys", path: projectDir, color: "#4c8cf5", badge: "KEY" });
    assert.equal(created.ok, true, created.error);
    await run("location.reload();");
    await app.waitForPage();
    await app.waitFor(`return !!document.querySelector('[data-project-id="${created.value.id}"] button');`);
    await click(`[data-project-id="${created.value.id}"] button`);
    await app.waitFor(`return document.querySelector('[data-section="Terminals"]') !== null;`);
    await click('[data-section="Terminals"] button[aria-label="New Terminal"]');
    terminal = await app.waitFor(`const s = ${T}.sessions()[0]; return s && s.sessionId;`);
    await waitText(terminal, /[$#] $/);
  });

  after(async () => {
    await app?.close();
    if (projectDir) fs.rmSync(projectDir, { recursive: true, force: true });
  });

  it("sends a program nothing for the queries in its output when the view is rebuilt", async () => {
    await app.invoke("pty_write", { sessionId: terminal, data: "python3 query.py\r" });
    const shown = await waitText(terminal, /^waiting for q$/);
    assert.doesNotMatch(shown, /live answers: 0 bytes/, "the live queries were answered");
    for (let round = 0; round < 2; round++) {
      // The editor view and back: the terminal view is made anew and replays the output.
      await click('button[aria-label="Show Right Panel"]');
      await app.waitFor(`return ${T}.terminalIds().length === 0;`);
      await click('[data-row-label="shell \u2014 1"]');
      await waitText(terminal, /^waiting for q$/);
    }
    await app.waitFor(`return ${T}.terminalIds().includes(arguments[0]);`, [terminal]);
    await app.invoke("pty_write", { sessionId: terminal, data: "q" });
    const after = await waitText(terminal, /^unasked: /);
    assert.match(after, /^unasked: b''$/m);
  });

  it("focuses the shown terminal when its row is clicked", async () => {
    await run("document.activeElement && document.activeElement.blur();");
    assert.equal(await focusedTerminal(), null);
    await click('[data-row-label="shell \u2014 1"]');
    await app.waitFor(`return document.activeElement && document.activeElement.closest('[data-session-id="' + arguments[0] + '"]');`, [terminal]);
  });

  it("puts the caret of its input field away once it has settled, and still composes the first key after", async () => {
    await app.invoke("pty_write", { sessionId: terminal, data: "clear\r" });
    // A real click: the window has the keyboard, and its input method is ready, before the wait.
    await app.clickElement(`[data-session-id="${terminal}"]`);
    // The engine blinks that caret, drawing the whole window, for as long as it is there.
    await app.waitFor(
      `const s = ${T}.terminalStats(arguments[0]); return s.fieldFocused && !s.cursorBlink && !s.fieldCaret;`,
      [terminal],
    );
    // A composed character first (the input method's own keys for a code point, keys the
    // display always has, unlike a dead key that xdotool maps for a moment): the input
    // method must still take it in.
    await app.pressKeys("ctrl+shift+u", "e", "9", "space", "x");
    await waitText(terminal, /\u00e9x$/);
    assert.equal((await run(`return ${T}.terminalStats(arguments[0]);`, [terminal])).fieldCaret, true);
    await app.pressKeys("ctrl+u");
  });

  it("copies, pastes and selects all in the terminal through the Edit menu", async () => {
    await app.invoke("pty_write", { sessionId: terminal, data: "clear; echo edit-menu-text\r" });
    await waitText(terminal, /^edit-menu-text$/);
    await app.waitFor(`return document.activeElement && document.activeElement.closest('[data-session-id="' + arguments[0] + '"]');`, [terminal]);
    await app.invoke("plugin:clipboard-manager|write_text", { text: "before" });
    await editMenu("Select All");
    await app.waitFor(`return ${T}.terminalSelection(arguments[0]).includes("edit-menu-text");`, [terminal]);
    await editMenu("Copy");
    await clipboardBecomes(/edit-menu-text/);
    await app.invoke("plugin:clipboard-manager|write_text", { text: "echo pasted-by-menu" });
    await editMenu("Paste");
    await app.pressKeys("Return");
    await waitText(terminal, /^pasted-by-menu$/);
  });

  it("keeps the keyboard in the rename prompt opened from the row's context menu", async () => {
    await pointerAt('[data-row-label="shell \u2014 1"]', 3);
    await menuShown();
    // Stop, Restart, Add Terminal, Rename terminal (Start is greyed out for terminals).
    await app.pressKeys("Down", "Down", "Down", "Down", "Return");
    await app.waitFor(`return !!document.querySelector('[role="dialog"][aria-label="Terminal name:"]');`);
    await frames();
    const prompt = await run(
      `const i = document.querySelector('[role="dialog"] input'); return { focused: document.activeElement === i, value: i.value, selected: i.value.slice(i.selectionStart, i.selectionEnd) };`,
    );
    assert.deepEqual(prompt, { focused: true, value: "shell \u2014 1", selected: "shell \u2014 1" });
    await app.pressKeys("r", "e", "n", "a", "m", "e", "d", "Return");
    await app.waitFor(`return ${T}.sessions()[0].label === "renamed";`);
    await app.invoke("pty_write", { sessionId: terminal, data: "echo line-$((6*7))\r" });
    const text = await waitText(terminal, /^line-42$/);
    assert.doesNotMatch(text, /renamed/);
  });

  it("keeps the keyboard in the project form when the window regains the focus", async () => {
    await click('[data-row-label="renamed"]');
    await app.waitFor(`return document.activeElement && document.activeElement.closest('[data-session-id="' + arguments[0] + '"]');`, [terminal]);
    await click('button[aria-label="Add Project"]');
    await app.waitFor(`return !!document.querySelector('[role="dialog"] input') && document.activeElement === document.querySelector('[role="dialog"] input');`);
    await run(`window.dispatchEvent(new Event("blur")); window.dispatchEvent(new Event("focus"));`);
    await frames();
    await app.pressKeys("f", "o", "r", "m");
    await app.waitFor(`return document.querySelector('[role="dialog"] input').value.endsWith("form");`);
    const cancel = await app.session.cmd("POST", "/element", { using: "xpath", value: '//*[@role="dialog"]//button[text()="Cancel"]' });
    await app.session.click(Object.values(cancel)[0]);
    await app.waitFor(`return !document.querySelector('[role="dialog"]');`);
    await app.invoke("pty_write", { sessionId: terminal, data: "echo shell-$((6*7))\r" });
    assert.doesNotMatch(await waitText(terminal, /^shell-42$/), /form/);
  });

  it("takes a folder typed into the folder picker with Ctrl+L and Enter, and opens there the next time", async () => {
    const picked = path.join(app.home, "work", "picked");
    fs.mkdirSync(picked, { recursive: true });
    const formFolder = () => run(`const e = document.querySelector('[role="dialog"] [data-folder-path]'); return e && e.title;`);
    /** Opens the project form's folder picker; answers the picker's X window. */
    async function openPicker() {
      await click('button[aria-label="Add Project"]');
      await app.waitFor(`return !!document.querySelector('[role="dialog"] input');`);
      const browse = await app.session.cmd("POST", "/element", { using: "xpath", value: '//*[@role="dialog"]//button[normalize-space()="Browse..."]' });
      await app.session.click(Object.values(browse)[0]);
      const found = await until("the folder picker", async () => (await xdotool("search", "--onlyvisible", "--name", "^Choose a Folder$").catch(() => "")).trim());
      return found.split("\n")[0];
    }
    async function closeForm() {
      const cancel = await app.session.cmd("POST", "/element", { using: "xpath", value: '//*[@role="dialog"]//button[text()="Cancel"]' });
      await app.session.click(Object.values(cancel)[0]);
      await app.waitFor(`return !document.querySelector('[role="dialog"]');`);
    }

    let picker = await openPicker();
    await xdotool("windowfocus", "--sync", picker);
    await xdotool("key", "--clearmodifiers", "ctrl+l");
    await xdotool("type", "--delay", "10", picked);
    await xdotool("key", "Return");
    await app.waitFor(`return document.querySelector('[role="dialog"] input[name=name]').value === "picked";`);
    assert.equal(await formFolder(), picked);
    await closeForm();

    // An empty folder has nothing to step into: Enter takes the folder the picker opened in.
    picker = await openPicker();
    await xdotool("windowfocus", "--sync", picker);
    await xdotool("key", "Return");
    await app.waitFor(`return document.querySelector('[role="dialog"] input[name=name]').value === "picked";`);
    assert.equal(await formFolder(), picked);
    await closeForm();
  });

  it("shows the keys that copy and paste in a terminal in its context menu", async () => {
    const shown = await run(`return ${T}.shownMenus().length;`);
    await pointerAt(`[data-session-id="${terminal}"]`, 3);
    const items = await app.waitFor(`const m = ${T}.shownMenus(); return m.length > arguments[0] && m[m.length - 1];`, [shown]);
    await menuShown();
    await app.pressKeys("Escape");
    await menuClosed();
    const keys = Object.fromEntries(items.filter((i) => i.kind === "item").map((i) => [i.text, i.accelerator ?? null]));
    assert.deepEqual(keys, { Copy: "Ctrl+Shift+C", Paste: "Ctrl+Shift+V", "Select All": null, Clear: null });
  });

  it("draws forms, lists and rows readably", async () => {
    const style = (css, props) =>
      run(
        `const el = document.querySelector(arguments[0]); if (!el) return null; const s = getComputedStyle(el);
         return Object.fromEntries(arguments[1].map((p) => [p, s.getPropertyValue(p)]));`,
        [css, props],
      );
    assert.equal((await style("html", ["color-scheme"]))["color-scheme"], "dark");
    // A row's hidden buttons leave the label its whole width.
    await run("document.activeElement && document.activeElement.blur();");
    assert.equal((await style('[data-row-label="renamed"] > div:last-child', ["width"])).width, "0px");

    await click('[data-section="Commands"] button[aria-label="Add Command"]');
    await app.waitFor(`return !!document.querySelector('[role="dialog"] select:not([disabled])');`);
    const selects = await run(`return [...document.querySelectorAll("select")].map((s) => getComputedStyle(s).getPropertyValue("appearance"));`);
    assert.ok(selects.length > 0);
    assert.deepEqual(new Set(selects), new Set(["none"]));
    const folder = await style('[data-testid="working-directory"]', ["color", "font-size", "font-family"]);
    assert.deepEqual([folder.color, folder["font-size"]], ["rgb(124, 124, 124)", "13px"]);
    assert.match(folder["font-family"], /Mono|monospace/);
    const commandBox = await style('[role="dialog"] input[placeholder="npm run dev"]', ["color", "font-size", "font-family"]);
    assert.deepEqual([commandBox.color, commandBox["font-size"]], ["rgb(255, 255, 255)", "13px"]);
    assert.match(commandBox["font-family"], /Mono|monospace/);
    const cancel = await app.session.cmd("POST", "/element", { using: "xpath", value: '//*[@role="dialog"]//button[text()="Cancel"]' });
    await app.session.click(Object.values(cancel)[0]);

    // Narrower than 640 px the project form stacks its folder box, which keeps the inputs' height.
    await app.session.cmd("POST", "/window/rect", { width: 600, height: 700 });
    await app.waitFor("return window.innerWidth < 640;");
    await click('button[aria-label="Add Project"]');
    await app.waitFor(`return !!document.querySelector("[data-folder-path]");`);
    const heights = await run(
      `return [document.querySelector('[role="dialog"] input[name="name"], [role="dialog"] input'), document.querySelector("[data-folder-path]")].map((e) => e.getBoundingClientRect().height);`,
    );
    assert.equal(heights[1], heights[0]);
    const cancelProject = await app.session.cmd("POST", "/element", { using: "xpath", value: '//*[@role="dialog"]//button[text()="Cancel"]' });
    await app.session.click(Object.values(cancelProject)[0]);
    await app.session.cmd("POST", "/window/rect", { width: 1200, height: 800 });

    // A rail item reached with the keyboard shows the accent outline.
    // The title bar's last button comes right before the rail's first item. The window
    // gets the focus first: when it does, the shown terminal may take the keyboard.
    await xdotool("windowfocus", "--sync", await app.windowId());
    await frames();
    await run(`document.querySelector('button[aria-label$="Right Panel"]').focus();`);
    await xdotool("key", "Tab");
    await app.waitFor(`return document.activeElement && document.activeElement.matches("[data-project-id] button:focus-visible");`);
    // (Its colours change with a short transition.)
    await app.waitFor(`return getComputedStyle(document.activeElement).outlineColor === "rgb(243, 133, 24)";`);
  });

  it("gives keys typed before a click on New Terminal to the terminal that had the keyboard, and those typed after it to the new one", async () => {
    await click('[data-row-label="renamed"]');
    await app.waitFor(`return document.activeElement && document.activeElement.closest('[data-session-id="' + arguments[0] + '"]');`, [terminal]);
    await app.invoke("pty_write", { sessionId: terminal, data: "clear\r" });
    // The page takes its time over each key, as on a busy machine: keys queue up on their way to it.
    await run(`window.__e2eSlowKey = () => { const end = performance.now() + 40; while (performance.now() < end); };
               window.addEventListener("keydown", window.__e2eSlowKey, true);`);
    try {
      await xdotool("type", "--delay", "15", "echo before-plus\n");
      await pointerAt('[data-section="Terminals"] button[aria-label="New Terminal"]', 1);
      await xdotool("type", "--delay", "20", "echo typed-r\n");
    } finally {
      await run(`window.removeEventListener("keydown", window.__e2eSlowKey, true);`);
    }
    await waitText(terminal, /^before-plus$/);
    const fresh = await app.waitFor(`const s = ${T}.sessions(); return s.length === 2 && s[1].sessionId;`);
    await waitText(fresh, /^typed-r$/);
    await frames();
    assert.equal((await sessions()).length, 2, "the button was pressed again");
    assert.doesNotMatch(await run(`return ${T}.terminalText(arguments[0]);`, [terminal]), /typed-r/);
  });

  it("draws the window dark from its first frame", async () => {
    const home = fs.mkdtempSync(path.join(fs.realpathSync(process.env.TMPDIR || "/tmp"), "vantorel-first-frame-"));
    const child = spawn(BINARY, [], { env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, "data") }, stdio: "ignore" });
    try {
      // Looked for without a pause between looks, so as to see the window's first frame.
      let xid = "";
      for (const deadline = Date.now() + LIMITS.start; !xid; ) {
        xid = (await xdotool("search", "--onlyvisible", "--pid", String(child.pid)).catch(() => "")).trim().split("\n")[0];
        assert.ok(Date.now() < deadline, "the window did not appear");
      }
      // The frames from the window's first until the page has drawn itself.
      const samples = [];
      for (let i = 0; i < 15; i++) {
        const pixel = await new Promise((resolve, reject) =>
          execFile("import", ["-window", xid, "-crop", "1x1+400+300", "-depth", "8", "txt:-"], (err, out) => (err ? reject(err) : resolve(out))),
        );
        const [r, g, b] = (/\((\d+),(\d+),(\d+)/.exec(pixel) ?? []).slice(1).map(Number);
        samples.push(Math.max(r, g, b));
      }
      assert.ok(samples.every((v) => v < 48), `light frames: ${samples.join(" ")}`);
    } finally {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill();
      await ended;
      fs.rmSync(home, { recursive: true, force: true });
    }
  });
});
