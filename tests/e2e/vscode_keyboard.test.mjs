// Keys typed around a click on another project while a real code-server's
// workbench has the keyboard, with real input (xdotool): what was typed before the
// click stays in the workbench left, what is typed after it goes to the one
// shown, with the pointer left over the workbench or outside the window; and the
// sidebar's divider dragged over the workbench.
import assert from "node:assert/strict";
import { execFileSync, execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";

import { launchApp, LIMITS, waiter } from "./lib/app.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SHOTS = path.join(os.tmpdir(), "vantorel-e2e-vscode-keyboard");
const INSTALL_LIMIT_MS = 15 * 60_000;
// A person's pace, and the pause between the click and the next key (the workbench
// shown takes longer than that to have the keyboard).
const KEY_DELAY_MS = "40";
const AFTER_CLICK_MS = "100";

let lastSeen = null;
const until = waiter(LIMITS.wait, () => lastSeen);
// A project's server starting and its workbench taking the keyboard.
const untilStarted = waiter(LIMITS.start, () => lastSeen);

const xdotool = (...args) =>
  new Promise((resolve, reject) => execFile("xdotool", args, (e, out) => (e ? reject(e) : resolve(out))));

describe("VS Code Web keyboard across a project switch", () => {
  let app, work;
  const folders = {};

  before(async () => {
    const codeServer = execFileSync(path.join(HERE, "support/install-code-server.sh"), {
      encoding: "utf8",
      timeout: INSTALL_LIMIT_MS,
    }).trim();
    fs.mkdirSync(SHOTS, { recursive: true });
    work = fs.mkdtempSync(path.join(os.tmpdir(), "vantorel-e2e-vscode-keyboard-"));
    for (const name of ["left", "next"]) {
      folders[name] = path.join(work, name);
      fs.mkdirSync(folders[name]);
      fs.writeFileSync(path.join(folders[name], `${name}.txt`), "\n");
    }
    app = await launchApp({ env: { VANTOREL_VSCODE_WEB: codeServer } });
    await app.waitForPage();
    for (const name of ["Left", "Next"]) {
      const made = await app.invoke("create_project", {
        name,
        path: folders[name.toLowerCase()],
        color: "#4c8cf5",
        badge: name[0],
        editorEngine: "vscodeWeb",
      });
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

  const railButton = (name) => `[data-project-rail-item] button[aria-label="${name}"]`;
  const shownView = async () => {
    const { views } = (lastSeen = (await app.invoke("__test_child_view")).value);
    return views.find((v) => v.visible && v.focused) ?? null;
  };
  const showing = (name) =>
    untilStarted(`${name}'s workbench with the keyboard`, async () => {
      const v = await shownView();
      return v && v.loaded && decodeURIComponent(v.uri).includes(folders[name]) && v.title ? v : null;
    });
  const select = async (name) => {
    await app.clickElement(railButton(name[0].toUpperCase() + name.slice(1)));
    await app.pointAt(400, 10);  // off the rail: over it the page keeps the view hidden
    return showing(name);
  };
  // The project's file open in its workbench, through the workbench's own quick open,
  // asked again until the workbench's title names it.
  const openFile = async (name) => {
    const view = await select(name);
    await until(`${name}.txt open`, async () => {
      if (/\.txt/.test((await shownView())?.title ?? "")) return true;
      await app.clickPage(view.x + view.width / 2, view.y + view.height / 2);
      await app.pressKeys("Escape", "ctrl+p");
      await app.typeText(`${name}.txt`);
      await app.pressKeys("Return");
      return false;
    });
  };
  const saved = async (name, text) => {
    await select(name);
    const file = path.join(folders[name], `${name}.txt`);
    await until(`${name}.txt saved`, async () => {
      const content = fs.readFileSync(file, "utf8");
      if (content.includes(text)) return true;
      await app.pressKeys("ctrl+s");
      return false;
    });
    return fs.readFileSync(file, "utf8");
  };

  before(async () => {
    // The editor area, where the workbench is shown, for the project first selected.
    await app.clickElement(railButton("Left"));
    await app.waitFor(`return document.querySelector('${railButton("Left")}').getAttribute("aria-pressed") === "true";`);
    await app.clickElement('button[aria-label="Show Right Panel"]');
    await openFile("left");
    await openFile("next");
  });

  // Keys before the click, the click, then keys after it, in one stream of real input;
  // each case types its own characters, so that a stray key shows where it went.
  const cases = [
    { pointer: "left over the workbench", before: "abcdefghij", after: "0123456789" },
    { pointer: "moved out of the window", before: "klmnopqrst", after: "uvwxyzUVWX" },
  ];
  const strays = (text, typed) => [...text].filter((ch) => typed.includes(ch)).join("");
  for (const c of cases) {
    it(`keys typed after the click go to the workbench shown, the pointer ${c.pointer}`, async () => {
      const view = await select("left");
      const xid = await app.windowId();
      const top = await app.menuBarHeight();
      const rail = await app.session.execute(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 };",
        [railButton("Next")],
      );
      const [screenW, screenH] = (await xdotool("getdisplaygeometry")).trim().split(/\s+/).map(Number);
      const afterClick =
        c.pointer === "moved out of the window"
          ? ["mousemove", String(screenW - 1), String(screenH - 1)]
          : ["mousemove", "--window", xid, String(Math.round(view.x + view.width / 2)), String(Math.round(view.y + view.height / 2 + top))];
      await xdotool("windowfocus", "--sync", xid);
      await xdotool(
        // --args 1: the text is one argument, and the chain goes on after it.
        "type", "--args", "1", "--delay", KEY_DELAY_MS, c.before,
        "mousemove", "--window", xid, String(Math.round(rail.x)), String(Math.round(rail.y + top)),
        "click", "1",
        ...afterClick,
        "sleep", String(Number(AFTER_CLICK_MS) / 1000),
        "type", "--args", "1", "--delay", KEY_DELAY_MS, c.after,
      );
      await showing("next");
      await app.screenshot(path.join(SHOTS, `${c.pointer.replace(/\W+/g, "-")}.png`));
      const next = await saved("next", c.after);
      assert.equal(strays(next, c.before), "", next);
      const left = await saved("left", c.before);
      assert.equal(strays(left, c.after), "", left);
    });
  }

  it("drags the sidebar's divider with the pointer over the workbench", async () => {
    const view = await select("left");
    const divider = () =>
      app.session.execute("return Math.round(document.querySelector('[data-separator]').getBoundingClientRect().left);");
    const start = await divider();
    assert.ok(start < view.x + 4, `the divider at ${start}, the workbench from ${view.x}`);
    const xid = await app.windowId();
    const top = await app.menuBarHeight();
    const y = String(Math.round(view.y + view.height / 2 + top));
    const steps = [];
    for (let dx = 10; dx <= 150; dx += 10) steps.push("mousemove", "--window", xid, String(start - 2 + dx), y, "sleep", "0.05");
    await xdotool("windowfocus", "--sync", xid);
    await xdotool("mousemove", "--window", xid, String(start - 2), y, "mousedown", "1", ...steps, "mouseup", "1");
    // It followed the pointer well past the workbench's edge (the sidebar's widest may stop it short of 150 px),
    // and the workbench beside it has the keyboard again.
    const moved = await until("the divider moved", async () => ((await divider()) - start > 80 ? (await divider()) - start : 0));
    assert.ok(moved > 80, String(moved));
    await until("the workbench beside the divider, with the keyboard", async () => {
      const v = await shownView();
      return v && v.x === (await divider()) && decodeURIComponent(v.uri).includes(folders.left);
    });
    await app.screenshot(path.join(SHOTS, "divider-dragged.png"));
  });
});
