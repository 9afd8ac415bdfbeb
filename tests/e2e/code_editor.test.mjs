// The code editor in the real window: its language workers start from the embedded
// page under the page's script policy and report only what they can know, the Edit
// menu and its keys act on its text once, and the plug-in switches change its colours
// at once.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { after, before, describe, it } from "node:test";

import { launchApp, QUIET_MS, until } from "./lib/app.mjs";

const T = "window.__VANTOREL_TEST__";
const TS_PATH = "/virtual/e2e/broken.ts";
const IMPORTS_PATH = "/virtual/e2e/imports.ts";
const EDIT_PATH = "/virtual/e2e/edit.ts";
const KEYS_PATH = "/virtual/e2e/keys.ts";
const MENU_PATH = "/virtual/e2e/menu.ts";
const LARGE_PATH = "/virtual/e2e/large.ts";
const DOUBLE_PATH = "/virtual/e2e/double.ts";
const CARET_PATH = "/virtual/e2e/caret.txt";
// The caret is watched this long, two of its blink periods, to see it blink or not.
const BLINK_WATCH_MS = 1200;
// Items of the editor's context menu, counted from its top with the Down key.
const CONTEXT_MENU_DOWNS = { Cut: 3, Copy: 4 };

const xdotool = (...args) =>
  new Promise((resolve) => execFile("xdotool", args, (err, stdout) => resolve(err ? "" : stdout.trim())));
const visibleWindows = async () => (await xdotool("search", "--onlyvisible", "--class", "vantorel")).split("\n").filter(Boolean).length;
const EDIT_ITEMS = { Undo: "undo", Redo: "redo", Cut: "cut", Copy: "copy", Paste: "paste", "Select All": "selectAll" };

