// The built-in editor end to end: the explorer on a real project folder (browse, create,
// rename, copy and paste, delete, a file made outside), a file opened, typed into and
// saved by the autosave (and by itself once a refused save can be written), outside
// changes and both ways out of a conflict, the Edit menu in the editor, the keyboard
// after the tab's close button, and the same tabs open after a restart.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { launchApp, quietFor, until } from "./lib/app.mjs";

const T = "window.__VANTOREL_TEST__";
// Where the menu bar's "Edit" title lies in the window.
const EDIT_MENU_X = 129;
const MENU_BAR_Y = 11;

// How far above a question's lower edge the middle of its buttons lies.
const QUESTION_BUTTON_ROW_Y = 20;

/**
 * Makes a folder refuse new files until the answer is called: by its mode, or for root (whom
 * modes do not stop) by the immutable flag. A text says why that cannot be done here.
 */
function lockFolder(dir) {
  if (process.getuid() !== 0) {
    fs.chmodSync(dir, 0o555);
    return () => fs.chmodSync(dir, 0o755);
  }
  try {
    execFileSync("chattr", ["+i", dir], { stdio: "pipe" });
  } catch (err) {
    return `root passes over a folder's mode, and the immutable flag cannot be set here: ${err.stderr || err.message}`;
  }
  return () => execFileSync("chattr", ["-i", dir]);
}

const xdotool = (...args) =>
  new Promise((resolve, reject) =>
    execFile("xdotool", args, (err, stdout, stderr) => (err ? reject(new Error(stderr || err.message)) : resolve(stdout.trim()))),
  );

const base = fs.mkdtempSync(path.join(fs.realpathSync(process.env.TMPDIR || "/tmp"), "vantorel-editor-"));
const root = path.join(base, "site");
const at = (...parts) => path.join(root, ...parts);
const home = path.join(base, "home");
fs.mkdirSync(home);

