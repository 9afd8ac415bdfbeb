// Projects end to end: adding through the folder picker, the rail, editing name and
// colour, reordering by dragging (kept across a restart) and removal.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { launchApp } from "./lib/app.mjs";

const SCREENSHOT = path.join(os.tmpdir(), "vantorel-e2e-projects.png");

// One HOME for every launch of this file, so the data folder survives restarts.
const home = fs.mkdtempSync(path.join(os.tmpdir(), "vantorel-e2e-projects-"));
const folders = { alpha: path.join(home, "work", "alpha"), beta: path.join(home, "work", "beta") };
for (const folder of Object.values(folders)) fs.mkdirSync(folder, { recursive: true });

async function start(pickFolder) {
  const env = { HOME: home, XDG_DATA_HOME: path.join(home, ".local/share") };
  if (pickFolder) env.VANTOREL_TEST_PICK_FOLDER = pickFolder;
  const app = await launchApp({ env });
  await app.waitForPage();
  await app.waitFor("return document.querySelector('button[aria-label=\"Add Project\"]') !== null;");
  return app;
}

const railScript = `return [...document.querySelectorAll("[data-project-rail-item]")].map((el) => {
  const button = el.querySelector("button");
  return { title: el.title, badge: button.textContent, name: button.getAttribute("aria-label"),
           selected: button.getAttribute("aria-pressed") === "true", background: button.style.background };
});`;

const rail = (app) => app.session.execute(railScript);

async function waitForRail(app, names) {
  await app.waitFor(
    `const names = [...document.querySelectorAll("[data-project-rail-item] button")].map((b) => b.getAttribute("aria-label"));
     return JSON.stringify(names) === JSON.stringify(arguments[0]);`,
    [names],
  );
  return rail(app);
}

async function clickXPath(app, xpath) {
  const el = await app.session.cmd("POST", "/element", { using: "xpath", value: xpath });
  await app.session.click(Object.values(el)[0]);
}

const clickButton = (app, text, scope = "") => clickXPath(app, `${scope}//button[normalize-space()='${text}']`);
const DIALOG = "//*[@role='dialog']";

async function addProjectThroughForm(app, badge) {
  await app.session.click(await app.session.find('button[aria-label="Add Project"]'));
  await app.waitFor("return document.querySelector('[role=dialog]') !== null;");
  await clickButton(app, "Browse...", DIALOG);
  await app.waitFor("return document.querySelector('input[name=name]').value !== '';");
  if (badge) await setField(app, "input[name=badge]", badge);
  await clickButton(app, "Create Project", DIALOG);
  await app.waitFor("return document.querySelector('[role=dialog]') === null;");
}

// Sets a text field the way typing does (WebDriver cannot type characters outside the
// Basic Multilingual Plane, such as most emoji).
function setField(app, selector, value) {
  return app.session.execute(
    `const [selector, value] = arguments;
     const input = document.querySelector(selector);
     input.focus();
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
     input.dispatchEvent(new Event("input", { bubbles: true }));`,
    [selector, value],
  );
}

async function selectInRail(app, name) {
  await app.session.click(await app.session.find(`[data-project-rail-item] button[aria-label="${name}"]`));
  await app.waitFor(
    `return document.querySelector('[data-project-rail-item] button[aria-label="${name}"]').getAttribute("aria-pressed") === "true";`,
  );
}

async function openSettingsAction(app, action) {
  const found = await app.session.execute(
    `return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === arguments[0]);`,
    [action],
  );
  if (!found) await clickXPath(app, "//button[contains(normalize-space(), 'Settings')]");
  await clickXPath(app, `//button[normalize-space()='${action}']`);
  await app.waitFor("return document.querySelector('[role=dialog]') !== null;");
}

async function dragRailItem(app, fromIndex, toIndex) {
  const boxes = await app.session.execute(
    `return [...document.querySelectorAll("[data-project-rail-item]")].map((el) => {
       const r = el.getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), top: r.top, bottom: r.bottom };
     });`,
  );
  const from = boxes[fromIndex];
  const start = { x: from.x, y: Math.round((from.top + from.bottom) / 2) };
  const targetY = toIndex === 0 ? Math.round(boxes[0].top + 2) : Math.round(boxes[toIndex - 1].bottom + 2);
  await app.session.actions([
    {
      type: "pointer",
      id: "mouse",
      parameters: { pointerType: "mouse" },
      actions: [
        { type: "pointerMove", origin: "viewport", x: start.x, y: start.y },
        { type: "pointerDown", button: 0 },
        { type: "pointerMove", origin: "viewport", x: start.x, y: start.y + 6, duration: 50 },
        { type: "pointerMove", origin: "viewport", x: start.x, y: targetY, duration: 100 },
        { type: "pointerUp", button: 0 },
      ],
    },
  ]);
  await app.session.releaseActions();
}