describe("the code editor", () => {
  let app;
  const text = (path) => app.session.execute(`return ${T}.codeEditorText(arguments[0]);`, [path]);
  const waitForText = (path, expected, step) =>
    app
      .waitFor(`return ${T}.codeEditorText(arguments[0]) === arguments[1];`, [path, expected])
      .catch(async () => assert.fail(`after ${step} the editor shows ${JSON.stringify(await text(path))}, not ${JSON.stringify(expected)}`));
  /** Two pastes in quick succession count as one keystroke arriving twice: let the last one settle. */
  const pasteSettled = () => app.waitFor(`return ${T}.codeEditorPasteSettled();`);
  const clipboard = async () => (await app.invoke("plugin:clipboard-manager|read_text")).value;
  /** An Edit menu item's event, sent by the core as the menu item sends it. */
  const editMenu = (item) => app.invoke("__test_emit_burst", { event: `menu:${EDIT_ITEMS[item]}`, count: 1, payload: null });
  const mount = async (path, content) => {
    await app.session.execute(`${T}.mountCodeEditor(arguments[0], arguments[1]);`, [path, content]);
    await app.waitFor("return document.activeElement?.closest('#e2e-code-editor .monaco-editor');");
    await app.waitFor("return !!document.querySelector('#e2e-code-editor .view-line');");
  };

  before(async () => {
    app = await launchApp();
    await app.waitForPage();
    await app.waitFor(`return typeof ${T}?.mountCodeEditor === 'function';`);
  });
  after(async () => {
    await app?.close();
  });

  it("shows a type error in a TypeScript file, found by the TypeScript worker", async () => {
    await mount(TS_PATH, 'export const count: number = "three";\n');
    const marker = await app.waitFor(
      `const m = ${T}.codeEditorMarkers(arguments[0]);
       return m && m.find((x) => x.message.includes("is not assignable to type 'number'"));`,
      [TS_PATH],
    );
    assert.deepEqual([marker.line, marker.severity], [1, 8]);
    const workers = await app.session.execute(`return ${T}.editorWorkers();`);
    assert.ok(workers.started.typescript >= 1, JSON.stringify(workers));
    assert.deepEqual(workers.failed, {});
    const resources = await app.session.execute(
      "return performance.getEntriesByType('resource').map((e) => e.name).filter((n) => !n.startsWith('app://localhost/'));",
    );
    assert.deepEqual(resources, []);
  });

  it("shows no error about a module it cannot see (a file beside it, a package), and still the errors it can know", async () => {
    await mount(
      IMPORTS_PATH,
      'import { note } from "./note";\nimport { thing } from "some-package";\nexport const count: number = "three";\nexport { note, thing };\n',
    );
    // The worker's findings for the file come as one: once the type error is there, so would be the others.
    await app.waitFor(
      `return ${T}.codeEditorMarkers(arguments[0])?.some((m) => m.message.includes("is not assignable to type 'number'"));`,
      [IMPORTS_PATH],
    );
    const markers = await app.session.execute(`return ${T}.codeEditorMarkers(arguments[0]);`, [IMPORTS_PATH]);
    assert.deepEqual(
      markers.map((m) => m.line),
      [3],
      JSON.stringify(markers),
    );
  });

  it("pastes, undoes, selects, copies and cuts once, from the keys and from the Edit menu", async () => {
    await mount(EDIT_PATH, "alpha\n");
    await app.invoke("plugin:clipboard-manager|write_text", { text: "PASTED" });
    await app.pressKeys("ctrl+End", "ctrl+v");
    await waitForText(EDIT_PATH, "alpha\nPASTED", "Ctrl+V");

    await editMenu("Undo");
    await waitForText(EDIT_PATH, "alpha\n", "Undo");
    await pasteSettled();
    await editMenu("Paste");
    await waitForText(EDIT_PATH, "alpha\nPASTED", "Paste");

    await editMenu("Select All");
    await editMenu("Copy");
    await app.waitFor(
      `return window.__VANTOREL__.invoke("plugin:clipboard-manager|read_text").then((t) => (window.__e2eClip = t)) && window.__e2eClip === arguments[0];`,
      ["alpha\nPASTED"],
    );
    await editMenu("Cut");
    await waitForText(EDIT_PATH, "", "Cut");
    // One Ctrl+Z undoes the cut alone: the key is not also taken by the menu.
    await app.pressKeys("ctrl+z");
    await waitForText(EDIT_PATH, "alpha\nPASTED", "Ctrl+Z");
    assert.equal(await clipboard(), "alpha\nPASTED");
    assert.equal(await text(EDIT_PATH), "alpha\nPASTED");
  });

  it("copies and cuts from its own context menu, chosen with a real right click", async () => {
    await mount(MENU_PATH, "alpha beta\n");
    await app.invoke("plugin:clipboard-manager|write_text", { text: "before" });
    await app.pressKeys("ctrl+a");
    // The page lies below the menu bar: window y = page y + the bar's height.
    const [x, y] = await app.session.execute(
      `const r = document.querySelector("#e2e-code-editor .view-line").getBoundingClientRect();
       return [Math.round(r.left + 12), Math.round(r.top + r.height / 2 + (window.outerHeight - window.innerHeight))];`,
    );
    const xid = await app.windowId();
    const choose = async (item) => {
      const windows = await visibleWindows();
      await xdotool("mousemove", "--window", xid, String(x), String(y), "click", "3");
      await app.waitFor("return true;");
      await until("the context menu", async () => (await visibleWindows()) > windows);
      await xdotool("key", ...Array(CONTEXT_MENU_DOWNS[item]).fill("Down"), "Return");
    };
    await choose("Copy");
    await app.waitFor(
      `return window.__VANTOREL__.invoke("plugin:clipboard-manager|read_text").then((t) => (window.__e2eClip = t)) && window.__e2eClip === arguments[0];`,
      ["alpha beta\n"],
    ).catch(async () => assert.fail(`Copy left ${JSON.stringify(await clipboard())} on the clipboard`));
    await app.invoke("plugin:clipboard-manager|write_text", { text: "before" });
    await choose("Cut");
    await waitForText(MENU_PATH, "", "Cut");
    assert.equal(await clipboard(), "alpha beta\n");
  });

  it("keeps the keyboard after a double right click that waited behind keys still on their way", async () => {
    await mount(DOUBLE_PATH, "one\n");
    const [x, y] = await app.session.execute(
      `const r = document.querySelector("#e2e-code-editor .view-line").getBoundingClientRect();
       return [Math.round(r.left + 12), Math.round(r.top + r.height / 2 + (window.outerHeight - window.innerHeight))];`,
    );
    const xid = await app.windowId();
    // The page takes its time over each key, as on a busy machine: keys queue up on their way to it.
    await app.session.execute(`window.__e2eSlowKey = () => { const end = performance.now() + 40; while (performance.now() < end); };
               window.addEventListener("keydown", window.__e2eSlowKey, true);`);
    const menusBefore = await app.session.execute(`return ${T}.shownMenus().length;`);
    try {
      await app.pressKeys("ctrl+End");
      await xdotool("type", "--delay", "10", "two");
      await xdotool("mousemove", "--window", xid, String(x), String(y));
      await xdotool("click", "--repeat", "2", "--delay", "60", "3");
      await app.waitFor("return window.__e2eEditor.changes.at(-1) === 'one\\ntwo';");
    } finally {
      await app.session.execute(`window.removeEventListener("keydown", window.__e2eSlowKey, true);`);
    }
    // Each of the two right clicks asks for the menu; both are closed before the next key.
    await app.waitFor(`return ${T}.shownMenus().length === arguments[0] + 2;`, [menusBefore]);
    // Each menu shown is closed with Escape, until none has shown for a quiet period.
    let quietSince = Date.now();
    await until("no menu shown for a while", async () => {
      if ((await visibleWindows()) > 1) {
        await xdotool("key", "Escape");
        quietSince = Date.now();
      }
      return Date.now() - quietSince >= QUIET_MS;
    });
    await app.pressKeys("ctrl+End", "x");
    await waitForText(DOUBLE_PATH, "one\ntwox", "a key after the menu closed");
  });

  it("edits a large TypeScript file as plain text, without the features that read the whole text", async () => {
    const unit = "export const value_N: number = N;\n";
    const big = await app.session.execute(
      "const unit = arguments[0]; let t = ''; for (let i = 0; t.length < 5 * 1024 * 1024; i++) t += unit.replaceAll('N', String(i)); return t.length;",
      [unit],
    );
    assert.ok(big > 5 * 1024 * 1024);
    const typescriptWorkers = async () => (await app.session.execute(`return ${T}.editorWorkers();`)).started.typescript ?? 0;
    const before = await typescriptWorkers();
    await app.session.execute(
      `const unit = arguments[0]; let t = ''; for (let i = 0; t.length < 5 * 1024 * 1024; i++) t += unit.replaceAll('N', String(i));
       ${T}.mountCodeEditor(arguments[1], t, "lf", true);`,
      [unit, LARGE_PATH],
    );
    await app.waitFor("return document.activeElement?.closest('#e2e-code-editor .monaco-editor');");
    assert.equal(await app.session.execute(`return ${T}.codeEditorLanguage(arguments[0]);`, [LARGE_PATH]), "plaintext");
    assert.equal(await app.session.execute("return document.querySelector('#e2e-code-editor .minimap') === null || getComputedStyle(document.querySelector('#e2e-code-editor .minimap')).display === 'none' || document.querySelector('#e2e-code-editor .minimap').offsetWidth === 0;"), true);
    await app.pressKeys("ctrl+Home", "x");
    await app.waitFor("return window.__e2eEditor.changes.length === 1 && window.__e2eEditor.changes[0].startsWith('xexport const value_0');");
    assert.equal(await typescriptWorkers(), before);
  });

  it("stops blinking its caret once left alone, keeping it shown, and blinks again on the next key", async () => {
    await mount(CARET_PATH, "still\n");
    await app.clickElement("#e2e-code-editor .view-line");
    // Settled: the caret of the editor's hidden input field is put away as well.
    await app.waitFor(
      "return document.activeElement?.closest('#e2e-code-editor .monaco-editor') && document.getSelection().rangeCount === 0;",
    );
    // Seen over two blink periods, frame by frame: shown all the time; then a key, and it blinks.
    const shownFor = (ms) =>
      app.session.executeAsync(
        `const [ms, done] = arguments; const cursor = document.querySelector('#e2e-code-editor .cursors-layer .cursor');
         const states = new Set(); const end = performance.now() + ms;
         const look = () => { states.add(getComputedStyle(cursor).visibility); performance.now() < end ? requestAnimationFrame(look) : done([...states]); };
         look();`,
        [ms],
      );
    assert.deepEqual(await shownFor(BLINK_WATCH_MS), ["visible"]);
    await app.pressKeys("End", "x");
    await waitForText(CARET_PATH, "stillx\n", "a key after the caret settled");
    assert.deepEqual((await shownFor(BLINK_WATCH_MS)).sort(), ["hidden", "visible"]);
  });

  it("saves with Ctrl+S and leaves Ctrl+= to the workspace instead of zooming itself", async () => {
    await mount(KEYS_PATH, "alpha\n");
    const fontSize = () =>
      app.session.execute("return getComputedStyle(document.querySelector('#e2e-code-editor .view-lines')).fontSize;");
    await app.pressKeys("ctrl+s");
    await app.waitFor("return window.__e2eEditor.saves === 1;");
    // The second save comes after the zoom key, so the zoom key has been handled by then.
    await app.pressKeys("ctrl+equal", "ctrl+s");
    await app.waitFor("return window.__e2eEditor.saves === 2;");
    assert.equal(await fontSize(), "14px");
    assert.deepEqual(await app.session.execute("return window.__e2eEditor.changes;"), []);
  });

  it("colours class attributes and switches theme with the plug-ins, at once", async () => {
    const html = '<div class="flex gap-2">';
    const tokens = () => app.session.execute(`return ${T}.tokenTypes(arguments[0], "html");`, [html]);
    assert.ok((await tokens()).includes("attribute.value.class.html"), String(await tokens()));
    assert.equal(await app.session.execute(`return ${T}.editorTheme();`), "rgb(0, 0, 0)");

    await app.session.execute(`${T}.setPluginEnabled("vantorel.markup-colorizer", false);`);
    await app.session.execute(`${T}.setPluginEnabled("vantorel.ayu-theme", false);`);
    assert.deepEqual(
      (await tokens()).filter((t) => t.startsWith("attribute.value")),
      ["attribute.value.html"],
    );
    assert.equal(await app.session.execute(`return ${T}.editorTheme();`), "rgb(30, 30, 30)");
  });

  it("keeps the plug-in switches in the webview's storage across a restart", async () => {
    await app.close({ keepHome: true });
    app = await launchApp({ home: app.home });
    await app.waitForPage();
    await app.waitFor(`return typeof ${T}?.pluginCapabilities === 'function';`);
    const capabilities = await app.session.execute(`return ${T}.pluginCapabilities();`);
    assert.deepEqual(capabilities, {
      ayuTheme: false,
      inlineCompletions: true,
      markupColorizer: false,
      reactSnippets: true,
      tailwindAssist: true,
      vscodeIcons: true,
    });
    const stored = await app.session.execute("return JSON.parse(localStorage.getItem('vantorel.editor.plugins.v2'));");
    assert.equal(stored.length, 6);
  });
});
