import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { installEditorWorkers } from "./editor/language/workers";
import { restoreSessions } from "./sessions/sessionRestore";
import { loadTerminalView } from "./sessions/TerminalArea";
import { afterFrame } from "./shell/afterFrame";
import { App } from "./shell/App";

/** How long the interface waits for the empty page's frame at most (a hidden page draws none). */
const FIRST_FRAME_LIMIT_MS = 100;
/** How long the terminal view's code waits for the interface's first frame at most. */
const TERMINAL_VIEW_LIMIT_MS = 1000;

installEditorWorkers();
const restored = restoreSessions();
// Test builds: the accessors end-to-end tests read the page with.
if (__VANTOREL_TEST_HOOKS__) void import("./editor/code/testHooks");
if (__VANTOREL_TEST_HOOKS__) void import("./editor/workspace/testHooks");
if (__VANTOREL_TEST_HOOKS__) void import("./sessions/testHooks").then((hooks) => restored.then(hooks.reportRestoredSessions));

const root = document.getElementById("root")!;
// Test builds: the interface font's faces as the first layout of the interface found
// them (a face still on its way means that layout was made, and drawn, without it).
if (__VANTOREL_TEST_HOOKS__) {
  new MutationObserver((_, observer) => {
    observer.disconnect();
    document.body.getBoundingClientRect();
    const faces = [...document.fonts].filter((f) => f.family.replace(/"/g, "") === "Inter" && f.status !== "unloaded");
    const seen = faces.map((f) => ({ weight: f.weight, status: f.status }));
    window.__VANTOREL_TEST__ = { ...(window.__VANTOREL_TEST__ ?? {}), firstLayoutFaces: () => seen };
  }).observe(root, { childList: true });
}

// The page's first frame reaches the screen only with the frame after it: an interface
// drawn into the first waited for the page to draw again, about 50 ms at start. So the
// first frame is the empty page, drawn at once, and the interface goes into the second.
const reactRoot = createRoot(root);
afterFrame(() => {
  reactRoot.render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  // What the first paint does not need is fetched once it is on the screen.
  afterFrame(() => void loadTerminalView(), TERMINAL_VIEW_LIMIT_MS);
}, FIRST_FRAME_LIMIT_MS);
