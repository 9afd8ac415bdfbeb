// The desktop shell end to end: window, embedded page, bridge, menu events, keys,
// navigation policy and the page served from elsewhere.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { launchApp, outsideSite, QUIET_MS, until } from "./lib/app.mjs";

describe("the desktop shell", () => {
  let app;
  let site;
  before(async () => {
    // The outside page takes whatever the program might hand a page of its own.
    site = await outsideSite(
      `<!doctype html><title>outside</title><script>window.__got = [];
       for (const name of ["__vantorelDeliver", "__vantorelHold"]) window[name] = (...args) => { window.__got.push([name, ...args]); return "[]"; };
       </script><p>outside</p>`,
    );
    app = await launchApp({
      env: { VANTOREL_TEST_OUTSIDE_ORIGIN: site.origin, VANTOREL_TEST_PICK_FOLDER: "/chosen/folder" },
    });
    await app.waitForPage();
  });
  after(async () => {
    await app?.close();
    await site?.close();
  });

  it("opens the main window with a page of 1200 by 800 pixels", async () => {
    const size = await app.session.execute("return [window.innerWidth, window.innerHeight];");
    assert.deepEqual(size, [1200, 800]);
  });

  it("loads the page from the embedded assets without any network request", async () => {
    const look = () =>
      app.session.execute(`return {
      href: location.href,
      root: !!document.getElementById("root"),
      resources: performance.getEntriesByType("resource").map((e) => e.name),
      unloadedSheets: [...document.querySelectorAll("link[rel=stylesheet]")].filter((l) => !l.sheet).map((l) => l.href),
    };`);
    // A view's own style sheet comes with its script, which the page may just be loading.
    let page = await look();
    await until("every style sheet loaded", async () => (page = await look()).unloadedSheets.length === 0).catch(() => {});
    assert.equal(page.href, "app://localhost/index.html");
    assert.ok(page.root);
    assert.deepEqual(page.unloadedSheets, []);
    for (const name of page.resources) assert.match(name, /^app:\/\/localhost\//);
  });

  it("lays out and draws its first frame in the interface font, not in a stand-in while the font loads", async () => {
    // A face still loading at the first layout sends the engine through every other
    // family of the font list for each size and weight, and the frame is drawn in one of them.
    const faces = await app.session.execute("return window.__VANTOREL_TEST__.firstLayoutFaces();");
    const asked = faces.map((f) => `${f.weight} ${f.status}`);
    assert.ok(asked.includes("400 loaded") && asked.includes("600 loaded"), asked.join(", "));
    assert.deepEqual(faces.filter((f) => f.status !== "loaded"), []);
  });

  it("answers plugin and command calls through the bridge", async () => {
    const cases = [
      ["plugin:app|version", {}, { ok: true, value: "26.6.1" }],
      ["get_projects", {}, { ok: true, value: [] }],
      ["nope", {}, { ok: false, error: "Command nope not found" }],
      ["read_file", {}, { ok: false, error: "invalid args `path` for command `read_file`: command read_file missing required key path" }],
      ["read_file", { path: "/tmp/a\ud800" }, { ok: false, error: "invalid args `path` for command `read_file`: invalid value: text with a lone UTF-16 surrogate, expected valid Unicode text" }],
      ["open_folder_dialog", {}, { ok: true, value: "/chosen/folder" }],
      ["plugin:window|set_size", {}, { ok: false, error: "plugin window|set_size is not available" }],
      ["plugin:fs|read_file", { path: "/etc/passwd" }, { ok: false, error: "plugin fs|read_file is not available" }],
      ["plugin:shell|execute", { program: "sh" }, { ok: false, error: "plugin shell|execute is not available" }],
      ["plugin:shell|open", { path: "file:///etc/passwd" }, { ok: false, error: "Only http:// and https:// links can be opened." }],
    ];
    for (const [cmd, args, expected] of cases) {
      assert.deepEqual(await app.invoke(cmd, args), expected, cmd);
    }
  });

  it("writes and reads clipboard text through the clipboard plugin", async () => {
    assert.deepEqual(await app.invoke("plugin:clipboard-manager|write_text", { text: "from the page" }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await app.invoke("plugin:clipboard-manager|read_text", {}), { ok: true, value: "from the page" });
  });

  it("delivers a burst of events in order, each once, while calls still answer", async () => {
    const COUNT = 3000;
    await app.recordEvents("test:burst");
    const [burst, version] = await Promise.all([
      app.invoke("__test_emit_burst", { event: "test:burst", count: COUNT }),
      app.invoke("plugin:app|version", {}),
    ]);
    assert.equal(burst.ok, true);
    assert.equal(version.value, "26.6.1");
    await app.waitFor("return (window.__e2eEvents['test:burst'] || []).length >= arguments[0];", [COUNT]);
    const events = await app.recorded("test:burst");
    assert.equal(events.length, COUNT);
    events.forEach((e, i) => assert.deepEqual(e, { event: "test:burst", payload: { index: i } }));
  });

  it("keeps no copy of a large answer once the page has it", async () => {
    const MB = 1 << 20;
    // Early in the run, before other large work has left the allocator holding memory it may reuse.
    const dir = path.join(app.home, "answer");
    fs.mkdirSync(dir);
    const made = await app.invoke("create_project", { name: "Answer", path: dir, color: "#4c8cf5", badge: "ANS" });
    assert.equal(made.ok, true, made.error);
    const file = path.join(dir, "answer.log");
    const text = "a log line of a large file that the editor opens.\n".repeat((40 * MB) / 50);
    fs.writeFileSync(file, text);
    const rss = () => Number(/^VmRSS:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${app.mainProcess()}/status`, "utf8"))[1]) * 1024;
    const read = () => app.session.executeAsync(
      `const [file, done] = arguments;
       window.__VANTOREL__.invoke("read_file_meta", { path: file }).then((r) => done(r.content.length), (e) => done(String(e)));`,
      [file],
    );
    // Before the first: the program's own script engine, where such an answer must
    // not go, keeps the last large value it made until it next collects.
    const before = rss();
    for (let i = 0; i < 3; i++) assert.equal(await read(), text.length);
    let growth = rss() - before;
    await until("the memory back", () => (growth = rss() - before) < 16 * MB).catch(() => {});
    assert.ok(growth < 16 * MB, `the program still holds ${Math.round(growth / MB)} MB more after three answers of 40 MB`);
  });

  it("gives back the memory of the events it delivered, in the program and in its page", async () => {
    const MB = 1 << 20;
    await app.session.executeAsync(`
      const done = arguments[0];
      window.__e2eBig = 0;
      window.__VANTOREL__.listen("test:big", (e) => { window.__e2eBig += e.payload.data.length; }).then(() => done(true));`);
    const heap = async () => (await app.invoke("__test_heap_in_use")).value;
    // Sent in parts of 25 MB: each call answers once its events are on their way,
    // well within the script time-out even on a busy machine.
    const flood = async (count) => {
      const start = await app.session.execute("return window.__e2eBig;");
      const data = "x".repeat(MB);
      for (let sent = 0; sent < count; sent += 25) {
        const part = await app.invoke("__test_emit_burst", { event: "test:big", count: Math.min(25, count - sent), payload: { data } });
        assert.equal(part.ok, true);
      }
      await app.waitFor("return window.__e2eBig >= arguments[0];", [start + count * MB]);
    };
    // The page's side: the web process's anonymous memory, which its collector
    // gives back once nothing holds the events any more.
    const pageMemory = () => {
      let kb = 0;
      for (const pid of app.webProcesses()) kb += Number(/^Anonymous:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))[1]);
      return kb * 1024;
    };
    await flood(8); // first use of every path sizes its caches
    const before = await heap();
    const pageBefore = pageMemory();
    await flood(300);
    const after = await heap();
    assert.ok(after - before < 40 * MB, `the heap grew by ${Math.round((after - before) / MB)} MB over 300 MB of events`);
    let pageGrowth = pageMemory() - pageBefore;
    await until("the page's memory back", () => (pageGrowth = pageMemory() - pageBefore) < 60 * MB).catch(() => {});
    assert.ok(pageGrowth < 60 * MB, `the page still holds ${Math.round(pageGrowth / MB)} MB more after 300 MB of events`);
  });

  it("passes event payloads and call arguments as data, never as script", async () => {
    const hostile = [
      "</script><script>window.__e2ePwned = 1</script>",
      "\"); window.__e2ePwned = 2; (\"",
      "'; window.__e2ePwned = 3; '",
      "\u2028\u2029`${window.__e2ePwned = 4}`",
      "<img src=x onerror=\"window.__e2ePwned = 5\">",
    ];
    await app.recordEvents("test:text");
    for (const text of hostile) {
      await app.invoke("__test_emit_burst", { event: "test:text", count: 1, payload: { data: text } });
      assert.deepEqual(await app.invoke("plugin:clipboard-manager|write_text", { text }), { ok: true, value: null });
      assert.deepEqual(await app.invoke("plugin:clipboard-manager|read_text", {}), { ok: true, value: text });
    }
    await app.waitFor("return window.__e2eEvents['test:text'].length >= arguments[0];", [hostile.length]);
    const got = (await app.recorded("test:text")).map((e) => e.payload.data);
    assert.deepEqual(got, hostile);
    assert.equal(await app.session.execute("return typeof window.__e2ePwned;"), "undefined");
  });

  it("paints the page again where a menu or a pop-up covered it", async () => {
    const xdotool = (...args) => new Promise((resolve) => execFile("xdotool", args, (err, out) => resolve(err ? "" : out.trim())));
    const visible = async () => (await xdotool("search", "--onlyvisible", "--class", "vantorel")).split("\n").filter(Boolean).length;
    const waitWindows = async (what, check) => until(what, async () => check(await visible()));
    // The pixels of the window's top left part (menus drop down over it), as an X screenshot.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "vantorel-repaint-"));
    const shot = async (name) => {
      const file = path.join(dir, `${name}.png`);
      await app.screenshot(file);
      return file;
    };
    const differing = (a, b) =>
      new Promise((resolve) =>
        execFile("compare", ["-metric", "AE", "-extract", "600x400+0+0", a, b, "null:"], (_err, _out, err) => resolve(Number.parseFloat(err))),
      );
    const xid = await app.windowId();
    let shots = 0;
    try {
      // The page at rest: two shots in a row the same.
      let before = await shot(`before-${shots++}`);
      await until("the page at rest", async () => {
        const next = await shot(`before-${shots++}`);
        const same = (await differing(before, next)) === 0;
        before = next;
        return same;
      });
      // The menu bar's first three menus, each opened with the pointer and closed with Escape.
      // Then a context menu of the page's, closed the same way.
      const menus = [["Vantorel", 30], ["File", 90], ["Edit", 129], ["context", null]];
      for (const [name, x] of menus) {
        const windows = await visible();
        const popup =
          x === null ? app.invoke("plugin:menu|popup", { items: [{ kind: "item", id: "a", text: "A pop-up item" }], x: 60, y: 40 }) : null;
        if (x !== null) await xdotool("mousemove", "--window", xid, String(x), "11", "click", "1");
        await waitWindows(`the ${name} menu`, (n) => n > windows);
        await xdotool("key", "Escape");
        await waitWindows(`the ${name} menu to close`, (n) => n === windows);
        await popup;
        let left;
        await until(`the page painted again after the ${name} menu closed`, async () => (left = await differing(before, await shot(name))) === 0).catch(
          () => assert.fail(`${left} pixels left unpainted after the ${name} menu closed`),
        );
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it("carries a large call and a large answer whole, and takes its own requests only from its relay", async () => {
    const dir = path.join(app.home, "large");
    fs.mkdirSync(dir);
    const made = await app.invoke("create_project", { name: "Large", path: dir, color: "#4c8cf5", badge: "LRG" });
    assert.equal(made.ok, true, made.error);
    const file = path.join(dir, "big.txt");
    // 3 MiB of everything a text may hold: the call's text and the answer's both take the long road.
    const piece = 'line "quoted" \\ back\ttab café ☕ 😀 \u2028 end\r\n';
    const saved = await app.session.executeAsync(
      `const [file, piece, done] = arguments;
       const content = piece.repeat(Math.ceil(3 * 1048576 / piece.length));
       window.__e2eLarge = content;
       window.__VANTOREL__.invoke("write_file_checked", { path: file, content, expectedMtimeMs: null, force: false })
         .then(() => window.__VANTOREL__.invoke("read_file_meta", { path: file }))
         .then((r) => done({ same: r.content === content, length: content.length, ending: r.lineEnding }), (e) => done({ error: String(e) }));`,
      [file, piece],
    );
    assert.deepEqual(saved, { same: true, length: piece.repeat(Math.ceil((3 * 1048576) / piece.length)).length, ending: "crlf" });
    assert.ok(fs.readFileSync(file).equals(Buffer.from(piece.repeat(Math.ceil((3 * 1048576) / piece.length)), "utf8")));

    // A long text with a lone surrogate is still named by its key.
    const lone = await app.session.executeAsync(
      `const [file, done] = arguments;
       window.__VANTOREL__.invoke("write_file_checked", { path: file, content: "x".repeat(100000) + "\\ud800" })
         .then(() => done("written"), (e) => done(String(e)));`,
      [file],
    );
    assert.equal(lone, "invalid args `content` for command `write_file_checked`: invalid value: text with a lone UTF-16 surrogate, expected valid Unicode text");

    // The page itself (or anything else) cannot use those requests without the relay's token.
    const refused = await app.session.executeAsync(
      `const done = arguments[0];
       const body = '{"cmd":"get_projects","args":{},"raw":[]}\\n';
       Promise.all([
         fetch("app://localhost/__bridge/call", { method: "POST", body }),
         fetch("app://localhost/__bridge/call", { method: "POST", body, headers: { "X-Vantorel-Bridge": "guess" } }),
         fetch("app://localhost/__bridge/call"),
       ].map((p) => p.then((r) => r.status + " " + r.statusText, (e) => "failed: " + e))).then(done);`,
    );
    assert.deepEqual(refused, ["403 Forbidden", "403 Forbidden", "403 Forbidden"]);
  });

  it("refuses a call larger than the largest file the editor saves before taking it in", async () => {
    const MB = 1 << 20;
    const dir = path.join(app.home, "limit");
    fs.mkdirSync(dir);
    const made = await app.invoke("create_project", { name: "Limit", path: dir, color: "#4c8cf5", badge: "LIM" });
    assert.equal(made.ok, true, made.error);
    const file = path.join(dir, "kept.txt");
    fs.writeFileSync(file, "kept\n");
    const peak = () => Number(/^VmHWM:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${app.mainProcess()}/status`, "utf8"))[1]) * 1024;
    const before = peak();
    // Just over the largest call (the file's 128 MiB and the call around it): in one-byte
    // characters, and in three-byte ones that are fewer characters than that but more bytes.
    for (const [piece, count] of [["x", 134_217_728 + 65_536 + 1], ["\u20ac", Math.ceil((134_217_728 + 65_536 + 1) / 3)]]) {
      const answer = await app.session.executeAsync(
        `const [file, piece, count, done] = arguments;
         window.__VANTOREL__.invoke("write_file_checked", { path: file, content: piece.repeat(count), expectedMtimeMs: null, force: true })
           .then(() => done("written"), (e) => done(String(e)));`,
        [file, piece, count],
      );
      assert.equal(answer, "The call is too large: it may carry at most 128 MB of text, the size of the largest file the editor opens.");
    }
    assert.equal(fs.readFileSync(file, "utf8"), "kept\n");
    // Nothing of it reached the program: its peak memory stayed where it was.
    const grown = peak() - before;
    assert.ok(grown < 16 * MB, `the program's peak memory grew by ${Math.round(grown / MB)} MB`);
  });

  describe("keys", () => {
    before(async () => {
      await app.recordEvents("menu:newFile");
      await app.recordEvents("menu:copy");
      await app.session.execute(`
        const input = document.createElement("input");
        input.id = "e2e-input";
        input.value = "copied once";
        document.body.appendChild(input);
        const term = document.createElement("div");
        term.id = "e2e-term";
        term.tabIndex = 0;
        term.textContent = "terminal";
        window.__e2eTermKeys = [];
        term.addEventListener("keydown", (e) => {
          if (e.ctrlKey && e.key !== "Control") { window.__e2eTermKeys.push(e.key); e.preventDefault(); }
        });
        document.body.appendChild(term);`);
    });

    it("fires a menu accelerator the page leaves unhandled, with a null payload", async () => {
      await app.session.execute("document.activeElement && document.activeElement.blur();");
      await app.pressKeys("ctrl+n");
      const events = await app.waitFor("const l = window.__e2eEvents['menu:newFile']; return l.length > 0 && l;");
      assert.deepEqual(events, [{ event: "menu:newFile", payload: null }]);
    });

    it("lets a focused text field copy with Ctrl+C without the menu's Copy", async () => {
      await app.invoke("plugin:clipboard-manager|write_text", { text: "before" });
      await app.session.execute("const i = document.getElementById('e2e-input'); i.focus(); i.select();");
      await app.pressKeys("ctrl+c");
      // A following unhandled accelerator marks the point by which a Copy event would have come.
      await app.session.execute("document.activeElement.blur();");
      await app.pressKeys("ctrl+n");
      await app.waitFor("return window.__e2eEvents['menu:newFile'].length >= 2;");
      assert.deepEqual(await app.recorded("menu:copy"), []);
      assert.deepEqual(await app.invoke("plugin:clipboard-manager|read_text", {}), { ok: true, value: "copied once" });
    });

    it("gives a page that handles Ctrl+C itself the key exactly once and no menu event", async () => {
      await app.session.execute("document.getElementById('e2e-term').focus();");
      await app.pressKeys("ctrl+c");
      await app.session.execute("document.activeElement.blur();");
      await app.pressKeys("ctrl+n");
      await app.waitFor("return window.__e2eEvents['menu:newFile'].length >= 3;");
      assert.deepEqual(await app.session.execute("return window.__e2eTermKeys;"), ["c"]);
      assert.deepEqual(await app.recorded("menu:copy"), []);
    });
  });

  describe("outside content", () => {
    it("keeps frames of other origins out of the page", async () => {
      const before = site.requests.length;
      await app.session.executeAsync(`
        const [src, quiet, done] = arguments;
        const frame = document.createElement("iframe");
        frame.src = src;
        frame.addEventListener("load", () => done(true));
        setTimeout(() => done(false), quiet);
        document.body.appendChild(frame);`, [site.origin + "/framed", QUIET_MS]);
      assert.equal(site.requests.length, before);
    });

    it("refuses a navigation away from the application's page", async () => {
      const other = await outsideSite();
      try {
        // A refused navigation never answers: the request is given up after a quiet period.
        await app.session.navigate(other.origin + "/by-driver", QUIET_MS).catch(() => {});
        await app.session.execute("location.href = arguments[0];", [other.origin + "/by-script"]);
        assert.equal((await app.invoke("plugin:app|version", {})).value, "26.6.1");
        assert.equal(await app.session.url(), "app://localhost/index.html");
        assert.deepEqual(other.requests, []);
      } finally {
        await other.close();
      }
    });

    it("gives a page served by an outside origin no bridge and none of the program's events", async () => {
      // A terminal that keeps printing: its output is the program's events to the page.
      const dir = path.join(app.home, "outside-events");
      fs.mkdirSync(dir);
      const made = await app.invoke("create_project", { name: "Outside", path: dir, color: "#4c8cf5", badge: "OUT" });
      assert.equal(made.ok, true, made.error);
      const terminal = await app.invoke("spawn_terminal", { projectId: made.value.id, cwd: dir, shell: "/bin/bash" });
      assert.equal(terminal.ok, true, terminal.error);
      // Each tick also goes into a file, where the test sees how much was printed.
      const ticks = path.join(dir, "ticks");
      const printed = () => (fs.existsSync(ticks) ? fs.readFileSync(ticks, "utf8").length / "tick\n".length : 0);
      await app.invoke("pty_write", { sessionId: terminal.value, data: `while :; do echo tick; echo tick >> ${ticks}; sleep 0.05; done\r` });
      await app.session.navigate(site.origin + "/page");
      // Printed since the outside page came: output the program had to send meanwhile.
      const shown = printed();
      await until("the terminal printing on", () => printed() >= shown + 30);
      const seen = await app.session.execute(`return {
        href: location.href,
        bridge: typeof window.__VANTOREL__,
        handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantorel),
        got: window.__got,
      };`);
      assert.deepEqual(seen, { href: site.origin + "/page", bridge: "undefined", handler: "undefined", got: [] });
    });
  });
});
