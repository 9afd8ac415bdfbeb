// Self-update end to end, against a local HTTPS server with a certificate made for
// the run: the silent check's notice, the dialog, the download with its progress
// bar and events, the install question, the launch of the verified installer, the
// About panel and the menu's "Check for Updates…".
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";

import { launchApp, LIMITS, waiter } from "./lib/app.mjs";

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const SHOTS = process.env.VANTOREL_E2E_SHOTS;

const exec = (cmd, args) =>
  new Promise((resolve, reject) =>
    execFile(cmd, args, (err, stdout, stderr) => (err ? reject(new Error(`${cmd}: ${stderr || err.message}`)) : resolve(stdout.trim()))),
  );

const waitUntil = (what, test, limitMs = LIMITS.wait) => waiter(limitMs)(what, test);

// The HTTPS server of tests/support/update_server.py on a certificate of its own.
async function startUpdateServer(dir) {
  const www = path.join(dir, "www");
  fs.mkdirSync(www);
  const ca = path.join(dir, "ca.pem");
  const key = path.join(dir, "key.pem");
  await exec("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-keyout", key, "-out", ca, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"]);
  const child = spawn("python3", [path.join(REPO, "tests/support/update_server.py"), "--root", www, "--cert", ca, "--key", key], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  const port = await waitUntil("the update server", () => /PORT (\d+)\n/.exec(out)?.[1], LIMITS.start);
  return {
    ca,
    url: (p) => `https://127.0.0.1:${port}${p}`,
    publish: (name, data) => fs.writeFileSync(path.join(www, name), data),
    stop: () => {
      child.stdin.end();
      child.kill();
    },
  };
}

function manifest(server, installer, latest = "26.7.0") {
  return JSON.stringify({
    app: "Vantorel",
    latest_version: latest,
    min_supported_version: "26.0.0",
    channel: "stable",
    date_updated: "2026-07-01",
    changelog_url: "https://example.com/changes",
    force_update: false,
    notes: ["Faster terminals", "Fewer surprises"],
    downloads: {
      linux: {
        x64: {
          url: server.url("/slow/Vantorel-26.7.0.AppImage"),
          sha256: crypto.createHash("sha256").update(installer).digest("hex"),
          file_size: installer.length,
          installer_type: "AppImage",
        },
      },
    },
  });
}

// The page as WebDriver sees it (an X screenshot misses the composited view under Xvfb).
async function pageShot(app, name) {
  const png = await app.session.cmd("GET", "/screenshot");
  fs.writeFileSync(path.join(SHOTS, name), Buffer.from(png, "base64"));
}

const xdotool = (...args) => exec("xdotool", args).catch(() => "");

// Presses `key` in the window named `title` once it is shown.
async function answerWindow(title, key) {
  const id = await waitUntil(`the window "${title}"`, () => xdotool("search", "--onlyvisible", "--name", title));
  await xdotool("windowfocus", "--sync", id.split("\n")[0]);
  await xdotool("key", key);
}

const text = (app, selector) =>
  app.session.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : '';", [selector]);
// A WebDriver click (real pointer input) on the button with this text.
async function clickButton(app, label) {
  await app.waitFor(
    "const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]); if (b) b.setAttribute('data-e2e-target', '1'); return !!b;",
    [label],
  );
  const id = await app.session.find("[data-e2e-target]");
  await app.session.execute("document.querySelector('[data-e2e-target]').removeAttribute('data-e2e-target');");
  await app.session.click(id);
}

describe("self-update", () => {
  let dir;
  let server;
  let app;
  let marker;
  let installer;
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "vantorel-e2e-updates-"));
    server = await startUpdateServer(dir);
    marker = path.join(dir, "installer-ran");
    // An "AppImage" that leaves a mark, long enough for the slow route to show progress.
    installer = Buffer.from(`#!/bin/sh\n# ${"padding ".repeat(8)}\necho ran > '${marker}'\n`);
    server.publish("Vantorel-26.7.0.AppImage", installer);
    server.publish("stable.json", manifest(server, installer));
    app = await launchApp({
      env: {
        UPDATE_MANIFEST_URL: server.url("/files/stable.json"),
        VANTOREL_TEST_UPDATE_CA: server.ca,
        XDG_CACHE_HOME: path.join(dir, "cache"),
      },
    });
    await app.waitForPage();
  });
  after(async () => {
    await app?.close();
    server?.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  it("offers the update found by the silent check and fills the About panel", async () => {
    const notice = await app.waitFor("const n = document.querySelector('[role=status]'); return n && n.textContent;");
    assert.match(notice, /Vantorel 26\.7\.0 is available\./);
    assert.match(notice, /linux · x64/);
    if (SHOTS) await pageShot(app, "update-notice.png");
    const about = await text(app, "[data-testid=about-panel]");
    for (const line of ["About Vantorel", "Current: 26.6.1", "Latest: 26.7.0", "Platform: linux · x64", "Updated: 2026-07-01", "Source: Production", "Faster terminals"])
      assert.ok(about.includes(line), `${line} in ${about}`);
  });

  it("downloads with a moving progress bar, verifies, asks and opens the installer", async () => {
    await app.recordEvents("update:download-progress");
    await clickButton(app, "Review Update");
    await app.waitFor("return document.querySelector('[role=dialog]');");
    if (SHOTS) await pageShot(app, "update-dialog.png");
    await clickButton(app, "Download Update");
    const partway = await app.waitFor(
      "const b = document.querySelector('[role=progressbar]'); const v = b && Number(b.getAttribute('aria-valuenow')); return v > 0 && v < 100 && v;",
    );
    assert.ok(partway > 0 && partway < 100);
    if (SHOTS) await pageShot(app, "update-progress.png");

    // The native question; Return presses "Install Now".
    await answerWindow("Install Vantorel Update", "Return");
    await waitUntil("the installer to run", () => fs.existsSync(marker));
    assert.equal(fs.readFileSync(marker, "utf8"), "ran\n");
    await app.waitFor("return !document.querySelector('[role=dialog]');");
    const about = await app.waitFor(
      "const t = document.querySelector('[data-testid=about-panel]').textContent; return t.includes('The verified installer was opened successfully.') && t;",
    );
    assert.ok(about);

    const events = (await app.recorded("update:download-progress")).map((e) => e.payload);
    assert.ok(events.length >= 2, `${events.length} progress events`);
    for (let i = 1; i < events.length; i++) assert.ok(events[i].downloadedBytes > events[i - 1].downloadedBytes);
    assert.deepEqual(events.at(-1), { downloadedBytes: installer.length, totalBytes: installer.length, percent: 100 });

    // The verified file sits in the private folder, executable for its owner only.
    const file = path.join(dir, "cache/Vantorel/updates/26.7.0/Vantorel-26.7.0.AppImage");
    assert.equal(fs.statSync(file).mode & 0o777, 0o700);
    assert.equal(fs.statSync(path.dirname(file)).mode & 0o777, 0o700);
    // The program is still there.
    assert.deepEqual(await app.invoke("launch_update_installer", { path: path.join(dir, "installer-ran") }), {
      ok: false,
      error: "Refusing to launch an installer outside the verified update folder.",
    });
  });

  it("checks on request from the menu and shows the answer in the About panel only", async () => {
    server.publish("stable.json", manifest(server, installer, "26.6.1"));
    await app.pressKeys("F10");
    await answerMenuItem(app);
    const about = await app.waitFor(
      "const t = document.querySelector('[data-testid=about-panel]').textContent; return t.includes('Vantorel is up to date.') && t;",
    );
    assert.ok(about.includes("Latest: 26.6.1"));
    assert.equal(await app.session.execute("return !!document.querySelector('[role=dialog]');"), false);
  });
});

// With the application menu open (F10), moves to "Check for Updates…" and chooses it.
async function answerMenuItem(app) {
  await waitUntil("the open menu", async () => (await xdotool("search", "--onlyvisible", "--class", "vantorel")).split("\n").filter(Boolean).length > 1);
  await xdotool("key", "Down", "Down", "Return");
}
