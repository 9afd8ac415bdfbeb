// One pseudo-terminal session shown in an xterm.js emulator: replays the
// buffered output, follows the live output, forwards input and keeps the
// pseudo-terminal's size equal to the visible grid. A view owns nothing on
// the native side; creating or removing it never starts or ends the session.
import { useEffect, useLayoutEffect, useRef } from "react";
import { Terminal, type ITerminalOptions } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { WebLinksAddon } from "@xterm/addon-web-links";
import "@xterm/xterm/css/xterm.css";
import * as api from "../api";
import { clearFocusedTerminal, routeEditCommand, setFocusedTerminal } from "../editing/editRouting";
import { MENU_SEPARATOR, showContextMenu } from "../ui/nativeMenu";
import { isFieldOutside, modalIsOpen } from "../ui/modal";
import { parkableCaret } from "../ui/fieldCaret";
import { filterReplayAnswers } from "./replayAnswers";
import { settlingBlink } from "../ui/cursorBlink";
import { TerminalFitter } from "./terminalFit";
import { onFocusRequest } from "./terminalFocus";
import { takeEarlyInput } from "./earlyInput";
import { InputSender, TerminalOutput } from "./terminalOutput";
import { emulatorDrawing, FloodDrawPacer } from "./terminalDraw";
import { windowTimers } from "../ui/timers";
import { GpuRenderer } from "./terminalRenderer";
import { sessionFeeds } from "./sessionFeed";
import { MIDDLE_BUTTON, pastePrimary, primarySelection } from "./primarySelection";
import { openTerminalLink } from "./links";

export const TERMINAL_SCROLLBACK_LINES = 10000;

/** The keys that copy and paste in a terminal (see the key handler below). */
const COPY_KEYS = "Ctrl+Shift+C";
const PASTE_KEYS = "Ctrl+Shift+V";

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
  // Text keeps its own colour over the selection, so the bar must not be white.
  selectionBackground: "#3a5f8a",
  selectionInactiveBackground: "#2f4a6b",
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

/** The session's output into the emulator; during a flood the screen is drawn on a clock. */
function connectOutput(term: Terminal): { output: TerminalOutput; stopPacing: () => void } {
  const drawing = emulatorDrawing(term);
  const pacer = drawing ? new FloodDrawPacer(drawing, windowTimers) : null;
  const output = new TerminalOutput(
    { write: (text, parsed) => term.write(text, parsed) },
    { request: (cb) => requestAnimationFrame(cb), cancel: (h) => cancelAnimationFrame(h) },
    pacer ? (chars) => pacer.backlog(chars) : undefined,
  );
  const rendered = pacer ? term.onRender(() => pacer.drawn(output.backlogChars)) : null;
  return {
    output,
    stopPacing: () => {
      rendered?.dispose();
      pacer?.dispose();
    },
  };
}

/**
 * The cursor blinks while the terminal is typed into, written to or focused, and
 * settles after; so does the caret of the emulator's hidden input field, which is
 * put away until the next input reaches it.
 */
function settleCursorBlink(term: Terminal, host: HTMLElement, textarea: HTMLTextAreaElement | undefined): () => void {
  const caret = textarea ? parkableCaret(textarea, host) : null;
  const blink = settlingBlink((on) => {
    term.options.cursorBlink = on;
    if (!on) caret?.park();
  });
  const subscriptions = [term.onData(blink.wake), term.onCursorMove(blink.wake)];
  textarea?.addEventListener("focus", blink.wake);
  return () => {
    blink.dispose();
    caret?.dispose();
    for (const s of subscriptions) s.dispose();
    textarea?.removeEventListener("focus", blink.wake);
  };
}

interface ViewControl {
  /** The view is on show or out of sight: it holds the GPU renderer only while shown. */
  shown: (shown: boolean) => void;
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

  const { output, stopPacing } = connectOutput(term);
  if (__VANTOREL_TEST_HOOKS__) void keep(import("./testHooks").then((hooks) => hooks.registerTerminalView(sessionId, term, output, host)), "test hooks");

  /** Gives the emulator the keyboard; `automatic` when the user did not ask for it. */
  const focusView = (automatic = false) => {
    if (disposed || !options.isActive()) return;
    // A dialog, prompt, form or menu keeps the keyboard, and so does a field
    // elsewhere on the page that has it.
    if (automatic && (modalIsOpen() || isFieldOutside(document.activeElement, host))) return;
    host.classList.add("is-focused");
    term.focus();
  };

  const fitter = new TerminalFitter({
    term,
    fit,
    mount,
    resized: (cols, rows) =>
      api.ptyResize(sessionId, { cols, rows }).catch((error) => console.error("pty resize failed:", error)),
    fitted: () => focusView(true),
  });
  const scheduleFit = (retries: number) => fitter.schedule(retries);

  const textarea = term.textarea;
  const onFocus = () => {
    host.classList.add("is-focused");
    setFocusedTerminal(term, sessionId);
  };
  const onBlur = () => {
    host.classList.remove("is-focused");
    // Opening a menu (the menu bar's or a context menu) takes the focus from the
    // whole page for a moment: the terminal stays the one the Edit menu acts on.
    if (document.hasFocus()) clearFocusedTerminal(term);
  };
  textarea?.addEventListener("focus", onFocus);
  textarea?.addEventListener("blur", onBlur);
  const stopBlinkSettling = settleCursorBlink(term, host, textarea);

  scheduleFit(RETRIES_ON_CREATE);

