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

createRoot(document.getElementById("root")!).render(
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
