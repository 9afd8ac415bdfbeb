// The program across runs and its native dialogs: page storage survives a
// restart, the data folder is the user's alone, the message box answers its
// buttons and shows a bounded part of a long text, the context menu its items,
// and Close Window ends the program; a page whose web process dies comes back
// with the sessions that run.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { launchApp, LIMITS, until, waiter } from "./lib/app.mjs";

const xdotool = (...args) =>
  new Promise((resolve) => execFile("xdotool", args, (err, stdout) => resolve(err ? "" : stdout.trim())));

// The data folder and the folders directly in it whose mode lets anyone else in.
const openToOthers = (dataDir) =>
  [dataDir, ...fs.readdirSync(dataDir).map((name) => path.join(dataDir, name))]
    .filter((p) => fs.lstatSync(p).isDirectory() && (fs.lstatSync(p).mode & 0o077) !== 0)
    .map((p) => `${(fs.lstatSync(p).mode & 0o777).toString(8)} ${path.relative(dataDir, p) || "."}`);

// Waits until a window named `title` is mapped, then presses `key` in it.
async function answerWindow(title, key) {
  const id = await until(`a window named ${title}`, () => xdotool("search", "--onlyvisible", "--name", title));
  await xdotool("windowfocus", "--sync", id.split("\n")[0]);
  await xdotool("key", key);
}

describe("the program across runs", () => {
  let first;
  let second;
  before(async () => {
    first = await launchApp({ env: { VANTOREL_TEST_PICK_FOLDER: "cancel" } });
    await first.waitForPage();
  });
  after(async () => {
    await first?.close();
    await second?.close();
  });

  it("answers a cancelled folder choice with null", async () => {
    assert.deepEqual(await first.invoke("open_folder_dialog", {}), { ok: true, value: null });
  });

  it("makes its data folder and the web engine's folders in it the user's alone from the first start", () => {
    assert.deepEqual(fs.readdirSync(first.dataDir).filter((n) => n.startsWith("webview")).sort(), ["webview", "webview-cache"]);
    assert.deepEqual(openToOthers(first.dataDir), []);
  });

  it("keeps the page's local storage for the next run, and narrows a data folder left open to others", async () => {
    await first.session.execute("localStorage.setItem('e2e.kept', 'from the first run');");
    await first.close({ keepHome: true });
    // As an earlier version left them.
    for (const name of [".", ...fs.readdirSync(first.dataDir)]) {
      const p = path.join(first.dataDir, name);
      if (fs.lstatSync(p).isDirectory()) fs.chmodSync(p, 0o755);
    }
    second = await launchApp({ home: first.home });
    await second.waitForPage();
    assert.equal(await second.session.execute("return localStorage.getItem('e2e.kept');"), "from the first run");
    assert.deepEqual(openToOthers(second.dataDir), []);
  });

  it("answers the message box with the label of the button pressed; Return picks the safe one of a warning", async () => {
    const install = { title: "Install Vantorel Update", kind: "info", buttons: { ok: "Install Now", cancel: "Later" } };
    const unsaved = { title: "Unsaved changes", kind: "warning", buttons: { ok: "Don't Save", cancel: "Cancel" } };
    const cases = [
      [install, "Return", "Install Now"],
      [install, "Escape", "Later"],
      [unsaved, "Return", "Cancel"],
      [unsaved, "Escape", "Cancel"],
    ];
    for (const [dialog, key, expected] of cases) {
      const answer = second.invoke("plugin:dialog|message", { message: "Go on?", ...dialog });
      await answerWindow(`^${dialog.title}$`, key);
      assert.deepEqual(await answer, { ok: true, value: expected }, `${dialog.title}: ${key}`);
    }
  });

  it("shows a bounded part of a 10 MiB message and button label, keeps answering meanwhile, and answers the label as given", async () => {
    const TEN_MIB = 10 << 20;
    const title = "A very long message";
    await second.session.execute(
      `const [title, size] = arguments;
       const line = "A line of a very long message, as a page may send one. ";
       const huge = line.repeat(Math.ceil(size / line.length));
       window.__e2eHuge = window.__VANTOREL__.invoke("plugin:dialog|message", { message: huge, title, buttons: { ok: huge, cancel: "Cancel" } })
         .then((v) => (typeof v === "string" ? { length: v.length, same: v === huge } : v), (e) => String(e));`,
      [title, TEN_MIB],
    );
    const id = await until("the message box", () => xdotool("search", "--onlyvisible", "--name", `^${title}$`));
    assert.equal((await second.invoke("get_projects", {})).ok, true);
    const geometry = Object.fromEntries((await xdotool("getwindowgeometry", "--shell", id.split("\n")[0])).split("\n").map((l) => l.split("=")));
    assert.ok(Number(geometry.WIDTH) < 1600 && Number(geometry.HEIGHT) < 1000, JSON.stringify(geometry));
    await second.screenshot(path.join(os.tmpdir(), "vantorel-e2e-long-message.png"));
    await answerWindow(`^${title}$`, "Return");
    const answered = await second.session.executeAsync("window.__e2eHuge.then(arguments[0]);");
    assert.ok(answered.same && answered.length >= TEN_MIB, JSON.stringify(answered));
  });

  it("answers the context menu with the chosen item's id, or null when dismissed", async () => {
    const items = [
      { kind: "item", id: "first", text: "First", accelerator: "CmdOrCtrl+W" },
      { kind: "separator" },
      { kind: "item", id: "off", text: "Off", enabled: false },
      { kind: "item", id: "last", text: "Last" },
    ];
    const cases = [
      [["Down", "Return"], "first"],
      [["Up", "Return"], "last"],
      [["Escape"], null],
    ];
    for (const [keys, expected] of cases) {
      const answer = second.invoke("plugin:menu|popup", { items, x: 100, y: 100 });
      // The pop-up grabs the keyboard once it is shown.
      await second.waitFor("return true;");
      await until("the context menu's window", async () => {
        const windows = await xdotool("search", "--onlyvisible", "--class", "vantorel");
        return windows.split("\n").filter(Boolean).length > 1;
      });
      await xdotool("key", ...keys);
      assert.deepEqual(await answer, { ok: true, value: expected }, keys.join(" "));
    }
  });

  it("refuses a malformed context menu with a clear error", async () => {
    const answer = await second.invoke("plugin:menu|popup", { items: [{ kind: "item", text: "no id" }], x: 0, y: 0 });
    assert.deepEqual(answer, { ok: false, error: "a menu entry is a separator or an item with an id and a text" });
  });

  it("closes the main window with Close Window", async () => {
    await second.pressKeys("ctrl+shift+w");
    assert.equal(await second.windowGone(), true);
  });
});

