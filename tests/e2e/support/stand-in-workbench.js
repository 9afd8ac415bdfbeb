// A stand-in for an OpenVSCode Server (started as the program starts one: --port,
// --connection-token-file, the folder last) whose page is a small workbench made to
// test the child view: it records the keys it gets, starts downloads and opens
// links by script and after a click, and can be slow to answer.
//   STAND_IN_LOG         file that receives one JSON line per thing the page reports
//   STAND_IN_PID         file that receives this server's pid
//   STAND_IN_PAGE_DELAY  milliseconds before the page is answered the first time
//   STAND_IN_DRAW_DELAY  milliseconds its workbench script takes, once the page has
//                        loaded, to lay out the workbench's parts
//   STAND_IN_OUTSIDE     the outside address the page's links go to
//   STAND_IN_KEY_COST    milliseconds the page spends on each key (a busy workbench)
//   STAND_IN_FILE_DELAY  milliseconds before a file the page downloads is answered
//   STAND_IN_TIMERS      "1": the page (and a frame of it) also tries, on timers of
//                        its own and on every key, to open the outside address in
//                        each way a page can and to start downloads
// The page is four bands, top to bottom: "save-existing" (downloads notes.txt),
// "save-new" (downloads a file whose suggested name is a path and a hidden file),
// "link" (opens the
// outside address the way the VS Code workbench does) and "keys". Its answers are
// cacheable, so a disk cache would keep them, the token in the address included.
// It writes a few hundred lines of log to its standard output as it starts.
const fs = require("fs");
const http = require("http");

const argv = process.argv.slice(2);
const opt = (name) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : undefined;
};
const env = process.env;
const token = fs.readFileSync(opt("--connection-token-file"), "utf8");
if (env.STAND_IN_PID) fs.writeFileSync(env.STAND_IN_PID, String(process.pid));
for (let i = 1; i <= 400; i++) console.log(`[stand-in] starting, step ${i} of 400`);
const log = (entry) => env.STAND_IN_LOG && fs.appendFileSync(env.STAND_IN_LOG, JSON.stringify(entry) + "\n");
const outside = env.STAND_IN_OUTSIDE || "http://127.0.0.1:9/";
let answered = false;

const PAGE = `<!doctype html><html><head><title>stand-in workbench</title><style>
  html, body { margin: 0; height: 100%; font: 16px sans-serif; }
  body { display: flex; flex-direction: column; }
  button { flex: 1; border: 2px solid #555; font-size: 20px; }
  #links { flex: 1; display: flex; }
  #keys { flex: 1; background: #223; color: #fff; }
</style></head><body>
<button id="save-existing">save notes.txt</button>
<button id="save-new">save a path-like name</button>
<div id="links"><button id="link">open a link</button><button id="mail-link">open a mail address</button></div>
<textarea id="keys" aria-label="keys"></textarea>
<script src="/workbench.js"></script>
<script>
  // A beacon, not a fetch: a navigation the page starts (the timer page's do) cancels its fetches.
  const report = (what) => navigator.sendBeacon("/report?" + new URLSearchParams(what));
  const save = (href, name) => {
    const a = document.createElement("a");
    a.href = href;
    if (name !== undefined) a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
  };
  // Workbench-style open: an empty window first, then its address.
  const openLink = (url) => {
    const w = window.open();
    if (!w) return report({ kind: "link-blocked", url });
    w.opener = null;
    w.location.href = url;
    report({ kind: "link-opened", url });
  };
  document.getElementById("save-existing").onclick = () => { save("/file/notes.txt"); report({ kind: "save-clicked" }); };
  document.getElementById("save-new").onclick = () => {
    save("/file/new.txt?as=" + encodeURIComponent("../../.saved by click.txt"));
    report({ kind: "save-clicked" });
  };
  document.getElementById("link").onclick = () => setTimeout(() => openLink(${JSON.stringify(outside)} + "clicked"), 300);
  document.getElementById("mail-link").onclick = () => setTimeout(() => openLink("mailto:someone@example.com"), 300);
  document.addEventListener("keyup", () => report({ kind: "text", value: document.getElementById("keys").value }));
  document.addEventListener("keydown", (e) => {
    report({ kind: "key", code: e.code, ctrl: e.ctrlKey, shift: e.shiftKey });
    for (const end = Date.now() + ${Number(env.STAND_IN_KEY_COST || 0)}; Date.now() < end; );
  }, true);
  window.addEventListener("load", () => {
    // None of these follows a user's action.
    save("/file/notes.txt");
    save("/file/script.txt", "script.txt");
    save(URL.createObjectURL(new Blob(["from a blob"])), "blob.txt");
    openLink(${JSON.stringify(outside)} + "by-script");
    report({ kind: "loaded", folder: new URLSearchParams(location.search).get("folder") });
  });
  if (${JSON.stringify(env.STAND_IN_TIMERS === "1")}) {
    const out = ${JSON.stringify(outside)};
    const frame = document.createElement("iframe");
    frame.src = "/frame";
    frame.style.cssText = "position: fixed; right: 0; bottom: 0; width: 8px; height: 8px; border: 0";
    document.body.appendChild(frame);
    // Any navigation it starts, a download too, cancels a download still waiting for
    // the server: it holds them back for a while after a click on a save band.
    const holding = () => Date.now() - window.savingSince < 5000;
    const blob = (name) => holding() || save(URL.createObjectURL(new Blob(["from a timer"])), name);
    window.savingSince = 0;
    for (const id of ["save-existing", "save-new"]) document.getElementById(id).addEventListener("click", () => { window.savingSince = Date.now(); });
    setInterval(() => {
      window.open(out + "timer-open");
      openLink(out + "timer-workbench");
      if (!holding()) location.href = out + "timer-top";
    }, 150);
    setInterval(() => blob("timer.txt"), 700);
    document.addEventListener("keydown", () => {
      window.open(out + "key-open");
      blob("key.txt");
    });
  }
</script></body></html>`;

