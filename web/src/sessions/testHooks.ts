// Accessors for end-to-end tests, loaded only by test builds (behind their switch): they
// read the emulators' buffers and output figures and the session store.
import type { Terminal } from "@xterm/xterm";
import type { TerminalOutput } from "./terminalOutput";
import { useSessionStore } from "./sessionStore";

interface ViewEntry {
  term: Terminal;
  output: TerminalOutput;
  host: HTMLElement;
}

const views = new Map<string, ViewEntry>();

function bufferText(term: Terminal): string {
  const buffer = term.buffer.active;
  const lines: string[] = [];
  for (let i = 0; i < buffer.length; i++) {
    const line = buffer.getLine(i);
    if (line) lines.push(line.translateToString(true));
  }
  while (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  return lines.join("\n");
}

function loseWebglContext(host: HTMLElement): boolean {
  for (const canvas of host.querySelectorAll("canvas")) {
    const gl = (canvas.getContext("webgl2") ?? canvas.getContext("webgl")) as WebGLRenderingContext | null;
    const ext = gl?.getExtension("WEBGL_lose_context");
    if (ext) {
      ext.loseContext();
      return true;
    }
  }
  return false;
}

const accessors = {
  sessions: () => useSessionStore.getState().sessions.map((r) => ({ ...r })),
  activeSessionId: () => useSessionStore.getState().activeSessionId,
  terminalIds: () => [...views.keys()],
  terminalText: (sessionId: string) => {
    const view = views.get(sessionId);
    return view ? bufferText(view.term) : null;
  },
  /** The last `count` lines of the buffer up to the cursor's line: cheap enough to poll during a flood. */
  terminalTail: (sessionId: string, count: number) => {
    const view = views.get(sessionId);
    if (!view) return null;
    const buffer = view.term.buffer.active;
    const end = buffer.baseY + buffer.cursorY;
    const lines: string[] = [];
    for (let i = Math.max(0, end - count + 1); i <= end; i++) lines.push(buffer.getLine(i)?.translateToString(true) ?? "");
    return lines.join("\n");
  },
  terminalSize: (sessionId: string) => {
    const view = views.get(sessionId);
    return view ? { cols: view.term.cols, rows: view.term.rows } : null;
  },
  terminalStats: (sessionId: string) => {
    const view = views.get(sessionId);
    if (!view) return null;
    return {
      lastSeq: view.output.lastAppliedSeq,
      backlogChars: view.output.backlogChars,
      writtenChars: view.output.stats.writtenChars,
      gaps: view.output.stats.gaps,
      renderer: view.host.dataset.renderer ?? null,
      cursorBlink: view.term.options.cursorBlink ?? false,
      // The engine's caret of the emulator's input field: shown while the field has the keyboard and a caret.
      fieldCaret: document.activeElement === view.term.textarea && (document.getSelection()?.rangeCount ?? 0) > 0,
      fieldFocused: document.activeElement === view.term.textarea,
    };
  },
  /** Input as if typed into the terminal: through the emulator, as a keystroke goes. */
  typeText: (sessionId: string, text: string) => {
    const view = views.get(sessionId);
    if (!view) return false;
    view.term.input(text, true);
    return true;
  },
  terminalSelection: (sessionId: string) => views.get(sessionId)?.term.getSelection() ?? null,
  selectAll: (sessionId: string) => {
    views.get(sessionId)?.term.selectAll();
  },
  loseWebglContext: (sessionId: string) => {
    const view = views.get(sessionId);
    return view ? loseWebglContext(view.host) : false;
  },
};

declare global {
  interface Window {
    __VANTOREL_TEST__?: Record<string, unknown>;
  }
}

window.__VANTOREL_TEST__ = { ...(window.__VANTOREL_TEST__ ?? {}), ...accessors };

/**
 * Test builds: once each restored session's view shows text, writes it to the
 * console (which test builds copy to the program's standard output): a page
 * loaded again after its web process died has no automation session left to
 * be asked.
 */
export function reportRestoredSessions(sessionIds: string[]): void {
  const deadline = Date.now() + 20_000;
  const pending = new Set(sessionIds);
  const poll = () => {
    for (const id of [...pending]) {
      const view = views.get(id);
      const text = view ? bufferText(view.term) : "";
      if (text || Date.now() > deadline) {
        pending.delete(id);
        console.info(`e2e-restored ${JSON.stringify({ sessionId: id, text })}`);
      }
    }
    if (pending.size > 0) setTimeout(poll, 100);
  };
  poll();
}

export function registerTerminalView(sessionId: string, term: Terminal, output: TerminalOutput, host: HTMLElement): () => void {
  const entry = { term, output, host };
  views.set(sessionId, entry);
  return () => {
    if (views.get(sessionId) === entry) views.delete(sessionId);
  };
}