describe("the page after its web process died", () => {
  let app;
  let projectDir;
  before(async () => {
    app = await launchApp({ env: { SHELL: "/bin/bash" } });
    await app.waitForPage();
    projectDir = fs.mkdtempSync(path.join(fs.realpathSync(os.tmpdir()), "vantorel-revive-"));
  });
  after(async () => {
    await app?.close();
    if (projectDir) fs.rmSync(projectDir, { recursive: true, force: true });
  });

  it("loads the page again, showing the running session with its output", async () => {
    const project = await app.invoke("create_project", { name: "Revive", path: projectDir, color: "#4c8cf5", badge: "RV" });
    assert.equal(project.ok, true, project.error);
    await app.session.execute("location.reload();");
    await app.waitForPage();
    const click = async (css) => {
      await app.waitFor("return !!document.querySelector(arguments[0]);", [css]);
      await app.session.click(await app.session.find(css));
    };
    await click(`[data-project-id="${project.value.id}"] button`);
    await click('[data-section="Terminals"] button[aria-label="New Terminal"]');
    const id = await app.waitFor(`const s = window.__VANTOREL_TEST__.sessions()[0]; return s && s.sessionId;`);
    const shows = (pattern) =>
      app.waitFor(`const t = window.__VANTOREL_TEST__.terminalText(arguments[0]); return !!t && new RegExp(arguments[1], "m").test(t);`, [id, pattern]);
    await shows("[$#] $");
    await app.session.type(await app.session.find(`[data-session-id="${id}"] .xterm-helper-textarea`), "echo before-$((6*7))\uE007");
    await shows("^before-42$");

    const victims = app.webProcesses();
    assert.ok(victims.length > 0, "no web process of the program found");
    for (const pid of victims) process.kill(pid, "SIGKILL");
    // The automation session ends with its page; the page reports what it restored on the program's output.
    const line = await waiter(LIMITS.start)("the page to come back after its web process was killed", () =>
      app.driver.output().split("\n").find((l) => l.includes("e2e-restored ")),
    );
    const restored = JSON.parse(line.slice(line.indexOf("e2e-restored ") + "e2e-restored ".length));
    assert.equal(restored.sessionId, id);
    assert.match(restored.text, /^before-42$/m);
    assert.ok(app.webProcesses().every((pid) => !victims.includes(pid)));
    // Without an automation session the window is closed from the keyboard.
    await app.pressKeys("ctrl+shift+w");
    await app.windowGone();
  });
});