describe("projects from a fresh data folder", () => {
  let app;
  after(async () => {
    await app?.close();
    fs.rmSync(home, { recursive: true, force: true });
  });

  it("starts with an empty rail and nothing selected", async () => {
    app = await start(folders.alpha);
    assert.deepEqual(await rail(app), []);
    const texts = await app.session.execute("return document.body.innerText;");
    assert.match(texts, /No project selected/);
    assert.match(texts, /Add or select a project to get started/);
  });

  it("lays the window out in the dark theme with the bundled Inter font", async () => {
    const layout = await app.session.execute(`
      const box = (el) => el.getBoundingClientRect();
      const style = getComputedStyle(document.body);
      const rail = document.querySelector('button[aria-label="Add Project"]').parentElement;
      return {
        background: style.backgroundColor,
        fontSize: getComputedStyle(document.documentElement).fontSize,
        inter: document.fonts.check("13px Inter") && [...document.fonts].some((f) => f.family.includes("Inter") && f.status === "loaded"),
        titleBar: box(document.querySelector("header")).height,
        statusBar: box(document.querySelector("footer")).height,
        rail: box(rail).width,
        addButton: box(document.querySelector('button[aria-label="Add Project"]')).width,
        pageScrolls: document.documentElement.scrollHeight > innerHeight || document.documentElement.scrollWidth > innerWidth,
      };`);
    assert.deepEqual(layout, {
      background: "rgb(0, 0, 0)",
      fontSize: "13px",
      inter: true,
      titleBar: 40,
      statusBar: 24,
      rail: 52,
      addButton: 32.5,
      pageScrolls: false,
    });
  });

  it("adds a project from the folder picker, named after its folder, with a badge from its name", async () => {
    await addProjectThroughForm(app);
    const [item] = await waitForRail(app, ["alpha"]);
    assert.equal(item.badge, "ALP");
    assert.equal(item.title, `alpha\n${folders.alpha}`);
    assert.equal(item.selected, false);
  });

  it("adds a second project after a restart, cutting a long emoji badge by characters", async () => {
    await app.close();
    app = await start(folders.beta);
    await waitForRail(app, ["alpha"]);
    await addProjectThroughForm(app, "🚀🚀🚀🚀🚀");
    const items = await waitForRail(app, ["alpha", "beta"]);
    assert.equal(items[1].badge, "🚀🚀🚀");
  });

  it("refuses a folder that is already registered, showing the database's text", async () => {
    await app.session.click(await app.session.find('button[aria-label="Add Project"]'));
    await clickButton(app, "Browse...", DIALOG);
    await app.waitFor("return document.querySelector('input[name=name]').value === 'beta';");
    await clickButton(app, "Create Project", DIALOG);
    const text = await app.waitFor(
      "const d = document.querySelector('[role=dialog]'); return d && /UNIQUE/.test(d.innerText) && d.innerText;",
    );
    assert.match(text, /UNIQUE constraint failed/);
    await clickButton(app, "Cancel", DIALOG);
    await waitForRail(app, ["alpha", "beta"]);
  });

  it("edits the selected project's name and colour", async () => {
    await selectInRail(app, "beta");
    await openSettingsAction(app, "Edit Project");
    await setField(app, "input[name=name]", "Beta Shop");
    await app.session.click(await app.session.find('[data-color="#ec4899"]'));
    await clickButton(app, "Save Project", DIALOG);
    await app.waitFor("return document.querySelector('[role=dialog]') === null;");
    const items = await waitForRail(app, ["alpha", "Beta Shop"]);
    assert.equal(items[1].selected, true);
    assert.match(items[1].background, /rgb\(236, 72, 153\)|#ec4899/);
  });

  it("reorders by dragging, and the order survives a restart", async () => {
    await dragRailItem(app, 1, 0);
    await waitForRail(app, ["Beta Shop", "alpha"]);
    await app.screenshot(SCREENSHOT);
    await app.close();
    app = await start();
    const items = await waitForRail(app, ["Beta Shop", "alpha"]);
    assert.deepEqual(
      items.map((i) => i.selected),
      [false, false],
    );
  });

  it("removes a project after its confirmation and keeps the other", async () => {
    await selectInRail(app, "alpha");
    await openSettingsAction(app, "Remove Project");
    const dialog = await app.session.execute("return document.querySelector('[role=dialog]').innerText;");
    assert.match(dialog, /The folder on disk will not be deleted/);
    assert.ok(dialog.includes(folders.alpha));
    await clickButton(app, "Remove Project", DIALOG);
    await app.waitFor("return document.querySelector('[role=dialog]') === null;");
    await waitForRail(app, ["Beta Shop"]);
    const texts = await app.session.execute("return document.body.innerText;");
    assert.match(texts, /No project selected/);
    assert.ok(fs.existsSync(folders.alpha), "the folder on disk stays");
    const stored = await app.invoke("get_projects");
    assert.deepEqual(
      stored.value.map((p) => p.name),
      ["Beta Shop"],
    );
  });
});
