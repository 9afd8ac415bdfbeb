// Sessions end to end: terminals, agents and saved commands started from the
// sidebar of a real project, watched in real terminal views, restarted,
// stopped and deleted; heavy output, the GPU renderer held only by the terminal on
// show, and its fallback.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { launchApp, LIMITS, POLL_MS, QUIET_MS, until } from "./lib/app.mjs";

const T = "window.__VANTOREL_TEST__";
// Guards against a hang while the page works through 100 MB of output.
const FLOOD_LIMIT_MS = LIMITS.flood;
const FLOOD_LINES = 10_000_000; // "%09.0f\n" is 10 bytes: 100,000,000 bytes in all

// The page's pause between an exit and the automatic restart.
const RESTART_DELAY_MS = 500;
// A check that no restart comes watches this long, well past that pause.
const RESTART_QUIET_MS = Math.max(QUIET_MS, 4 * RESTART_DELAY_MS);
// The W3C key under which an element reference travels.
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// Between two looks of a poll.
const sleep = (ms = POLL_MS) => new Promise((r) => setTimeout(r, ms));
// How often a program that writes a line to `file` on each start has started.
const startsIn = (file) => (fs.existsSync(file) ? fs.readFileSync(file, "utf8").split("\n").filter(Boolean).length : 0);
const untilStarts = (starts, count) => until(`${count} runs`, () => starts() >= count);

const xdotool = (...args) =>
  new Promise((resolve, reject) =>
    execFile("xdotool", args, (err, stdout, stderr) => (err ? reject(new Error(stderr || err.message)) : resolve(stdout.trim()))),
  );