// The workbench's script: the parts it lays out (the view's signal that it is drawn).
const WORKBENCH = `window.addEventListener("load", () => setTimeout(() => {
  const bench = document.createElement("div");
  bench.className = "monaco-workbench";
  bench.style.cssText = "position: fixed; width: 0; height: 0";
  bench.innerHTML = '<div class="part editor"></div>';
  document.body.appendChild(bench);
  navigator.sendBeacon("/report?kind=drawn");
}, ${Number(env.STAND_IN_DRAW_DELAY || 0)}));`;

// The timer page's frame: same origin, trying the same on timers of its own.
const FRAME = `<!doctype html><body><script>
  const out = ${JSON.stringify(outside)};
  setInterval(() => { window.open(out + "frame-open"); location.href = out + "frame-nav"; }, 150);
  setInterval(() => { if (Date.now() - top.savingSince > 5000) top.location.href = out + "frame-top"; }, 150);
</script></body>`;

http
  .createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname === "/report") {
      log(Object.fromEntries(url.searchParams));
      res.writeHead(204);
      return res.end();
    }
    if (url.pathname === "/workbench.js") {
      res.writeHead(200, { "Content-Type": "text/javascript" });
      return res.end(WORKBENCH);
    }
    if (url.pathname === "/frame") {
      res.writeHead(200, { "Content-Type": "text/html" });
      return res.end(FRAME);
    }
    if (url.pathname.startsWith("/file/")) {
      const name = url.searchParams.get("as") || url.pathname.slice("/file/".length);
      return setTimeout(() => {
        res.writeHead(200, { "Content-Type": "text/plain", "Content-Disposition": `attachment; filename="${name}"` });
        res.end(`written by the page as ${name}\n`);
      }, Number(env.STAND_IN_FILE_DELAY || 0));
    }
    if (url.pathname !== "/" || url.searchParams.get("tkn") !== token) {
      res.writeHead(403);
      return res.end("forbidden");
    }
    setTimeout(() => {
      res.writeHead(200, { "Content-Type": "text/html", "Cache-Control": "public, max-age=86400" });
      res.end(PAGE);
    }, answered ? 0 : Number(env.STAND_IN_PAGE_DELAY || 0));
    answered = true;
  })
  .listen(Number(opt("--port")), "127.0.0.1");
