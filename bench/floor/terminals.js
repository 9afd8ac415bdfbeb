// Four terminals opened one after another, each shown as it opens (the others
// hidden), at the grid given in the address (?cols=&rows=), with the program's
// emulator settings; the one opened last runs the command the floor was given.
// Output arrives as floor.output(n, base64) and is acknowledged once parsed; a
// title a terminal sets is passed on. The cursor blinks until 10 s after the last
// terminal showed its first output.
const TERMINALS = 4;
const BLINK_MS = 10_000;
const query = new URLSearchParams(location.search);
const cols = Number(query.get("cols") || 120);
const rows = Number(query.get("rows") || 40);
const post = (message) => window.webkit.messageHandlers.floor.postMessage(message);
const decode =
  typeof Uint8Array.fromBase64 === "function"
    ? (text) => Uint8Array.fromBase64(text)
    : (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

const terms = [];
const prompted = new Set();
window.floor = {
  output(n, text) {
    const bytes = decode(text);
    terms[n].write(bytes, () => post(["parsed", n, bytes.length]));
    if (!prompted.has(n)) {
      prompted.add(n);
      if (prompted.size === TERMINALS) {
        post(["ready"]);
        setTimeout(() => terms.forEach((t) => (t.options.cursorBlink = false)), BLINK_MS);
      }
    }
  },
};

const boxes = [];
for (let n = 0; n < TERMINALS; n++) {
  for (const box of boxes) box.style.display = "none";
  const box = document.createElement("div");
  box.className = "terminal-box";
  box.style.display = "block";
  document.body.appendChild(box);
  boxes.push(box);
  const term = new Terminal({
    cols,
    rows,
    fontFamily: '"SF Mono", Menlo, Monaco, "JetBrains Mono", "Fira Code", "Cascadia Code", monospace',
    fontSize: 14,
    lineHeight: 1.25,
    cursorBlink: true,
    scrollback: 10000,
    theme: { background: "#000000", foreground: "#ffffff" },
  });
  term.open(box);
  term.loadAddon(new WebglAddon.WebglAddon());
  term.onData((data) => post(["input", n, data]));
  term.onTitleChange((title) => post(["title", n, title]));
  terms.push(term);
  post(["open", cols, rows, n === TERMINALS - 1]);
  term.focus();
}