describe("the built-in editor", () => {
  let app;
  let projectId;
  const run = (script, args = []) => app.session.execute(script, args);

  async function start() {
    app = await launchApp({ home });
    await app.waitForPage();
    if (!projectId) {
      const created = await app.invoke("create_project", { name: "Site", path: root, color: "#4c8cf5", badge: "SIT" });
      assert.equal(created.ok, true, created.error);
      projectId = created.value.id;
      await run("location.reload();");
      await app.waitForPage();
    }
    await app.waitFor(`return !!document.querySelector('[data-project-id="${projectId}"] button');`);
    await app.session.click(await app.session.find(`[data-project-id="${projectId}"] button`));
    // Where the explorer stands in the first frame after the click; a user must be able to
    // click a row at once, so it may not move afterwards.
    firstTreeRect = await run(
      `document.querySelector('button[aria-label="Show Right Panel"]').click();
       const r = document.querySelector("[data-file-tree]").getBoundingClientRect();
       return [r.left, r.width];`,
    );
    await app.waitFor("return document.querySelector('[data-file-tree] [data-path]') !== null;");
    // The tabs of the last run come back a moment later, and the explorer then opens the
    // folder of the one shown: its rows move, so a click must wait for them.
    await app.waitFor(
      `if (!${T}.editorStateSettled(arguments[0])) return false;
       const tab = ${T}.editorTabs().find((t) => t.active);
       return !tab || (!!tab.meta && !!document.querySelector(\`[data-file-tree] [data-path="\${tab.filePath}"]\`));`,
      [projectId],
    );
  }
  let firstTreeRect;
  const treeRect = () => run(`const r = document.querySelector("[data-file-tree]").getBoundingClientRect(); return [r.left, r.width];`);

  const rowCss = (p) => `[data-file-tree] [data-path="${p}"]`;
  const waitRow = (p) => app.waitFor(`return document.querySelector(arguments[0]) !== null;`, [rowCss(p)]);
  const clickRow = async (p) => {
    await waitRow(p);
    await app.session.click(await app.session.find(rowCss(p)));
  };

  /** Types text with real key presses; a line break is the Return key. */
  async function typeKeys(text) {
    const xid = await app.windowId();
    await xdotool("windowfocus", "--sync", xid);
    const lines = text.split("\n");
    for (const [i, line] of lines.entries()) {
      if (line) await xdotool("type", "--delay", "20", line);
      if (i < lines.length - 1) await xdotool("key", "Return");
    }
  }

  async function menuCount() {
    const found = await xdotool("search", "--onlyvisible", "--class", "vantorel").catch(() => "");
    return found.split("\n").filter(Boolean).length;
  }

  /** Opens a row's native menu and picks an item with the keyboard. */
  async function rowMenu(p, keys) {
    await waitRow(p);
    const windows = await menuCount();
    await run(
      `const el = document.querySelector(arguments[0]); const r = el.getBoundingClientRect();
       el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2,
         clientX: r.left + 10, clientY: r.top + r.height / 2 }));`,
      [rowCss(p)],
    );
    await until("the row menu", async () => (await menuCount()) > windows);
    await xdotool("key", ...keys);
  }

  const EDIT_MENU = ["Undo", "Redo", "Cut", "Copy", "Paste", "Select All"];

  /** Chooses an item of the menu bar's Edit menu with the mouse and the keyboard. */
  async function editMenu(item) {
    const windows = await menuCount();
    const xid = await app.windowId();
    await xdotool("mousemove", "--window", xid, String(EDIT_MENU_X), String(MENU_BAR_Y), "click", "1");
    await until("the Edit menu", async () => (await menuCount()) > windows);
    const downs = Array(EDIT_MENU.indexOf(item) + 1).fill("Down");
    await xdotool("key", ...downs, "Return");
    await until("the Edit menu to close", async () => (await menuCount()) === windows);
  }

  async function answerWindow(title, ...keys) {
    const id = await until(`the window ${title}`, () => xdotool("search", "--onlyvisible", "--name", title).catch(() => ""));
    await xdotool("windowfocus", "--sync", id.split("\n")[0]);
    await xdotool("key", ...keys);
  }

  const questionOpen = async () => !!(await xdotool("search", "--onlyvisible", "--name", "^Unsaved changes$").catch(() => ""));
  /** Answers the unsaved-changes question with Cancel: a real click on it, or a key (Return picks it too). */
  async function cancelQuestion(how) {
    const id = (await until("the unsaved-changes question", () => xdotool("search", "--onlyvisible", "--name", "^Unsaved changes$").catch(() => ""))).split("\n")[0];
    if (how === "click") {
      // The question's buttons share its bottom row, Cancel on the left half.
      const geometry = Object.fromEntries((await xdotool("getwindowgeometry", "--shell", id)).split("\n").map((line) => line.split("=")));
      await xdotool("mousemove", "--window", id, String(Math.round(geometry.WIDTH / 4)), String(geometry.HEIGHT - QUESTION_BUTTON_ROW_Y));
      await xdotool("click", "1");
    } else {
      await xdotool("windowfocus", "--sync", id);
      await xdotool("key", how);
    }
    await until("the question to close", async () => !(await questionOpen()));
  }

  const tabs = () => run(`return ${T}.editorTabs();`);
  const tabOf = async (p) => (await tabs()).find((t) => t.filePath === p);
  const shownText = (p) => run(`return ${T}.codeEditorText(arguments[0]);`, [p]);
  const buffer = (p) => run(`return ${T}.editorBuffer(arguments[0]);`, [p]);
  const disk = (p) => (fs.existsSync(p) ? fs.readFileSync(p, "utf8") : null);
  const waitDisk = (p, text) =>
    until(`${p} to hold ${JSON.stringify(text)}`, () => disk(p) === text).catch(() =>
      assert.fail(`${p} holds ${JSON.stringify(disk(p))}, not ${JSON.stringify(text)}`),
    );
  /** Clicks a row and waits until the tree has the keyboard, so keys reach it. */
  const focusRow = async (p) => {
    await clickRow(p);
    await app.waitFor("return document.activeElement?.matches('[data-file-tree]');");
  };
  const fileClipboard = () => run(`return ${T}.fileClipboard();`);
  const bannerText = () => run(`const b = document.querySelector('[data-editor-workspace] [role="alert"]'); return b ? b.textContent : null;`);

  async function clickButton(label) {
    const el = await app.session.cmd("POST", "/element", { using: "xpath", value: `//button[normalize-space()='${label}']` });
    await app.session.click(Object.values(el)[0]);
  }

  /** Where a real click on an element lands in the window: near its left end. */
  const clickPoint = (css) =>
    run(
      `const r = document.querySelector(arguments[0]).getBoundingClientRect();
       return [Math.round(r.left + Math.min(30, r.width / 2)), Math.round(r.top + r.height / 2 + window.outerHeight - window.innerHeight)];`,
      [css],
    );
  /** A real click (xdotool) at a point of the window; a `count` of 2 is a double click. */
  async function clickAt([x, y], count = 1) {
    const xid = await app.windowId();
    await xdotool("mousemove", "--window", xid, String(x), String(y));
    await xdotool("click", "--repeat", String(count), "--delay", "60", "1");
  }
  /** A real click on an element, near its left end. */
  const realClick = async (css, count = 1) => clickAt(await clickPoint(css), count);
  const editorHasKeyboard = (p) =>
    run(
      `const tab = ${T}.editorTabs().find((t) => t.active);
       return tab?.filePath === arguments[0] && !!document.activeElement?.closest('.vanto-monaco-shell .monaco-editor');`,
      [p],
    );
  const treeHasKeyboard = () => run("return !!document.activeElement?.matches('[data-file-tree]');");
  /** Types at a person's pace into whatever has the keyboard, and waits for every key in the file at `p`. */
  async function typeAtOnce(p, typed) {
    const had = await buffer(p);
    await xdotool("type", "--delay", "40", typed);
    await until(`every key in ${p}`, async () => (await buffer(p))?.length === had.length + typed.length).catch(async () =>
      assert.fail(`${p} holds ${JSON.stringify(await buffer(p))}; the keyboard is on ${await run("return document.activeElement?.outerHTML.slice(0, 80);")}`),
    );
    assert.ok((await buffer(p)).includes(typed));
  }

  /** Focuses the shown editor and replaces its whole text by typing. */
  /** Clicks into the shown editor until it has the keyboard. */
  async function clickIntoEditor() {
    await app.waitFor("return !!document.querySelector('.vanto-monaco-shell .monaco-editor');");
    await until("the editor to take the keyboard", async () => {
      try {
        await app.session.click(await app.session.find(".vanto-monaco-shell .monaco-editor"));
      } catch (err) {
        // A widget still fading out over the editor takes the click; try again once it is gone.
        if (err?.error !== "element click intercepted") throw err;
        return false;
      }
      return run("return !!document.activeElement?.closest('.vanto-monaco-shell .monaco-editor');");
    });
  }

  async function typeInEditor(text) {
    const p = await run(`return ${T}.editorTabs().find((t) => t.active).filePath;`);
    await clickIntoEditor();
    await app.pressKeys("ctrl+a");
    await typeKeys(text);
    await until(`the typed text in ${p}`, async () => (await buffer(p)) === text);
  }

  before(async () => {
    fs.mkdirSync(at("src", "lib"), { recursive: true });
    fs.mkdirSync(at("docs"));
    fs.writeFileSync(at("src", "lib", "util.js"), "export const util = 1;\n");
    fs.writeFileSync(at("src", "main.js"), "console.log('main');\n");
    fs.writeFileSync(at("notes.txt"), "first notes\n");
    await start();
  });

  after(async () => {
    await app?.close();
    fs.rmSync(base, { recursive: true, force: true });
  });

  it("browses the project folder and expands a folder", async () => {
    await quietFor(); // a move of the explorer would come within this
    assert.deepEqual(await treeRect(), firstTreeRect, "the explorer moved after it was first shown");
    const top = await run(`return [...document.querySelectorAll("[data-file-tree] [data-path]")].map((el) => el.dataset.path);`);
    assert.deepEqual(top, [at("docs"), at("src"), at("notes.txt")]);
    await clickRow(at("src"));
    await waitRow(at("src", "main.js"));
    await clickRow(at("src", "lib"));
    await waitRow(at("src", "lib", "util.js"));
  });

  it("creates a file from the toolbar and shows a file made outside", async () => {
    await app.session.click(await app.session.find('[data-explorer] button[aria-label="New File"]'));
    await app.waitFor(`return document.activeElement && document.activeElement.placeholder === "file.ext";`);
    await typeKeys("todo.md\n");
    await waitRow(at("todo.md"));
    assert.equal(fs.readFileSync(at("todo.md"), "utf8"), "");
    fs.writeFileSync(at("docs", "outside.md"), "made outside\n");
    await clickRow(at("docs"));
    await waitRow(at("docs", "outside.md"));
  });

  it("renames through the row menu", async () => {
    // Up from the top wraps to the last items: Delete, then Rename.
    await rowMenu(at("todo.md"), ["Up", "Up", "Return"]);
    await app.waitFor(`return document.activeElement && document.activeElement.getAttribute("aria-label") === "New name";`);
    await app.pressKeys("ctrl+a");
    await typeKeys("tasks.md\n");
    await waitRow(at("tasks.md"));
    assert.equal(fs.existsSync(at("todo.md")), false);
    assert.equal(fs.existsSync(at("tasks.md")), true);
  });

  it("copies a folder and pastes it into another folder twice with the keyboard", async () => {
    // A click on a file row opens the file, and the new editor takes the keyboard; a
    // folder row keeps it in the tree.
    await focusRow(at("src", "lib"));
    await app.pressKeys("ctrl+c");
    await until("the copy", async () => {
      const { operation, paths } = await fileClipboard();
      return operation === "copy" && paths.join() === at("src", "lib");
    });
    await focusRow(at("docs"));
    await app.pressKeys("ctrl+v");
    await waitRow(at("docs", "lib"));
    await app.pressKeys("ctrl+v");
    const copies = await until("a second copy", () => {
      const names = fs.readdirSync(at("docs")).filter((n) => n.startsWith("lib"));
      return names.length === 2 && names;
    });
    assert.ok(copies.includes("lib"));
    for (const name of copies) assert.equal(fs.readFileSync(at("docs", name, "util.js"), "utf8"), "export const util = 1;\n");
    assert.equal((await fileClipboard()).operation, "copy");
  });

  it("deletes through the row menu after the confirmation", async () => {
    await rowMenu(at("tasks.md"), ["Up", "Return"]);
    // Return would pick Cancel: the question is a dangerous one.
    await answerWindow("^Delete$", "Tab", "Return");
    await until("the file to go", () => !fs.existsSync(at("tasks.md")));
    await app.waitFor(`return document.querySelector(arguments[0]) === null;`, [rowCss(at("tasks.md"))]);
  });

  it("opens a file, saves what is typed by itself, and shows its path", async () => {
    await clickRow(at("notes.txt"));
    await app.waitFor("return document.querySelector('.vanto-monaco-shell') !== null;");
    const crumbs = await run("return document.querySelector('[data-breadcrumb]').textContent;");
    assert.equal(crumbs, "notes.txt");
    await typeInEditor("typed in the editor");
    await waitDisk(at("notes.txt"), "typed in the editor");
    await app.waitFor(`return !${T}.editorTabs().find((t) => t.filePath === arguments[0]).isDirty;`, [at("notes.txt")]);
  });

  it("takes in an outside change to a clean file", async () => {
    fs.writeFileSync(at("notes.txt"), "changed outside\n");
    await until("the new text in the tab", async () => (await buffer(at("notes.txt"))) === "changed outside\n");
    await until("the new text in the editor", async () => (await shownText(at("notes.txt"))) === "changed outside\n");
    assert.equal((await tabOf(at("notes.txt"))).isDirty, false);
    assert.equal(await bannerText(), null);
  });

  it("resolves a conflict by reverting to the disk text", async () => {
    await typeInEditor("mine, unsaved");
    fs.writeFileSync(at("notes.txt"), "theirs\n");
    await until("the conflict banner", async () => (await bannerText())?.includes("This file has changed on disk."));
    assert.equal(fs.readFileSync(at("notes.txt"), "utf8"), "theirs\n");
    await clickButton("Revert");
    await until("the disk text", async () => (await buffer(at("notes.txt"))) === "theirs\n");
    assert.equal((await tabOf(at("notes.txt"))).isDirty, false);
    assert.equal(await bannerText(), null);
  });

  it("resolves a conflict by overwriting the disk text", async () => {
    await typeInEditor("mine wins");
    fs.writeFileSync(at("notes.txt"), "theirs again\n");
    await until("the conflict banner", async () => (await bannerText())?.includes("This file has changed on disk."));
    await clickButton("Overwrite");
    await waitDisk(at("notes.txt"), "mine wins");
    await until("a clean tab", async () => !(await tabOf(at("notes.txt"))).isDirty);
  });

  it("undoes, redoes, cuts, copies and pastes in the editor from the Edit menu", async () => {
    await typeInEditor("alpha");
    await app.pressKeys("ctrl+a");
    await editMenu("Copy");
    await app.pressKeys("End");
    await editMenu("Paste");
    await until("the pasted text", async () => (await buffer(at("notes.txt"))) === "alphaalpha");
    await editMenu("Undo");
    await until("the text before the paste", async () => (await buffer(at("notes.txt"))) === "alpha");
    await editMenu("Redo");
    await until("the paste again", async () => (await buffer(at("notes.txt"))) === "alphaalpha");
    await app.pressKeys("ctrl+a");
    await editMenu("Cut");
    await until("the text cut", async () => (await buffer(at("notes.txt"))) === "");
    await editMenu("Paste");
    await until("the cut text pasted back", async () => (await buffer(at("notes.txt"))) === "alphaalpha");
    await waitDisk(at("notes.txt"), "alphaalpha");
  });

  it("opens the same tabs after a restart", async () => {
    await clickRow(at("src", "main.js"));
    await until("two tabs", async () => (await tabs()).length === 2);
    // The open tabs are stored half a second after they change.
    await until("the stored state", async () => {
      const state = await app.invoke("get_editor_state", { projectId });
      return state.ok && state.value.openFiles.length === 2 && state.value;
    });
    await app.close({ keepHome: true });
    await start();
    const restored = await until("the restored tabs", async () => {
      const list = await tabs();
      return list.length === 2 && list;
    });
    assert.deepEqual(
      restored.map((t) => [t.filePath, t.active]),
      [
        [at("notes.txt"), false],
        [at("src", "main.js"), true],
      ],
    );
    await until("the shown file's text", async () => (await buffer(at("src", "main.js"))) === "console.log('main');\n");
  });

  it("leaves the keyboard with the explorer after a click on a file row, and gives it to the editor on a double click or Enter", async () => {
    const main = at("src", "main.js");
    const mainText = disk(main);
    await app.invoke("plugin:clipboard-manager|write_text", { text: "CLIPBOARD-TEXT" });
    await realClick(rowCss(at("notes.txt")));
    await until("the tree to keep the keyboard once the file shows", async () => (await buffer(at("notes.txt"))) !== null && (await treeHasKeyboard()));
    await realClick(rowCss(main));
    await until("main.js shown", async () => (await tabOf(main))?.active && (await buffer(main)) === mainText);
    await app.waitFor("return !!document.querySelector('.vanto-monaco-shell .monaco-editor');");
    assert.equal(await treeHasKeyboard(), true, "the opened file's editor took the keyboard");
    // The tree's own keys: copy the file, paste it beside itself.
    await app.pressKeys("ctrl+c");
    await until("the copy", async () => (await fileClipboard()).paths.join() === main);
    await app.pressKeys("ctrl+v");
    await until("a copy of main.js", () => fs.readdirSync(at("src")).filter((n) => n.startsWith("main")).length === 2);
    assert.equal(await buffer(main), mainText);
    assert.equal(disk(main), mainText);

    // Keys are still on their way: the double click waits for them, and still reaches the page as one.
    await run(`window.__e2ePresses = []; window.addEventListener("mousedown", (e) => window.__e2ePresses.push(e.detail), true);`);
    await realClick(rowCss(at("notes.txt")), 2);
    await until("the editor of notes.txt to have the keyboard after a double click", () => editorHasKeyboard(at("notes.txt")));
    assert.deepEqual(await run("return window.__e2ePresses;"), [1, 2]);
    await realClick(rowCss(main));
    await until("the tree to have the keyboard", treeHasKeyboard);
    await app.pressKeys("Return");
    await until("the editor of main.js to have the keyboard after Enter", () => editorHasKeyboard(main));
  });

  // How the page is busy while keys are on their way to it, as on a busy machine: for seconds
  // in all, and the click waits while the page is still taking them in.
  const BUSY_PAGES = [
    ["takes its time over each key", `window.addEventListener("keydown", () => busy(100), { capture: true, signal })`],
    ["is taken up by one long task at the first key", `window.addEventListener("keydown", () => busy(3000), { capture: true, once: true, signal })`],
  ];
  it("puts every key typed before a click on another file's row into the file that had the keyboard, in order", async () => {
    const [a, b] = [at("notes.txt"), at("src", "main.js")];
    const bText = await buffer(b);
    const typed = "TYPED-FOR-A-0123456789";
    for (const [how, busyPage] of BUSY_PAGES) {
      await realClick(rowCss(a), 2);
      await until("the editor of notes.txt to have the keyboard", () => editorHasKeyboard(a));
      await app.pressKeys("ctrl+End");
      const aText = await buffer(a);
      // Measured first: a busy page answers no question until it is done.
      const point = await clickPoint(rowCss(b));
      await run(`window.__e2eBusy = new AbortController(); const { signal } = window.__e2eBusy;
                 const busy = (ms) => { const end = performance.now() + ms; while (performance.now() < end); };
                 ${busyPage};`);
      try {
        await xdotool("type", "--delay", "15", typed);
        await clickAt(point);
        await until("main.js shown", async () => (await tabOf(b))?.active);
        await until(`every key in notes.txt where the page ${how}`, async () => (await buffer(a)) === aText + typed).catch(async () =>
          assert.fail(`where the page ${how}, notes.txt holds ${JSON.stringify(await buffer(a))}, main.js ${JSON.stringify(await buffer(b))}`),
        );
      } finally {
        await run("window.__e2eBusy.abort();");
      }
      assert.equal(await buffer(b), bText);
      assert.equal(await treeHasKeyboard(), true);
    }
  });

  it("keeps the keyboard with the editor through a click followed at once by a double click", async () => {
    const a = at("notes.txt");
    // Three presses within the double-click time: the third comes after the double click.
    await realClick(rowCss(a), 3);
    await until("the editor of notes.txt to have the keyboard", () => editorHasKeyboard(a));
    await typeAtOnce(a, "after three presses ");
    assert.equal(await editorHasKeyboard(a), true);
  });

  it("gives the keyboard to the file's editor when the editor comes back from the terminals, shown again or opened by a double click", async () => {
    const [a, b] = [at("notes.txt"), at("src", "main.js")];
    const backFromTerminal = async () => {
      await realClick('[data-section="Terminals"] button[aria-label="New Terminal"]');
      await until("the new terminal to have the keyboard", () =>
        run("return !!document.activeElement?.closest('.vanto-terminal-host') && !document.querySelector('button[aria-label=\"Hide Right Panel\"]');"),
      );
      await realClick('button[aria-label="Show Right Panel"]');
    };
    // Typed at once; a blank must not press the panel button again.
    await backFromTerminal();
    await typeAtOnce(a, " back in the editor");
    await backFromTerminal();
    await realClick(rowCss(b), 2);
    await typeAtOnce(b, " after a double click");
    assert.equal(await editorHasKeyboard(b), true);
    assert.equal(await run(`return !!document.querySelector('button[aria-label="Hide Right Panel"]');`), true);
    await realClick(rowCss(a), 2);
    await until("the editor of notes.txt to have the keyboard", () => editorHasKeyboard(a));
  });

  it("keeps the keyboard with the editor once the unsaved-changes question is answered", async () => {
    const a = at("notes.txt");
    await app.pressKeys("ctrl+End");
    await xdotool("type", "--delay", "40", "unsaved");
    await app.pressKeys("ctrl+w");
    // Return picks Cancel; the window takes the keyboard back by itself, as with a window manager.
    await answerWindow("^Unsaved changes$", "Return");
    await until("the question to close", async () => !(await xdotool("search", "--onlyvisible", "--name", "^Unsaved changes$").catch(() => "")));
    await typeAtOnce(a, " kept");
    assert.ok((await buffer(a)).endsWith("unsaved kept"));
    assert.ok(await tabOf(a));
    // The next test types into main.js, shown as before.
    await realClick(rowCss(at("src", "main.js")), 2);
    await until("main.js shown", async () => (await tabOf(at("src", "main.js")))?.active);
  });

  it("writes the text of a save that its folder refused by itself, once the folder takes files again", async (t) => {
    const dir = at("locked");
    const p = path.join(dir, "kept.txt");
    fs.mkdirSync(dir);
    fs.writeFileSync(p, "on disk\n");
    await clickRow(dir);
    await waitRow(p);
    await realClick(rowCss(p), 2);
    await until("kept.txt shown", async () => (await tabOf(p))?.active && (await buffer(p)) === "on disk\n");
    const unlock = lockFolder(dir);
    if (typeof unlock === "string") return t.skip(unlock);
    try {
      await typeInEditor("typed while the folder was read-only");
      await until("the failed save's banner", async () => (await bannerText())?.startsWith("The file could not be saved: "));
      assert.equal(disk(p), "on disk\n");
    } finally {
      unlock();
    }
    // Not a key pressed since: the tab tries again by itself.
    await waitDisk(p, "typed while the folder was read-only");
    await until("the banner to go", async () => (await bannerText()) === null && !(await tabOf(p)).isDirty);
    // The next test types into main.js, shown as before.
    await realClick(rowCss(at("src", "main.js")), 2);
    await until("main.js shown", async () => (await tabOf(at("src", "main.js")))?.active);
  });

  it("keeps the keyboard in the editor through the tab strip: Cancel after the close button (by click, Return or Escape, also above the terminal), a click on the shown tab, another tab closed", async () => {
    const a = at("notes.txt");
    const other = at("scratch.md");
    const tabCss = (p) => `[role="tab"][data-tab-path="${p}"]`;
    const closeButton = (p) => `${tabCss(p)} button[aria-label="Close ${path.basename(p)}"]`;
    const terminalShown = () => run("return [...document.querySelectorAll('.vanto-terminal-host')].some((h) => h.getBoundingClientRect().height > 0);");
    fs.writeFileSync(other, "scratch\n");
    await waitRow(other);
    await realClick(rowCss(other), 2);
    await until("scratch.md shown", async () => (await tabOf(other))?.active);
    await realClick(rowCss(a), 2);
    await until("the editor of notes.txt to have the keyboard", () => editorHasKeyboard(a));
    for (const layout of ["alone", "above the terminal"]) {
      if (layout === "above the terminal") {
        await app.pressKeys("ctrl+grave");
        await until("the terminal below the editor", terminalShown);
        await realClick(".vanto-monaco-shell .monaco-editor");
        await until("the editor of notes.txt to have the keyboard", () => editorHasKeyboard(a));
      }
      for (const answer of ["click", "Return", "Escape"]) {
        await app.pressKeys("ctrl+End");
        await typeAtOnce(a, "-");
        await realClick(closeButton(a));
        await cancelQuestion(answer);
        // A blank typed to a close button that kept the keyboard would press it again.
        await typeAtOnce(a, ` kept after ${answer}`);
        assert.equal(await questionOpen(), false, `the question came again after ${answer} ${layout}`);
        assert.ok(await tabOf(a));
      }
    }
    await app.pressKeys("ctrl+grave");
    await until("the terminal to close", async () => !(await terminalShown()));
    await realClick(tabCss(a));
    await typeAtOnce(a, " after a click on its tab");
    await realClick(closeButton(other));
    await until("scratch.md closed", async () => !(await tabOf(other)));
    await typeAtOnce(a, " after another tab closed");
    // The next test types into main.js, shown as before.
    await realClick(rowCss(at("src", "main.js")), 2);
    await until("main.js shown", async () => (await tabOf(at("src", "main.js")))?.active);
  });

  it("writes what was typed when the program quits straight after", async () => {
    const p = at("src", "main.js");
    await typeInEditor("typed, then quit at once");
    await app.pressKeys("ctrl+q");
    await app.windowGone();
    assert.equal(disk(p), "typed, then quit at once");
  });

  it("writes what was typed when a logout's signal comes straight after", async () => {
    const p = at("src", "main.js");
    for (const signal of ["SIGTERM", "SIGHUP"]) {
      await app.close({ keepHome: true });
      await start();
      await realClick(rowCss(p), 2);
      await until("main.js shown", async () => (await tabOf(p))?.active);
      const typed = `typed, then ${signal} at once`;
      await typeInEditor(typed);
      process.kill(app.mainProcess(), signal);
      await app.windowGone();
      assert.equal(disk(p), typed, signal);
    }
  });

  it("writes what was typed into the largest file it opens when the program quits straight after", async () => {
    // About 128 MiB of lines: the largest file "Open anyway" opens.
    const big = at("big.log");
    const line = "a line of a large log file that the editor opens anyway, to be typed into\n";
    const size = 128 * 1024 * 1024 - 64; // room for the typed text within the save's own limit
    fs.writeFileSync(big, line.repeat(Math.floor(size / line.length)) + "x".repeat(size % line.length - 1) + "\n");
    await app.close({ keepHome: true });
    await start();
    await realClick(rowCss(big), 2);
    await until("the large file's tab", async () => (await tabOf(big))?.active);
    const openAnyway = await until("Open anyway", async () => {
      const found = await app.session.cmd("POST", "/element", { using: "xpath", value: "//button[normalize-space()='Open anyway']" }).catch(() => null);
      return found && Object.values(found)[0];
    });
    await app.session.click(openAnyway);
    await clickIntoEditor();
    await app.pressKeys("ctrl+Home");
    await typeKeys("typed first ");
    await until("the typed text in the large file", async () =>
      run(`return ${T}.editorTabs().find((t) => t.active)?.isDirty === true;`),
    );
    await app.pressKeys("ctrl+q");
    await app.windowGone();
    const head = Buffer.alloc(64);
    const fd = fs.openSync(big, "r");
    fs.readSync(fd, head, 0, 64, 0);
    fs.closeSync(fd);
    assert.equal(head.toString("utf8").slice(0, 24), `typed first ${line.slice(0, 12)}`);
    assert.equal(fs.statSync(big).size, size + "typed first ".length);
    fs.rmSync(big);
  });

  it("stays open, showing why, when what was typed cannot be written before the window closes", async () => {
    await app.close({ keepHome: true });
    const doomed = at("gone", "doomed.txt");
    fs.mkdirSync(at("gone"));
    fs.writeFileSync(doomed, "on disk\n");
    await start();
    await clickRow(at("gone"));
    await realClick(rowCss(doomed), 2);
    // The editor types into the shown file, which the double click changes only once the file is read.
    await until("doomed.txt shown", async () => (await tabOf(doomed))?.active);
    await typeInEditor("never reaches the disk");
    fs.rmSync(at("gone"), { recursive: true });
    await app.pressKeys("ctrl+shift+w");
    const notice = await until("the reason the window stays", () =>
      run(`return [...document.querySelectorAll('[role="alert"]')].map((e) => e.textContent).find((t) => t.includes("did not quit"));`),
    );
    assert.match(notice, /doomed\.txt: This file has been deleted from disk\./);
    assert.ok(await app.windowId());
    assert.equal((await tabOf(doomed)).isDirty, true);
    assert.equal(fs.existsSync(doomed), false);
  });

  it("names a file whose text is not on disk when its project is removed, writes it on Save and Remove, and then quits", async () => {
    await app.close({ keepHome: true });
    await start();
    const p = at("notes.txt");
    await realClick(rowCss(p), 2);
    await until("notes.txt shown", async () => (await tabOf(p))?.active);
    await typeInEditor("kept through the removal");
    const typed = await buffer(p);
    fs.writeFileSync(p, "changed outside\n");
    await until("the conflict banner", async () => (await bannerText())?.includes("This file has changed on disk."));
    const found = await run(`return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Remove Project");`);
    if (!found) {
      const settings = await app.session.cmd("POST", "/element", { using: "xpath", value: "//button[contains(normalize-space(), 'Settings')]" });
      await app.session.click(Object.values(settings)[0]);
    }
    await clickButton("Remove Project");
    const dialog = await until("the removal dialog", () => run("return document.querySelector('[role=dialog]')?.innerText;"));
    assert.match(dialog, /notes\.txt/);
    await clickButton("Save and Remove");
    await waitDisk(p, typed);
    await until("the project gone from the rail", async () => !(await run(`return !!document.querySelector('[data-project-id="${projectId}"]');`)));
    projectId = undefined;
    assert.deepEqual(await run(`return ${T}.editorTabs().map((t) => t.filePath);`), []);
    await app.pressKeys("ctrl+q");
    await app.windowGone();
  });
});
