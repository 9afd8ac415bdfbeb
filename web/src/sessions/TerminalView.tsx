// One pseudo-terminal session shown in an xterm.js emulator: replays the
// buffered output, follows the live output, forwards input and keeps the
// pseudo-terminal's size equal to the visible grid. A view owns nothing on
// the native side; creating or removing it never starts or ends the session.
import { useEffect, useRef } from "react";
import { Terminal, type ITerminalOptions } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { WebLinksAddon } from "@xterm/addon-web-links";
import type { WebglAddon } from "@xterm/addon-webgl";
import "@xterm/xterm/css/xterm.css";
import * as api from "../api";
import { clearFocusedTerminal, MENU_SEPARATOR, routeEditCommand, setFocusedTerminal, showContextMenu } from "./shared";
import { InputSender, TerminalOutput } from "./terminalOutput";
import { openTerminalLink } from "./links";
import { registerTerminalView } from "./testHooks";

/** Pause between two attempts to fit the grid to its element. */
export const FIT_RETRY_DELAY_MS = 40;
/** Smaller elements are not measured: they are still being laid out or hidden. */
export const MIN_FIT_SIZE_PX = 24;
export const TERMINAL_SCROLLBACK_LINES = 10000;

const RETRIES_ON_CREATE = 12;
const RETRIES_ON_ACTIVATE = 10;
const RETRIES_ON_SNAPSHOT = 6;
const RETRIES_ON_RESIZE = 6;
const RETRIES_ON_WINDOW_FOCUS = 4;
const RETRIES_ON_GPU_RENDERER = 4;

export const TERMINAL_THEME = {
  background: "#000000",
  foreground: "#ffffff",
  cursor: "#ffffff",
  cursorAccent: "#000000",
  selectionBackground: "#ffffff",
  black: "#000000",
  red: "#f44747",
  green: "#89d185",
  yellow: "#dcdcaa",
  blue: "#569cd6",
  magenta: "#c586c0",
  cyan: "#4ec9b0",
  white: "#ffffff",
  brightBlack: "#686868",
  brightRed: "#f48771",
  brightGreen: "#b5cea8",
  brightYellow: "#d7ba7d",
  brightBlue: "#9cdcfe",
  brightMagenta: "#d670d6",
  brightCyan: "#4ec9b0",
  brightWhite: "#ffffff",
};

const TERMINAL_OPTIONS: ITerminalOptions = {
  fontFamily: '"SF Mono", Menlo, Monaco, "JetBrains Mono", "Fira Code", "Cascadia Code", monospace',
  fontSize: 14,
  fontWeight: "400",
  fontWeightBold: "700",
  lineHeight: 1.25,
  letterSpacing: 0,
  cursorStyle: "block",
  cursorBlink: true,
  drawBoldTextInBrightColors: true,
  scrollback: TERMINAL_SCROLLBACK_LINES,
  allowTransparency: false,
  customGlyphs: true,
  macOptionIsMeta: true,
  rightClickSelectsWord: true,
  smoothScrollDuration: 80,
  theme: TERMINAL_THEME,
  // OSC 8 hyperlinks take the same guarded road as detected links.
  linkHandler: { activate: (_event, uri) => openTerminalLink(uri), allowNonHttpProtocols: false },
};

function supportsWebgl(): boolean {
  try {
    const canvas = document.createElement("canvas");
    const attributes = { antialias: false, depth: false, preserveDrawingBuffer: false };
    return Boolean(canvas.getContext("webgl2", attributes) ?? canvas.getContext("webgl", attributes));
  } catch {
    return false;
  }
}

function isEditableOutside(target: EventTarget | null, host: HTMLElement): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const editable =
    target instanceof HTMLInputElement ||
    target instanceof HTMLTextAreaElement ||
    target instanceof HTMLSelectElement ||
    target.isContentEditable;
  return editable && !host.contains(target);
}

interface ViewControl {
  activate: () => void;
  dispose: () => void;
}

interface ViewOptions {
  isActive: () => boolean;
  onExit: (code: number) => void;
}

