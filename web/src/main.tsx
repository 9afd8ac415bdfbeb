import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { installEditorWorkers } from "./editor/language/workers";
import { restoreSessions } from "./sessions/sessionRestore";
import { loadTerminalView } from "./sessions/TerminalArea";
import { App } from "./shell/App";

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

createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// What the first paint does not need is fetched once it is on the screen.
requestAnimationFrame(() =>
  setTimeout(() => {
    void loadTerminalView();
  }, 0),
);
