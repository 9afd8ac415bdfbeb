// What a page in the VS Code Web view gets outside itself while the user works in
// it, against a stand-in workbench that tries all the time (STAND_IN_TIMERS: on
// timers of its own, from a frame and on every key, by window.open, by moving
// itself or its top frame, and by downloads): with real clicks and keys (xdotool),
// no link reaches the system browser and no save dialog opens, a real click on a
// link opens that link once, and a clicked download asks once where to save, only
// after the keys typed right after the click have stopped. The program's test hook
// counts what the pages asked for, so each check waits for more refusals rather
// than for a time.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";

import { freePort, LIMITS, launchApp, waiter } from "./lib/app.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SHOTS = path.join(os.tmpdir(), "vantorel-e2e-vscode-gestures");
// The page tries three links every 150 ms and a download every 700 ms: this many
// more refusals mean it went on trying for a good while after what was checked.
const MORE_LINK_TRIES = 40;
const MORE_SAVE_TRIES = 4;
// The stand-in answers a download this late, and this is typed meanwhile (40 ms a key, for longer than that;
// no blanks, which would press the focused button).
const FILE_DELAY_MS = 1000;
const TYPED = "thekeystypedrightafteraclickonadownloadfortheme";

const xdotool = (...args) =>
  new Promise((resolve, reject) => execFile("xdotool", args, (e, out) => (e ? reject(e) : resolve(out))));
const windowNamed = async (name) => (await xdotool("search", "--onlyvisible", "--name", name).catch(() => "")).trim();

let lastSeen = null;
const until = waiter(LIMITS.wait, () => lastSeen);

