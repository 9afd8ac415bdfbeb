// Keeps the emulator's answers to terminal queries in replayed output from
// reaching the program. A rebuilt view replays the session's buffered output,
// and the emulator answers every query in it (device attributes, cursor
// position, mode and colour reports...) as if the program had just asked: those
// answers were given long ago, and sent again they arrive as typed input.
//
// The emulator answers synchronously while it parses the query, so a parser hook
// that runs just before the built-in handler marks the answer that follows; the
// mark ends with the write being parsed, before any user input can arrive.
import type { IDisposable, Terminal } from "@xterm/xterm";

/** Control sequences the emulator answers, as parser hook identifiers. */
const ANSWERED_CSI = [
  { final: "c" }, // primary device attributes
  { prefix: ">", final: "c" }, // secondary device attributes
  { prefix: "=", final: "c" }, // tertiary device attributes
  { final: "n" }, // device status and cursor position reports
  { prefix: "?", final: "n" },
  { intermediates: "$", final: "p" }, // mode reports
  { prefix: "?", intermediates: "$", final: "p" },
  { final: "t" }, // window and cell size reports
];
/** Colour queries ("?" in place of a colour). */
const ANSWERED_OSC = [4, 10, 11, 12];
/** Turning on focus reporting reports the current focus at once. */
const FOCUS_REPORTING_MODE = 1004;

export interface ReplayAnswerFilter extends IDisposable {
  /** False for input that is the emulator's answer to replayed output. */
  allows(): boolean;
}

/** What the filter needs to know of the output being parsed. */
export interface ParsedOutput {
  /** True while the emulator parses replayed output. */
  readonly parsingReplay: boolean;
  /** Writes the emulator has finished parsing. */
  readonly writesParsed: number;
}

export function filterReplayAnswers(term: Terminal, output: ParsedOutput): ReplayAnswerFilter {
  // The write whose answers are dropped; several writes may be parsed in one go.
  let mutedWrite: number | null = null;
  const mute = () => {
    if (mutedWrite !== null || !output.parsingReplay) return;
    mutedWrite = output.writesParsed;
    queueMicrotask(() => {
      mutedWrite = null;
    });
  };
  // Each hook returns false: the built-in handler still runs and keeps the
  // emulator's state right; only what it sends back is dropped.
  const hooks: IDisposable[] = [
    ...ANSWERED_CSI.map((id) =>
      term.parser.registerCsiHandler(id, () => {
        mute();
        return false;
      }),
    ),
    ...ANSWERED_OSC.map((ident) =>
      term.parser.registerOscHandler(ident, (data) => {
        if (data.includes("?")) mute();
        return false;
      }),
    ),
    term.parser.registerDcsHandler({ intermediates: "$", final: "q" }, () => {
      mute(); // setting requests
      return false;
    }),
    term.parser.registerCsiHandler({ prefix: "?", final: "h" }, (params) => {
      if (params.includes(FOCUS_REPORTING_MODE)) mute();
      return false;
    }),
  ];
  return {
    allows: () => mutedWrite === null || mutedWrite !== output.writesParsed,
    dispose: () => {
      for (const hook of hooks) hook.dispose();
    },
  };
}