describe("sessions", () => {
  let app;
  let projectDir;
  let pickedDir;

  const run = (script, args = []) => app.session.execute(script, args);
  const sessions = () => run(`return ${T}.sessions();`);
  const activeId = () => run(`return ${T}.activeSessionId();`);
  const text = (id) => run(`return ${T}.terminalText(arguments[0]);`, [id]);
  const waitText = (id, pattern) =>
    app.waitFor(`const t = ${T}.terminalText(arguments[0]); return t !== null && new RegExp(arguments[1], "m").test(t) && t;`, [
      id,
      pattern.source,
    ]);

  async function click(css) {
    await app.session.click(await app.session.find(css));
  }

  async function clickButtonText(label) {
    const el = await app.session.cmd("POST", "/element", { using: "xpath", value: `//button[text()="${label}"]` });
    await app.session.click(Object.values(el)[0]);
  }

  /** Clicks a button of the sidebar row with that label; they show while the row is hovered
   *  or has the focus. The row follows the session store once the page has drawn it, which may
   *  be a moment later on a busy machine, and a terminal shown meanwhile may take the focus:
   *  rest the pointer on the row and click only once the button is laid out where the click
   *  lands; again if it went meanwhile. */
  async function rowButton(label, name) {
    const css = `[data-row-label="${label}"] button[aria-label="${name}"]`;
    for (const deadline = Date.now() + LIMITS.wait; ; await sleep()) {
      await app.waitFor(`return !!document.querySelector(arguments[0]);`, [css]);
      await run(`document.querySelector('[data-row-label="' + arguments[0] + '"]').focus();`, [label]);
      await app.session.actions([
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [{ type: "pointerMove", duration: 0, origin: { [ELEMENT]: await app.session.find(`[data-row-label="${label}"]`) }, x: 0, y: 0 }],
        },
      ]);
      const hittable = await run(
        `const b = document.querySelector(arguments[0]);
         const r = b && b.getBoundingClientRect();
         if (!r || r.width === 0 || r.height === 0) return false;
         const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
         return !!hit && b.contains(hit);`,
        [css],
      );
      if (!hittable) {
        if (Date.now() > deadline) throw new Error(`the ${name} button of the row ${label} never became clickable`);
        continue;
      }
      try {
        await click(css);
        return;
      } catch (error) {
        if (Date.now() > deadline) throw error;
      }
    }
  }

  /** Chooses an entry of a selection list as the user would, through its change event. */
  async function choose(css, value) {
    await run(
      `const s = document.querySelector(arguments[0]); s.value = arguments[1]; s.dispatchEvent(new Event("change", { bubbles: true }));`,
      [css, value],
    );
  }

  async function typeInto(id, keys) {
    await app.session.type(await app.session.find(`[data-session-id="${id}"] .xterm-helper-textarea`), keys);
  }

  async function newTerminal() {
    const before = new Set((await sessions()).map((s) => s.sessionId));
    await click('[data-section="Terminals"] button[aria-label="New Terminal"]');
    const id = await app.waitFor(
      `const known = new Set(arguments[0]); const s = ${T}.sessions().find((r) => !known.has(r.sessionId) && r.kind === "terminal"); return s && s.sessionId;`,
      [[...before]],
    );
    await waitText(id, /[$#] $/);
    return id;
  }

  async function answerDialog(question, button) {
    await app.waitFor(
      `return [...document.querySelectorAll('[role="dialog"]')].some((d) => d.getAttribute("aria-label") === arguments[0]);`,
      [question],
    );
    await click(`[role="dialog"] button[type="${button === "OK" ? "submit" : "button"}"]`);
  }

  /** Fills the add-agent form and saves it with "Start after save". */
  async function addAgent({ name, executable, args = "", autoRestart = false }) {
    await click('[data-section="Agents"] button[aria-label="Add Agent"]');
    await app.waitFor(`return !!document.querySelector('[role="dialog"][aria-label="Add Agent"]');`);
    const inputs = await app.session.cmd("POST", "/elements", { using: "css selector", value: '[role="dialog"] input:not([type="checkbox"])' });
    const [nameField, executableField, argsField] = inputs.map((el) => Object.values(el)[0]);
    await app.session.type(nameField, `\uE009a\uE009${name}`);
    await app.session.type(executableField, `\uE009a\uE009${executable}`);
    if (args) await app.session.type(argsField, args);
    if (autoRestart) await click('[role="dialog"] [role="checkbox"][aria-label="Auto-restart on exit"]');
    await click('[role="dialog"] [role="checkbox"][aria-label="Start after save"]');
    await click('[role="dialog"] button[type="submit"]');
    await app.waitFor(`return !document.querySelector('[role="dialog"]');`);
  }

  /** Fills the add-command form and saves it, with "Start after save" when asked. */
  async function addCommand({ name, line, start = false }) {
    await click('[data-section="Commands"] button[aria-label="Add Command"]');
    await app.waitFor(`return !!document.querySelector('[role="dialog"][aria-label="Add Command"]');`);
    const [nameField, , lineField] = await app.session.cmd("POST", "/elements", { using: "css selector", value: '[role="dialog"] input:not([type="checkbox"])' });
    await app.session.type(Object.values(nameField)[0], `\uE009a\uE009${name}`);
    await app.session.type(Object.values(lineField)[0], `\uE009a\uE009${line}`);
    if (start) await click('[role="dialog"] [role="checkbox"][aria-label="Start after save"]');
    await click('[role="dialog"] button[type="submit"]');
    await app.waitFor(`return !document.querySelector('[role="dialog"]');`);
  }

  const recordOf = (label) => app.waitFor(`return ${T}.sessions().find((r) => r.label === arguments[0]) || null;`, [label]);

  before(async () => {
    const base = fs.mkdtempSync(path.join(fs.realpathSync(process.env.TMPDIR || "/tmp"), "vantorel-sessions-"));
    projectDir = path.join(base, "shop");
    pickedDir = path.join(projectDir, "server");
    fs.mkdirSync(pickedDir, { recursive: true });
    app = await launchApp({ env: { VANTOREL_TEST_PICK_FOLDER: pickedDir, SHELL: "/bin/bash" } });
    await app.waitForPage();
    const created = await app.invoke("create_project", { name: "Shop", path: projectDir, color: "#4c8cf5", badge: "SHP" });
    assert.equal(created.ok, true, created.error);
    await run("location.reload();");
    await app.waitForPage();
    await app.waitFor(`return !!document.querySelector('[data-project-id="${created.value.id}"] button');`);
    await click(`[data-project-id="${created.value.id}"] button`);
    await app.waitFor(`return document.querySelector('[data-section="Agents"]') !== null;`);
  });

  after(async () => {
    await app?.close();
    if (projectDir) fs.rmSync(path.dirname(projectDir), { recursive: true, force: true });
  });

  it("opens a terminal in the project folder and shows what is typed", async () => {
    const id = await newTerminal();
    const record = (await sessions()).find((s) => s.sessionId === id);
    assert.equal(record.label, "shell \u2014 1");
    assert.equal(record.status, "running");
    await typeInto(id, "echo hel''lo; pwd\uE007");
    // pwd's line may reach the screen a moment after echo's.
    await waitText(id, /^hello$/);
    await waitText(id, new RegExp(`^${projectDir}$`));
  });

  it("keeps the terminal's size equal to its grid when the window is resized", async () => {
    const id = await activeId();
    const before = await run(`return ${T}.terminalSize(arguments[0]);`, [id]);
    await app.session.cmd("POST", "/window/rect", { width: 900, height: 640 });
    const after = await app.waitFor(
      `const s = ${T}.terminalSize(arguments[0]); return (s.cols !== arguments[1].cols || s.rows !== arguments[1].rows) && s;`,
      [id, before],
    );
    assert.ok(after.cols < before.cols);
    await typeInto(id, "stty size\uE007");
    await waitText(id, new RegExp(`^${after.rows} ${after.cols}$`));
    await app.session.cmd("POST", "/window/rect", { width: 1200, height: 800 });
    await app.waitFor(`return ${T}.terminalSize(arguments[0]).cols === arguments[1].cols;`, [id, before]);
  });

  it("restarts a terminal under a new session id with the same label", async () => {
    const oldId = await activeId();
    await rowButton("shell \u2014 1", "Restart");
    const newId = await app.waitFor(`const id = ${T}.activeSessionId(); return id !== arguments[0] && id;`, [oldId]);
    const list = await sessions();
    assert.deepEqual(
      list.map((s) => [s.label, s.status]),
      [["shell \u2014 1", "running"]],
    );
    await waitText(newId, /[$#] $/);
    await typeInto(newId, "echo again\uE007");
    await waitText(newId, /^again$/);
  });

  it("stops a terminal and removes its row", async () => {
    await rowButton("shell \u2014 1", "Stop");
    await app.waitFor(`return ${T}.sessions().length === 0;`);
    await app.waitFor(`return document.querySelector('[data-section="Terminals"]').textContent.includes("No terminals");`);
  });

  it("shows a failed terminal start with the error's text", async () => {
    const moved = `${projectDir}-away`;
    fs.renameSync(projectDir, moved);
    try {
      await click('[data-section="Terminals"] button[aria-label="New Terminal"]');
      const alert = await app.waitFor(`const a = document.querySelector('[data-section="Terminals"] [role="alert"]'); return a && a.textContent;`);
      assert.match(alert, /^project folder unavailable \(/);
      assert.match(alert, /No such file or directory \(os error 2\)/);
      assert.deepEqual(await sessions(), []);
    } finally {
      fs.renameSync(moved, projectDir);
    }
  });

  it("creates an agent from a template, starts it and shows its output and usage line", async () => {
    const bin = path.join(app.home, ".local/bin");
    fs.mkdirSync(bin, { recursive: true });
    fs.writeFileSync(path.join(bin, "ollama"), '#!/bin/sh\necho "fake agent: $*"\nexec cat\n', { mode: 0o755 });

    await click('[data-section="Agents"] button[aria-label="Add Agent"]');
    await app.waitFor(`return [...document.querySelectorAll("option")].some((o) => o.textContent === "Ollama");`);
    await choose('[role="dialog"] select', "Ollama");
    const fields = await run(
      `return [...document.querySelectorAll('[role="dialog"] input')].slice(0, 3).map((i) => i.value);`,
    );
    assert.deepEqual(fields, ["Ollama", "ollama", "run llama3"]);
    await click('[role="dialog"] [role="checkbox"][aria-label="Start after save"]');
    await click('[role="dialog"] button[type="submit"]');

    await app.waitFor(`return !document.querySelector('[role="dialog"]');`);
    const agent = (await sessions()).find((s) => s.label === "Agent: Ollama");
    assert.equal(agent.status, "running");
    assert.equal(agent.shell, "ollama");
    await waitText(agent.sessionId, /^fake agent: run llama3$/);
    await app.waitFor(`return document.body.textContent.includes("no stats for 'ollama'");`);

    await rowButton("Ollama", "Stop");
    await app.waitFor(`return ${T}.sessions().find((s) => s.label === "Agent: Ollama").status === "stopped";`);
    assert.match(await text(agent.sessionId), /fake agent: run llama3/);
  });

  it("creates a saved command with a variable and a folder, runs it and shows its output", async () => {
    await click('[data-section="Commands"] button[aria-label="Add Command"]');
    await app.waitFor(`return !!document.querySelector('[role="dialog"][aria-label="Add Command"]');`);
    const [name, , command] = await app.session.cmd("POST", "/elements", { using: "css selector", value: '[role="dialog"] input:not([type="checkbox"])' });
    const id = (el) => Object.values(el)[0];
    // Control+A selects the default text, which the typing then replaces.
    await app.session.type(id(name), "\uE009a\uE009Greet");
    await app.session.type(id(command), `\uE009a\uE009pwd; printf '%s\\n' "{{who}} says hi\u2014there"`);
    await clickButtonText("Browse...");
    await app.waitFor(`return document.querySelector('[data-testid="working-directory"]').textContent === arguments[0];`, [pickedDir]);
    await click('[role="dialog"] button[type="submit"]');
    await app.waitFor(`return !document.querySelector('[role="dialog"]');`);

    await rowButton("Greet", "Start");
    const sessionId = await app.waitFor(`const s = ${T}.sessions().find((r) => r.label === "Command: Greet"); return s && s.sessionId;`);
    const shown = await waitText(sessionId, /^\{\{who\}\} says hi--there$/);
    assert.match(shown, new RegExp(`^${pickedDir}$`, "m"));
  });

  it("shows what a program that ends at once wrote and its exit, and stops its row", async () => {
    // A program that is not signed in: a line on standard error and exit status 1,
    // after 0, 10 and 100 ms, as an agent and as a saved command.
    const cases = [
      { kind: "agent", name: "Quick0", delay: "0" },
      { kind: "agent", name: "Quick10", delay: "0.01" },
      { kind: "agent", name: "Quick100", delay: "0.1" },
      { kind: "command", name: "QuickCommand", delay: "0" },
    ];
    for (const c of cases) {
      const script = `${c.delay === "0" ? "" : `sleep ${c.delay}; `}echo not-signed-in >&2; exit 1`;
      if (c.kind === "agent") await addAgent({ name: c.name, executable: "sh", args: `-c '${script}'` });
      else await addCommand({ name: c.name, line: script, start: true });
      const label = `${c.kind === "agent" ? "Agent" : "Command"}: ${c.name}`;
      const { sessionId } = await recordOf(label);
      const shown = await waitText(sessionId, /\[Process exited with code 1\]/);
      assert.match(shown, /^not-signed-in$/m, `${label} showed ${shown}`);
      assert.equal(shown.match(/not-signed-in/g).length, 1, `${label} showed ${shown}`);
      await app.waitFor(`return ${T}.sessions().find((r) => r.label === arguments[0]).status === "stopped";`, [label]);
      await app.waitFor(`return !!document.querySelector('[data-row-label="' + arguments[0] + '"] button[aria-label="Start"]');`, [c.name]);
    }
  });

  it("keeps an ended command's output in the editor's bottom panel and back in the sidebar", async () => {
    // Shown in the sidebar's terminal first, then the program ends.
    await addCommand({
      name: "Traceback",
      line: `printf 'Traceback (most recent call last):\\n  File app.py\\nValueError: boom\\n'; sleep 0.5; exit 1`,
      start: true,
    });
    const { sessionId } = await recordOf("Command: Traceback");
    await waitText(sessionId, /\[Process exited with code 1\]/);
    await app.waitFor(`return ${T}.sessions().find((r) => r.sessionId === arguments[0]).status === "stopped";`, [sessionId]);
    const whole = (shown) => {
      assert.match(shown, /^Traceback \(most recent call last\):$/m);
      assert.match(shown, /^ValueError: boom\n(.*\n)*\[Process exited with code 1\]/m);
      assert.equal(shown.match(/ValueError/g).length, 1);
    };
    await click('button[aria-label="Show Right Panel"]');
    // The terminal area's views go with it.
    await app.waitFor(`return !!document.querySelector('[data-editor-workspace]') && !${T}.terminalIds().includes(arguments[0]);`, [sessionId]);
    await app.pressKeys("ctrl+grave");
    // The bottom panel's view is a new one: it shows the whole output again.
    await app.waitFor(`return ${T}.terminalIds().includes(arguments[0]);`, [sessionId]);
    whole(await waitText(sessionId, /\[Process exited with code 1\]/));
    // Back in the terminal area (the click draws it at once), a new view again.
    await click('[data-row-label="Traceback"]');
    whole(await waitText(sessionId, /\[Process exited with code 1\]/));
    for (const [name, question] of [
      ["Quick0", 'Delete agent "Quick0"?'],
      ["Quick10", 'Delete agent "Quick10"?'],
      ["Quick100", 'Delete agent "Quick100"?'],
      ["QuickCommand", 'Delete command "QuickCommand"?'],
      ["Traceback", 'Delete command "Traceback"?'],
    ]) {
      if (!(await run(`return !!document.querySelector('[data-row-label="' + arguments[0] + '"]');`, [name]))) continue;
      await rowButton(name, "Delete");
      await answerDialog(question, "OK");
      await app.waitFor(`return !document.querySelector('[data-row-label="' + arguments[0] + '"]');`, [name]);
    }
  });

  it("starts an agent that ends at once again while auto-restart is on, until it is deleted", async () => {
    const startsFile = path.join(app.home, "quick-agent.starts");
    const starts = () => startsIn(startsFile);
    await addAgent({
      name: "QuickRestart",
      executable: "sh",
      args: `-c 'echo run >> ${startsFile}; echo not-signed-in >&2; exit 1'`,
      autoRestart: true,
    });
    const first = (await recordOf("Agent: QuickRestart")).sessionId;
    await waitText(first, /\[Process exited with code 1\]/);
    // Started again under a new id, and that run's end is seen too.
    const restarted = await app.waitFor(
      `const r = ${T}.sessions().find((s) => s.label === "Agent: QuickRestart"); return r.sessionId !== arguments[0] && r.sessionId;`,
      [first],
    );
    await waitText(restarted, /not-signed-in/);
    await untilStarts(starts, 3);
    // Its row is stopped but for a moment in each run: deleting it ends the runs.
    await rowButton("QuickRestart", "Delete");
    await answerDialog('Delete agent "QuickRestart"?', "OK");
    await app.waitFor(`return !document.querySelector('[data-row-label="QuickRestart"]');`);
    // A start already under way when it was deleted may still run once.
    const deletedAt = starts() + 1;
    for (const since = Date.now(); Date.now() - since < RESTART_QUIET_MS; await sleep()) {
      assert.ok(starts() <= deletedAt, "the agent was started again after it was deleted");
    }
    assert.equal((await sessions()).filter((s) => s.label === "Agent: QuickRestart").length, 0);
  });

  it("stops an agent that ends at once from its row's menu while its restart waits, for good", async () => {
    const startsFile = path.join(app.home, "stopped-agent.starts");
    const starts = () => startsIn(startsFile);
    await addAgent({
      name: "QuickStop",
      executable: "sh",
      args: `-c 'echo run >> ${startsFile}; echo not-signed-in >&2; exit 1'`,
      autoRestart: true,
    });
    await untilStarts(starts, 2);
    const xid = await app.windowId();
    const visibleWindows = async () =>
      (await xdotool("search", "--onlyvisible", "--class", "vantorel").catch(() => "")).split("\n").filter(Boolean).length;
    // A real right click on the row; the menu lists what the row offered at that moment.
    let items;
    for (const deadline = Date.now() + LIMITS.wait; ; ) {
      const [x, y] = await run(
        `const r = document.querySelector('[data-row-label="QuickStop"]').getBoundingClientRect();
         return [Math.round(r.left + 20), Math.round(r.top + r.height / 2 + (window.outerHeight - window.innerHeight))];`,
      );
      const shown = await run(`return ${T}.shownMenus().length;`);
      const windows = await visibleWindows();
      await xdotool("mousemove", "--window", xid, String(x), String(y), "click", "3");
      const menu = await app.waitFor(`const m = ${T}.shownMenus(); return m.length > arguments[0] && m[m.length - 1];`, [shown]);
      await until("the row's menu shown", async () => (await visibleWindows()) > windows);
      items = menu.filter((item) => item.kind === "item");
      // Opened in the moment a run was on (Start not offered): again, until its restart waits.
      if (items.find((item) => item.text === "Start").enabled) break;
      assert.ok(Date.now() < deadline, "the menu never opened while a restart waited");
      await xdotool("key", "Escape");
      await until("the row's menu gone", async () => (await visibleWindows()) <= windows);
    }
    const stop = items.find((item) => item.text === "Stop");
    assert.equal(stop.enabled, true, "the menu offered Start and not Stop while the restart waited");
    // The keys walk the enabled items only.
    await xdotool("key", ...Array(items.filter((item) => item.enabled).indexOf(stop) + 1).fill("Down"), "Return");
    await app.waitFor(`const r = ${T}.sessions().find((s) => s.label === "Agent: QuickStop"); return r.status === "stopped" && r.autoRestart === false;`);
    // A start already under way when Stop came may still run once.
    const stoppedAt = starts() + 1;
    for (const since = Date.now(); Date.now() - since < 6 * RESTART_DELAY_MS; await sleep(100)) {
      assert.ok(starts() <= stoppedAt, "the agent was started again after it was stopped");
    }
    const record = (await sessions()).find((s) => s.label === "Agent: QuickStop");
    assert.equal(record.status, "stopped");
    await rowButton("QuickStop", "Delete");
    await answerDialog('Delete agent "QuickStop"?', "OK");
    await app.waitFor(`return !document.querySelector('[data-row-label="QuickStop"]');`);
  });

  it("starts an agent with auto-restart again after it exits, until it is stopped", async () => {
    // Only the first run exits; later runs last until they are stopped. Every run leaves a line in `starts`.
    const script = path.join(app.home, "flaky-agent");
    const startsFile = `${script}.starts`;
    fs.writeFileSync(
      script,
      `#!/bin/sh\necho run >> "${startsFile}"\necho "flaky run"\n` +
        `if [ "$(wc -l < "${startsFile}")" -gt 1 ]; then exec sleep 600; fi\nsleep 1\nexit 3\n`,
      { mode: 0o755 },
    );
    const starts = () => startsIn(startsFile);
    await click('[data-section="Agents"] button[aria-label="Add Agent"]');
    await app.waitFor(`return !!document.querySelector('[role="dialog"][aria-label="Add Agent"]');`);
    const inputs = await app.session.cmd("POST", "/elements", { using: "css selector", value: '[role="dialog"] input:not([type="checkbox"])' });
    const [name, executable] = inputs.map((el) => Object.values(el)[0]);
    await app.session.type(name, "\uE009a\uE009Flaky");
    await app.session.type(executable, `\uE009a\uE009${script}`);
    await click('[role="dialog"] [role="checkbox"][aria-label="Auto-restart on exit"]');
    await click('[role="dialog"] [role="checkbox"][aria-label="Start after save"]');
    await click('[role="dialog"] button[type="submit"]');

    const first = await app.waitFor(`const s = ${T}.sessions().find((r) => r.label === "Agent: Flaky"); return s && s.sessionId;`);
    await waitText(first, /\[Process exited with code 3\]/);
    const second = await app.waitFor(
      `const s = ${T}.sessions().find((r) => r.label === "Agent: Flaky"); return s.sessionId !== arguments[0] && s.status === "running" && s.sessionId;`,
      [first],
    );
    assert.equal((await sessions()).filter((s) => s.label === "Agent: Flaky").length, 1);
    assert.equal(starts(), 2);
    await rowButton("Flaky", "Stop");
    await app.waitFor(`return ${T}.sessions().find((r) => r.label === "Agent: Flaky").status === "stopped";`);
    // Nothing starts again: the count stays at two well past the restart pause.
    for (const since = Date.now(); Date.now() - since < RESTART_QUIET_MS; await sleep()) {
      assert.equal(starts(), 2, "the agent was started again after it was stopped");
    }
    const after = (await sessions()).find((s) => s.label === "Agent: Flaky");
    assert.deepEqual([after.sessionId, after.status], [second, "stopped"]);
    await rowButton("Flaky", "Delete");
    await answerDialog('Delete agent "Flaky"?', "OK");
    await app.waitFor(`return !document.querySelector('[data-row-label="Flaky"]');`);
  });

  it("deletes the agent and the saved command after confirmation", async () => {
    await rowButton("Ollama", "Delete");
    await answerDialog('Delete agent "Ollama"?', "Cancel");
    assert.ok(await run(`return !!document.querySelector('[data-row-label="Ollama"]');`));

    await rowButton("Ollama", "Delete");
    await answerDialog('Delete agent "Ollama"?', "OK");
    await app.waitFor(`return document.querySelector('[data-section="Agents"]').textContent.includes("No agents yet");`);
    await rowButton("Greet", "Delete");
    await answerDialog('Delete command "Greet"?', "OK");
    await app.waitFor(`return document.querySelector('[data-section="Commands"]').textContent.includes("No commands yet");`);

    assert.deepEqual(await sessions(), []);
    const projectId = await run("return document.querySelector('[data-project-id]').dataset.projectId;");
    assert.deepEqual(await app.invoke("get_agents", { projectId }), { ok: true, value: [] });
    assert.deepEqual(await app.invoke("get_commands", { projectId }), { ok: true, value: [] });
  });

  it("pastes with Ctrl+Shift+V and copies the selection with Ctrl+Shift+C", async () => {
    const id = await newTerminal();
    await app.invoke("plugin:clipboard-manager|write_text", { text: "echo pasted-text" });
    await app.waitFor(`return document.activeElement && document.activeElement.closest('[data-session-id="' + arguments[0] + '"]');`, [id]);
    await app.pressKeys("ctrl+shift+v", "Return");
    await waitText(id, /^pasted-text$/);
    await run(`${T}.selectAll(arguments[0]);`, [id]);
    await app.pressKeys("ctrl+shift+c");
    let copied = "";
    await until("the selection on the clipboard", async () =>
      /^pasted-text$/m.test((copied = (await app.invoke("plugin:clipboard-manager|read_text", {})).value)),
    ).catch(() => {});
    assert.match(copied, /^pasted-text$/m);
    await rowButton((await sessions()).find((s) => s.sessionId === id).label, "Stop");
  });

  it("makes a terminal's selection PRIMARY and pastes it with a middle click in another terminal", async () => {
    // The terminal stopped just before is gone first, so each row has a label of its own.
    await app.waitFor(`return !${T}.sessions().some((r) => (r.kind ?? "terminal") === "terminal");`);
    await app.invoke("plugin:clipboard-manager|write_text", { text: "from-the-clipboard" });
    const source = await newTerminal();
    await typeInto(source, "echo primary-words\uE007");
    const lines = (await waitText(source, /^primary-words$/)).split("\n");
    const target = await newTerminal();
    await typeInto(target, "echo ");
    /** A real click on the left of a terminal's row, away from its buttons. */
    const show = async (id) => {
      const row = await run(
        `const index = ${T}.sessions().filter((r) => (r.kind ?? "terminal") === "terminal").findIndex((r) => r.sessionId === arguments[0]);
         const r = document.querySelectorAll('[data-section="Terminals"] [data-row-label]')[index].getBoundingClientRect();
         return { x: r.left + 8, y: r.top + r.height / 2 };`,
        [id],
      );
      await app.clickPage(row.x, row.y);
      await app.waitFor(`return ${T}.activeSessionId() === arguments[0];`, [id]);
    };
    await show(source);
    /** The middle of a cell of a terminal's screen, in page pixels. */
    const cell = (id, row, col) =>
      run(
        `const r = document.querySelector('[data-session-id="' + arguments[0] + '"] .xterm-screen').getBoundingClientRect();
         const { cols, rows } = ${T}.terminalSize(arguments[0]);
         return { x: r.left + (arguments[2] + 0.5) * (r.width / cols), y: r.top + (arguments[1] + 0.5) * (r.height / rows) };`,
        [id, row, col],
      );
    // A real double click on the printed word selects it.
    const word = await cell(source, lines.lastIndexOf("primary-words"), 3);
    await app.pointAt(word.x, word.y, ["click", "--repeat", "2", "--delay", "120", "1"]);
    await app.waitFor(`return ${T}.terminalSelection(arguments[0]) === "primary-words";`, [source]);
    let primary = "";
    await until("the selection as PRIMARY", async () =>
      (primary = (await app.invoke("plugin:clipboard-manager|read_primary_text", {})).value) === "primary-words",
    ).catch(() => {});
    assert.equal(primary, "primary-words");
    assert.equal((await app.invoke("plugin:clipboard-manager|read_text", {})).value, "from-the-clipboard");

    await show(target);
    const prompt = await cell(target, 2, 10);
    await app.pointAt(prompt.x, prompt.y, ["click", "2"]);
    await waitText(target, /echo primary-words$/);
    await app.pressKeys("Return");
    const shown = await waitText(target, /^primary-words$/);
    assert.doesNotMatch(shown, /from-the-clipboard/);
    for (const id of [source, target]) {
      await rowButton((await sessions()).find((s) => s.sessionId === id).label, "Stop");
      await app.waitFor(`return !${T}.sessions().some((r) => r.sessionId === arguments[0]);`, [id]);
    }
  });

  it("keeps the GPU renderer only in the terminal on show, which draws its screen in the first frame it is shown", async (t) => {
    const first = await newTerminal();
    await typeInto(first, "echo first-terminal\uE007");
    await waitText(first, /^first-terminal$/);
    const second = await newTerminal();
    const renderers = () =>
      run(
        `return arguments[0].map((id) => {
           const view = document.querySelector('[data-session-id="' + id + '"]');
           const contexts = [...view.querySelectorAll("canvas")].filter((c) => c.getContext("webgl2")).length;
           return view.querySelector(".vanto-terminal-host").dataset.renderer + " " + contexts;
         });`,
        [[first, second]],
      );
    const shown = await app.waitFor(`return ${T}.terminalStats(arguments[0]).renderer !== "loading" && ${T}.terminalStats(arguments[0]).renderer;`, [second]);
    if (shown !== "webgl") {
      t.skip("no WebGL in this webview");
      return;
    }
    assert.deepEqual(await renderers(), ["canvas 0", "webgl 1"]);

    // In the first frame after the switch (the one the page paints it in), the
    // terminal now shown has drawn its text at its screen's size; the one hidden
    // has given its GPU context back.
    await run(
      `const [shownId, hiddenId] = arguments;
       window.__firstFrame = null;
       window.__droppedContext = [...document.querySelectorAll('[data-session-id="' + hiddenId + '"] canvas')]
         .map((c) => c.getContext("webgl2")).find(Boolean);
       const view = document.querySelector('[data-session-id="' + shownId + '"]');
       const watch = new MutationObserver(() => {
         if (view.style.display !== "block") return;
         watch.disconnect();
         requestAnimationFrame(() => {
           const canvas = [...view.querySelectorAll("canvas")].find((c) => c.getContext("webgl2"));
           if (!canvas) return (window.__firstFrame = { canvas: false });
           const gl = canvas.getContext("webgl2");
           const pixels = new Uint8Array(canvas.width * canvas.height * 4);
           gl.readPixels(0, 0, canvas.width, canvas.height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
           let lit = 0;
           for (let i = 0; i < pixels.length; i += 4) if (pixels[i] > 128) lit++;
           const screen = view.querySelector(".xterm-screen").getBoundingClientRect();
           window.__firstFrame = { lit, size: canvas.width + "x" + canvas.height, screen: Math.round(screen.width) + "x" + Math.round(screen.height) };
         });
       });
       watch.observe(view, { attributes: true, attributeFilter: ["style"] });`,
      [first, second],
    );
    const label = (await sessions()).find((s) => s.sessionId === first).label;
    await click(`[data-row-label="${label}"]`);
    const frame = await app.waitFor(`return window.__firstFrame;`);
    assert.ok(frame.lit > 100, `the first frame showed ${JSON.stringify(frame)}`);
    assert.equal(frame.size, frame.screen);
    // The hidden one gives its context back once the frame that hid it is painted.
    await app.waitFor(`return window.__droppedContext.isContextLost();`);
    assert.deepEqual(await renderers(), ["webgl 1", "canvas 0"]);
    await typeInto(first, "echo after-switch\uE007");
    await waitText(first, /^after-switch$/);
  });

  it("keeps a terminal working when the GPU renderer loses its context", async (t) => {
    const id = await newTerminal();
    // The GPU renderer's script loads on demand; without WebGL there is nothing to lose.
    const renderer = await app.waitFor(
      `const s = ${T}.terminalStats(arguments[0]); return s && s.renderer !== "loading" && s.renderer;`,
      [id],
    );
    if (renderer !== "webgl") {
      t.skip("no WebGL in this webview");
      return;
    }
    assert.equal(await run(`return ${T}.loseWebglContext(arguments[0]);`, [id]), true);
    await app.waitFor(`return ${T}.terminalStats(arguments[0]).renderer === "canvas";`, [id]);
    await typeInto(id, "echo still-here\uE007");
    await waitText(id, /^still-here$/);
  });

  it("stays usable while a terminal prints 100 MB, and shows all of it", async (t) => {
    const other = await activeId();
    const flooding = await newTerminal();
    /** Polls for longer than the harness does: the page may be busy for a while. */
    const waitLong = async (what, check) => {
      for (const deadline = Date.now() + FLOOD_LIMIT_MS; ; await sleep(500)) {
        const value = await check();
        if (value) return value;
        assert.ok(Date.now() < deadline, `gave up waiting for ${what}`);
      }
    };
    const started = Date.now();
    await app.invoke("pty_write", {
      sessionId: flooding,
      data: `seq -f '%09.0f' 1 ${FLOOD_LINES} | cat; echo FLOOD-DONE\r`,
    });
    await waitLong("the flood to start", async () => (await run(`return ${T}.terminalStats(arguments[0]).writtenChars;`, [flooding])) > 1e6);

    const otherLabel = (await sessions()).find((s) => s.sessionId === other).label;
    await click(`[data-row-label="${otherLabel}"]`);
    await app.waitFor(`return ${T}.activeSessionId() === arguments[0];`, [other]);
    await typeInto(other, "echo typed-meanwhile\uE007");
    await waitLong("the echo", async () => /^typed-meanwhile$/m.test((await text(other)) ?? ""));
    const echoed = Date.now();
    const flood = await run(`return ${T}.terminalStats(arguments[0]);`, [flooding]);
    t.diagnostic(`echo in the other terminal after ${echoed - started} ms, ${flood.writtenChars} characters of the flood written by then`);

    const stats = await waitLong("the end of the flood", async () => {
      const s = await run(`return ${T}.terminalStats(arguments[0]);`, [flooding]);
      return s.backlogChars === 0 && /^FLOOD-DONE$/m.test((await text(flooding)).slice(-400)) && s;
    });
    t.diagnostic(`100 MB shown in ${Date.now() - started} ms (${stats.renderer} renderer)`);
    assert.equal(stats.gaps, 0);
    // Every line reached the emulator: each "NNNNNNNNN\n" arrives as ten characters and a carriage return.
    assert.ok(stats.writtenChars >= FLOOD_LINES * 11, `${stats.writtenChars} characters written`);
    const tail = (await text(flooding)).split("\n").slice(-5, -2);
    assert.deepEqual(tail, ["009999998", "009999999", "010000000"]);
  });
});