describe("the VS Code Web view's page, trying on timers and keys", () => {
  let app, work, home, folder, logFile, browserLog, outside;

  const reports = () =>
    fs.existsSync(logFile) ? fs.readFileSync(logFile, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l)) : [];
  const keysReported = () => reports().filter((r) => r.kind === "key").length;
  const browsed = () => (fs.existsSync(browserLog) ? fs.readFileSync(browserLog, "utf8").trim().split("\n").filter(Boolean) : []);
  const state = async () => (lastSeen = (await app.invoke("__test_child_view")).value);
  // Waits until the page has tried this many more links and downloads, all refused, and answers the state then.
  const afterMoreTries = async () => {
    const from = await state();
    return until("more tries of the page", async () => {
      const s = await state();
      return s.linksRefused >= from.linksRefused + MORE_LINK_TRIES && s.savesRefused >= from.savesRefused + MORE_SAVE_TRIES ? s : null;
    });
  };
  // The stand-in page's four bands, top to bottom; the link band holds two buttons.
  const BANDS = ["save-existing", "save-new", "link", "keys"];
  const clickBand = async (band, across = 0.5) => {
    const v = (await state()).views[0];
    await app.clickPage(v.x + v.width * across, v.y + (v.height * (BANDS.indexOf(band) + 0.5)) / BANDS.length);
  };

  before(async () => {
    fs.mkdirSync(SHOTS, { recursive: true });
    work = fs.mkdtempSync(path.join(os.tmpdir(), "vantorel-e2e-vscode-gestures-"));
    folder = path.join(work, "project");
    fs.mkdirSync(folder);
    logFile = path.join(work, "page.log");
    browserLog = path.join(work, "browser.log");
    // An address nothing answers at (and that the engine does not refuse by itself, as it does port 9).
    outside = `http://127.0.0.1:${await freePort()}/`;
    const bin = path.join(work, "bin");
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, "openvscode-server"), `#!/bin/sh\nexec node '${path.join(HERE, "support/stand-in-workbench.js")}' "$@"\n`, { mode: 0o755 });
    fs.writeFileSync(path.join(bin, "browser"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${browserLog}'\n`, { mode: 0o755 });
    home = fs.mkdtempSync(path.join(os.tmpdir(), "vantorel-e2e-"));
    fs.mkdirSync(path.join(home, ".local/share/applications"), { recursive: true });
    fs.mkdirSync(path.join(home, ".config"));
    fs.mkdirSync(path.join(home, "Downloads"));
    fs.writeFileSync(
      path.join(home, ".local/share/applications/stand-in-browser.desktop"),
      `[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=${path.join(bin, "browser")} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
    );
    fs.writeFileSync(
      path.join(home, ".config/mimeapps.list"),
      "[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\nx-scheme-handler/https=stand-in-browser.desktop\n",
    );
    app = await launchApp({
      home,
      env: {
        VANTOREL_VSCODE_WEB: path.join(bin, "openvscode-server"),
        VANTOREL_VSCODE_WEB_PORT: String(await freePort()),
        STAND_IN_LOG: logFile,
        STAND_IN_OUTSIDE: outside,
        STAND_IN_TIMERS: "1",
        STAND_IN_FILE_DELAY: String(FILE_DELAY_MS),
      },
    });
    await app.waitForPage();
    const made = await app.invoke("create_project", { name: "One", path: folder, color: "#4c8cf5", badge: "O", editorEngine: "vscodeWeb" });
    assert.ok(made.ok, JSON.stringify(made));
    await app.session.execute("location.reload();");
    await app.waitForPage();
    await app.waitFor(`return document.querySelector('[data-project-rail-item] button[aria-label="One"]') !== null;`);
    await app.clickElement('[data-project-rail-item] button[aria-label="One"]');
    await app.waitFor(`return document.querySelector('[data-project-rail-item] button[aria-label="One"]').getAttribute("aria-pressed") === "true";`);
    const panel = await app.waitFor(`return document.querySelector('button[aria-label$="Right Panel"]')?.getAttribute("aria-label");`);
    if (panel === "Show Right Panel") await app.clickElement('button[aria-label="Show Right Panel"]');
    await app.pointAt(400, 10);
    // The server starting and its page loading.
    await waiter(LIMITS.start, () => lastSeen)("the view over its container", async () => {
      const v = (await state()).views[0];
      return v && v.visible && v.loaded && reports().some((r) => r.kind === "loaded");
    });
  });
  after(async () => {
    await app?.close();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  it("opens no link and asks for no save while the user clicks and types in it", async () => {

    for (const text of ["hello world", "typed again"]) {
      await clickBand("keys");
      await app.typeText(text);
    }
    await until("the typed keys in the page", () => keysReported() >= 22);
    const s = await afterMoreTries();
    await app.screenshot(path.join(SHOTS, "typed.png"));
    assert.deepEqual(s.linksOpened, []);
    assert.equal(s.savesAsked, 0);
    assert.equal(await windowNamed("^Save File$"), "");
    assert.deepEqual(browsed(), []);
  });

  it("opens the link of a real click once", async () => {
    await clickBand("link", 0.25);
    await until("the clicked link in the system browser", async () => browsed().length > 0 && (await state()).linksOpened.length > 0);
    const s = await afterMoreTries();
    assert.deepEqual(s.linksOpened, [`${outside}clicked`]);
    assert.deepEqual(browsed(), [`${outside}clicked`]);
  });

  it("asks once where to save a clicked download, once the keys typed right after the click have stopped", async () => {
    const keysBefore = keysReported();
    const clicks = () => reports().filter((r) => r.kind === "save-clicked").length;
    const clicksBefore = clicks();
    // Once the page has taken the click, keys: they go on past the moment the server
    // answers (FILE_DELAY_MS), and are the page's, not the dialog's.
    await clickBand("save-new");
    await until("the page's click", () => clicks() > clicksBefore);
    await app.typeText(TYPED);
    await until("every key typed, in the page", () => keysReported() >= keysBefore + TYPED.length);
    const dialog = await until("the save dialog", () => windowNamed("^Save File$"));
    const s = await afterMoreTries();
    assert.equal(s.savesAsked, 1);
    await app.screenshot(path.join(SHOTS, "save-dialog.png"));
    // The name field still holds the page's name: nothing typed went into it.
    await xdotool("windowfocus", "--sync", dialog);
    await xdotool("key", "--clearmodifiers", "Return");
    const saved = path.join(home, "saved by click.txt");
    await until("the chosen file", () => fs.existsSync(saved) && fs.readFileSync(saved, "utf8").includes("written by the page"));
    assert.deepEqual(fs.readdirSync(home).filter((n) => n.endsWith(".txt")), ["saved by click.txt"]);
    assert.deepEqual(fs.readdirSync(path.join(home, "Downloads")), []);
    assert.equal((await afterMoreTries()).savesAsked, 1);
  });
});