  const input = new InputSender((data) => api.ptyWrite(sessionId, data));
  // The emulator's answers to queries in replayed output were sent long ago.
  const answers = filterReplayAnswers(term, output);
  const send = (data: string) => {
    if (answers.allows()) input.send(data);
  };
  const inputSubscriptions = [term.onData(send), term.onBinary(send)];
  // Keys typed while this terminal was being started go first, once it has the keyboard.
  const sendEarlyInput = () => {
    const early = takeEarlyInput(sessionId);
    if (early) input.send(early);
  };
  textarea?.addEventListener("focus", sendEarlyInput);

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

  // The GPU renderer, while the view is shown.
  const gpu = new GpuRenderer({ term, host, loaded: () => scheduleFit(RETRIES_ON_GPU_RENDERER) });
  if (options.isActive()) gpu.show();

  // The session's output from its start, kept by its feed, then as it comes;
  // duplicates drop by number.
  const detachFeed = sessionFeeds.attach(sessionId, {
    replay: (chunks) => {
      if (disposed) return;
      output.applySnapshot(chunks);
      if (chunks) scheduleFit(RETRIES_ON_SNAPSHOT);
    },
    live: (chunk) => output.live(chunk.data, chunk.seq),
    exit: (code) => {
      if (disposed) return;
      output.exit(code);
      options.onExit(code);
    },
  });

  const resizeObserver = new ResizeObserver(() => scheduleFit(RETRIES_ON_RESIZE));
  resizeObserver.observe(mount);

  const onWindowFocus = () => {
    if (document.visibilityState !== "visible" || disposed || !options.isActive()) return;
    scheduleFit(RETRIES_ON_WINDOW_FOCUS);
    setTimeout(() => focusView(true), 0);
  };
  window.addEventListener("focus", onWindowFocus);
  document.addEventListener("visibilitychange", onWindowFocus);

  const onPointerDown = () => focusView();
  // X conventions: the selection is PRIMARY, and the middle button pastes it
  // (unless the program takes the mouse itself; Shift overrides that, as selecting does).
  const selectionSubscription = term.onSelectionChange(() => {
    if (term.hasSelection()) primarySelection.offer(term.getSelection());
  });
  // WebKit pastes the clipboard when the middle button is released, wherever the
  // pointer has gone: that release is held back.
  const onMiddleUp = (event: MouseEvent) => {
    if (event.button !== MIDDLE_BUTTON) return;
    event.preventDefault();
    window.removeEventListener("mouseup", onMiddleUp, true);
  };
  const onMiddleDown = (event: MouseEvent) => {
    if (event.button !== MIDDLE_BUTTON || (term.modes.mouseTrackingMode !== "none" && !event.shiftKey)) return;
    event.preventDefault();
    event.stopPropagation();
    window.addEventListener("mouseup", onMiddleUp, true);
    focusView();
    void pastePrimary((text) => term.paste(text));
  };
  const stopFocusRequests = onFocusRequest(sessionId, () => setTimeout(() => focusView(), 0));
  const onPaste = (event: ClipboardEvent) => {
    if (options.isActive() && !isFieldOutside(event.target, host)) focusView();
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
        accelerator: COPY_KEYS,
        enabled: hadSelection,
        action: () => {
          if (!term.hasSelection()) return;
          const text = term.getSelection();
          api.clipboardWriteText(text).catch((error) => console.error("clipboard write failed:", error));
          term.clearSelection();
        },
      },
      { text: "Paste", accelerator: PASTE_KEYS, action: () => routeEditCommand("paste") },
      MENU_SEPARATOR,
      // Control+A belongs to the program in the terminal: no key to show.
      { text: "Select All", action: () => term.selectAll() },
      { text: "Clear", action: () => term.clear() },
    ]);
  };
  host.addEventListener("mousedown", onPointerDown);
  host.addEventListener("mousedown", onMiddleDown, true);
  host.addEventListener("paste", onPaste, true);
  host.addEventListener("contextmenu", onContextMenu);

  return {
    shown: (shown) => (shown ? gpu.show() : gpu.hide()),
    activate: () => {
      scheduleFit(RETRIES_ON_ACTIVATE);
      setTimeout(() => focusView(true), 0);
    },
    dispose: () => {
      disposed = true;
      detachFeed();
      for (const unlisten of unlisteners.splice(0)) unlisten();
      output.dispose();
      stopPacing();
      fitter.dispose();
      answers.dispose();
      stopFocusRequests();
      window.removeEventListener("focus", onWindowFocus);
      document.removeEventListener("visibilitychange", onWindowFocus);
      textarea?.removeEventListener("focus", onFocus);
      textarea?.removeEventListener("blur", onBlur);
      textarea?.removeEventListener("focus", sendEarlyInput);
      stopBlinkSettling();
      host.removeEventListener("mousedown", onPointerDown);
      host.removeEventListener("mousedown", onMiddleDown, true);
      window.removeEventListener("mouseup", onMiddleUp, true);
      selectionSubscription.dispose();
      host.removeEventListener("paste", onPaste, true);
      host.removeEventListener("contextmenu", onContextMenu);
      for (const s of inputSubscriptions) s.dispose();
      gpu.dispose();
      host.classList.remove("is-focused");
      delete host.dataset.renderer;
      resizeObserver.disconnect();
      clearFocusedTerminal(term);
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

  // Before the frame that shows or hides the view: a view shown draws in that frame.
  useLayoutEffect(() => {
    controlRef.current?.shown(isActive);
  }, [isActive, sessionId]);

  useEffect(() => {
    if (isActive) controlRef.current?.activate();
  }, [isActive, sessionId]);

  return (
    <div ref={hostRef} className="vanto-terminal-host h-full w-full overflow-hidden">
      <div ref={mountRef} className="vanto-terminal-mount h-full w-full" />
    </div>
  );
}
