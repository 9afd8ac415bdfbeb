// Quitting while sessions run programs of their own: the question that names them
// (Cancel keeps everything, a second quit goes on), and no question for idle shells.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { launchApp, LIMITS, waiter } from "./lib/app.mjs";

const until = waiter(LIMITS.wait);
const QUESTION = "^Quit Vantorel\\?$";

const xdotool = (...args) =>
  new Promise((resolve, reject) => execFile("xdotool", args, (e, out) => (e ? reject(e) : resolve(out))));
const questionId = async () => (await xdotool("search", "--onlyvisible", "--name", QUESTION).catch(() => "")).trim().split("\n")[0];

describe("quitting while programs run", () => {
  let app, work, home, projectId;

  // A program of this run's, by its command line, as long as it runs.
  const running = (command) =>
    fs.readdirSync("/proc").some((pid) => {
      try {
        return (
          fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ").trim() === command &&
          fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${app.home}`)
        );
      } catch {
        return false;
      }
    });
  const start = async () => {
    app = await launchApp(home ? { home } : {});
    home = app.home;
    await app.waitForPage();
    if (!projectId) {
      const made = await app.invoke("create_project", { name: "Work", path: work, color: "#4c8cf5", badge: "W" });
      assert.ok(made.ok, JSON.stringify(made));
      projectId = made.value.id;
    }
  };
  const terminal = async () => {
    const spawned = await app.invoke("spawn_terminal", { projectId, cwd: work, shell: "/bin/sh" });
    assert.ok(spawned.ok, JSON.stringify(spawned));
    return spawned.value;
  };
  const type = (sessionId, data) => app.invoke("pty_write", { sessionId, data });

  before(() => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), "vantorel-e2e-quit-"));
  });
  after(async () => {
    await app?.close();
    fs.rmSync(work, { recursive: true, force: true });
  });

  it("asks before the window closes while a terminal runs a program: Cancel keeps everything, a second Ctrl+Q quits", async () => {
    await start();
    const busy = await terminal();
    await terminal(); // an idle shell beside it
    await type(busy, "sleep 100\n");
    await until("sleep running", () => running("sleep 100"));
    // Ctrl+Shift+W, the key that closes a terminal tab elsewhere, closes the window here: asked first.
    await app.pressKeys("ctrl+shift+w");
    const id = await until("the question", questionId);
    await app.screenshot(path.join(os.tmpdir(), "vantorel-e2e-quit-question.png"));
    await xdotool("windowfocus", "--sync", id);
    await xdotool("key", "Return"); // Cancel is the default
    await until("the question closed", async () => !(await questionId()));
    assert.ok(await app.windowId());
    assert.ok(running("sleep 100"));

    await app.pressKeys("ctrl+q");
    const again = await until("the question again", questionId);
    await xdotool("windowfocus", "--sync", again);
    await xdotool("key", "--clearmodifiers", "ctrl+q");
    await app.windowGone();
    await app.close({ keepHome: true });
  });

  it("quits without a question when only idle shells are open", async () => {
    await start();
    const shell = await terminal();
    await type(shell, "sleep 100\n");
    await until("sleep running", () => running("sleep 100"));
    await type(shell, "\x03"); // back at the prompt
    await until("sleep ended", () => !running("sleep 100"));
    let asked = false;
    const watch = setInterval(async () => (asked ||= !!(await questionId())), 50);
    await app.pressKeys("ctrl+q");
    await app.windowGone();
    clearInterval(watch);
    assert.equal(asked, false);
  });
});
