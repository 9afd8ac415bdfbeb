// The program across runs and its native dialogs: page storage survives a
// restart, the message box answers its buttons, the context menu its items,
// and Close Window ends the program.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { after, before, describe, it } from "node:test";

import { launchApp } from "./lib/app.mjs";

const xdotool = (...args) =>
  new Promise((resolve) => execFile("xdotool", args, (err, stdout) => resolve(err ? "" : stdout.trim())));

// Waits until a window named `title` is mapped, then presses `key` in it.
async function answerWindow(title, key) {
  for (;;) {
    const id = await xdotool("search", "--onlyvisible", "--name", title);
    if (id) {
      await xdotool("windowfocus", "--sync", id.split("\n")[0]);
      await xdotool("key", key);
      return;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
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

  it("keeps the page's local storage for the next run", async () => {
    await first.session.execute("localStorage.setItem('e2e.kept', 'from the first run');");
    await first.close({ keepHome: true });
    second = await launchApp({ home: first.home });
    await second.waitForPage();
    assert.equal(await second.session.execute("return localStorage.getItem('e2e.kept');"), "from the first run");
  });

  it("answers the message box with the label of the button pressed", async () => {
    const cases = [
      ["Return", { ok: true, value: "Install Now" }],
      ["Escape", { ok: true, value: "Later" }],
    ];
    for (const [key, expected] of cases) {
      const answer = second.invoke("plugin:dialog|message", {
        message: "Install the update?",
        title: "Install Vantorel Update",
        kind: "info",
        buttons: { ok: "Install Now", cancel: "Later" },
      });
      await answerWindow("^Install Vantorel Update$", key);
      assert.deepEqual(await answer, expected, key);
    }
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
      for (;;) {
        const menus = await xdotool("search", "--onlyvisible", "--class", "vantorel");
        if (menus.split("\n").filter(Boolean).length > 1) break;
        await new Promise((r) => setTimeout(r, 50));
      }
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