function mountTerminal(host: HTMLDivElement, mount: HTMLDivElement, sessionId: string, options: ViewOptions): ViewControl {
  let disposed = false;
  const unlisteners: Array<() => void> = [];
  const keep = (promise: Promise<() => void>, what: string) =>
    promise.then(
      (unlisten) => {
        if (disposed) unlisten();
        else unlisteners.push(unlisten);
      },
      (error) => console.error(`${what} subscription failed:`, error),
    );

  const term = new Terminal(TERMINAL_OPTIONS);
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.loadAddon(new WebLinksAddon((_event, uri) => openTerminalLink(uri)));
  term.open(mount);
  host.classList.remove("is-focused");
  host.dataset.renderer = "canvas";

  const output = new TerminalOutput(
    { write: (text, parsed) => term.write(text, parsed) },
    { request: (cb) => requestAnimationFrame(cb), cancel: (h) => cancelAnimationFrame(h) },
  );
  const unregisterTest = registerTerminalView(sessionId, term, output, host);

  const focusView = () => {
    if (disposed || !options.isActive()) return;
    host.classList.add("is-focused");
    term.focus();
  };

  // Fitting: one pending request at a time, a later one replaces it.
  let fitFrame: number | null = null;
  let fitTimer: ReturnType<typeof setTimeout> | null = null;
  const cancelFit = () => {
    if (fitFrame !== null) cancelAnimationFrame(fitFrame);
    if (fitTimer !== null) clearTimeout(fitTimer);
    fitFrame = null;
    fitTimer = null;
  };
  const attemptFit = (): boolean => {
    const box = mount.getBoundingClientRect();
    if (box.width < MIN_FIT_SIZE_PX || box.height < MIN_FIT_SIZE_PX) return false;
    let proposal;
    try {
      proposal = fit.proposeDimensions();
    } catch {
      return false;
    }
    if (!proposal || !Number.isFinite(proposal.cols) || !Number.isFinite(proposal.rows)) return true;
    const cols = Math.max(2, proposal.cols);
    const rows = Math.max(1, proposal.rows);
    if (term.cols !== cols || term.rows !== rows) term.resize(cols, rows);
    api.ptyResize(sessionId, { cols, rows }).catch((error) => console.error("pty resize failed:", error));
    term.refresh(0, term.rows - 1);
    return true;
  };
  const scheduleFit = (retries: number) => {
    cancelFit();
    fitFrame = requestAnimationFrame(() => {
      fitFrame = null;
      if (disposed) return;
      if (attemptFit()) {
        if (options.isActive()) term.focus();
      } else if (retries > 0) {
        fitTimer = setTimeout(() => {
          fitTimer = null;
          if (!disposed) scheduleFit(retries - 1);
        }, FIT_RETRY_DELAY_MS);
      }
    });
  };

  const textarea = term.textarea;
  const onFocus = () => {
    host.classList.add("is-focused");
    setFocusedTerminal(term, sessionId);
  };
  const onBlur = () => {
    host.classList.remove("is-focused");
    clearFocusedTerminal(term);
  };
  textarea?.addEventListener("focus", onFocus);
  textarea?.addEventListener("blur", onBlur);

  scheduleFit(RETRIES_ON_CREATE);

  const input = new InputSender((data) => api.ptyWrite(sessionId, data));
  const send = (data: string) => input.send(data);
  const inputSubscriptions = [term.onData(send), term.onBinary(send)];

  // Ctrl+Shift+C and Ctrl+Shift+V copy and paste, as in other Linux terminals:
  // plain Ctrl+C and Ctrl+V belong to the program running in the terminal.
  term.attachCustomKeyEventHandler((event) => {
    if (event.type !== "keydown" || !event.ctrlKey || !event.shiftKey || event.altKey || event.metaKey) return true;
    const key = event.key.toLowerCase();
    if (key === "c") {
      event.preventDefault();
      if (term.hasSelection()) {
        api.clipboardWriteText(term.getSelection()).catch((error) => console.error("clipboard write failed:", error));
      }
      return false;
    }
    if (key === "v") {
      event.preventDefault();
      void routeEditCommand("paste");
      return false;
    }
    return true;
  });

  // Live output is subscribed before the snapshot is asked for, so every chunk
  // is either in the snapshot or arrives live; duplicates drop by number.
  const dataSubscribed = keep(
    api.onPtyData(sessionId, (data, seq) => output.live(data, seq)),
    "pty data",
  );

  // GPU renderer, loaded on demand.
  let webgl: WebglAddon | null = null;
  let contextLoss: { dispose(): void } | null = null;
  const dropWebgl = () => {
    contextLoss?.dispose();
    contextLoss = null;
    webgl?.dispose();
    webgl = null;
  };
  if (supportsWebgl()) {
    import("@xterm/addon-webgl").then(
      ({ WebglAddon }) => {
        if (disposed) return;
        const addon = new WebglAddon();
        try {
          term.loadAddon(addon);
        } catch (error) {
          addon.dispose();
          host.dataset.renderer = "canvas";
          console.warn("WebGL terminal renderer unavailable, using default renderer.", error);
          return;
        }
        webgl = addon;
        host.dataset.renderer = "webgl";
        contextLoss = addon.onContextLoss(() => {
          host.dataset.renderer = "canvas";
          dropWebgl();
        });
        scheduleFit(RETRIES_ON_GPU_RENDERER);
      },
      (error) => {
        if (disposed) return;
        host.dataset.renderer = "canvas";
        console.warn("Failed to load WebGL terminal renderer, using default renderer.", error);
      },
    );
  }

  void dataSubscribed.then(() => {
    if (disposed) return;
    api.ptySnapshot(sessionId).then(
      (chunks) => {
        if (disposed) return;
        output.applySnapshot(chunks);
        scheduleFit(RETRIES_ON_SNAPSHOT);
      },
      (error) => {
        console.error("pty snapshot failed:", error);
        output.applySnapshot(null);
      },
    );
  });

  keep(
    api.onPtyExit(sessionId, (code) => {
      if (disposed) return;
      output.exit(code);
      options.onExit(code);
    }),
    "pty exit",
  );

  const resizeObserver = new ResizeObserver(() => scheduleFit(RETRIES_ON_RESIZE));
  resizeObserver.observe(mount);

  const onWindowFocus = () => {
    if (document.visibilityState !== "visible" || disposed || !options.isActive()) return;
    scheduleFit(RETRIES_ON_WINDOW_FOCUS);
    setTimeout(() => {
      if (options.isActive()) focusView();
    }, 0);
  };
  window.addEventListener("focus", onWindowFocus);
  document.addEventListener("visibilitychange", onWindowFocus);

  const onPointerDown = () => focusView();
  const onPaste = (event: ClipboardEvent) => {
    if (options.isActive() && !isEditableOutside(event.target, host)) focusView();
  };
  const onContextMenu = (event: MouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    focusView();
    setFocusedTerminal(term, sessionId);
    const hadSelection = term.hasSelection();
    void showContextMenu(event, [
      {
        text: "Copy",
        accelerator: "CmdOrCtrl+C",
        enabled: hadSelection,
        action: () => {
          if (!term.hasSelection()) return;
          const text = term.getSelection();
          api.clipboardWriteText(text).catch((error) => console.error("clipboard write failed:", error));
          term.clearSelection();
        },
      },
      { text: "Paste", accelerator: "CmdOrCtrl+V", action: () => routeEditCommand("paste") },
      MENU_SEPARATOR,
      { text: "Select All", accelerator: "CmdOrCtrl+A", action: () => term.selectAll() },
      { text: "Clear", action: () => term.clear() },
    ]);
  };
  host.addEventListener("mousedown", onPointerDown);
  host.addEventListener("paste", onPaste, true);
  host.addEventListener("contextmenu", onContextMenu);

  return {
    activate: () => {
      scheduleFit(RETRIES_ON_ACTIVATE);
      setTimeout(() => {
        if (options.isActive()) focusView();
      }, 0);
    },
    dispose: () => {
      disposed = true;
      for (const unlisten of unlisteners.splice(0)) unlisten();
      output.dispose();
      cancelFit();
      window.removeEventListener("focus", onWindowFocus);
      document.removeEventListener("visibilitychange", onWindowFocus);
      textarea?.removeEventListener("focus", onFocus);
      textarea?.removeEventListener("blur", onBlur);
      host.removeEventListener("mousedown", onPointerDown);
      host.removeEventListener("paste", onPaste, true);
      host.removeEventListener("contextmenu", onContextMenu);
      for (const s of inputSubscriptions) s.dispose();
      dropWebgl();
      host.classList.remove("is-focused");
      delete host.dataset.renderer;
      resizeObserver.disconnect();
      clearFocusedTerminal(term);
      unregisterTest();
      term.dispose();
    },
  };
}

export interface TerminalViewProps {
  sessionId: string;
  isActive: boolean;
  onExit?: (code: number) => void;
}

export function TerminalView({ sessionId, isActive, onExit }: TerminalViewProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const mountRef = useRef<HTMLDivElement>(null);
  const activeRef = useRef(isActive);
  activeRef.current = isActive;
  const onExitRef = useRef(onExit);
  onExitRef.current = onExit;
  const controlRef = useRef<ViewControl | null>(null);

  useEffect(() => {
    if (!hostRef.current || !mountRef.current) return;
    const control = mountTerminal(hostRef.current, mountRef.current, sessionId, {
      isActive: () => activeRef.current,
      onExit: (code) => onExitRef.current?.(code),
    });
    controlRef.current = control;
    return () => {
      controlRef.current = null;
      control.dispose();
    };
  }, [sessionId]);

  useEffect(() => {
    if (isActive) controlRef.current?.activate();
  }, [isActive, sessionId]);

  return (
    <div ref={hostRef} className="vanto-terminal-host h-full w-full overflow-hidden">
      <div ref={mountRef} className="vanto-terminal-mount h-full w-full" />
    </div>
  );
}
