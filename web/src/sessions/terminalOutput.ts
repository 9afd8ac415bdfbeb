// Ordered delivery of one session's output into its terminal emulator: replays
// the buffered snapshot, merges live chunks by sequence number (each exactly
// once), writes to an idle emulator at once and otherwise once an animation
// frame, and throttles the writes so a flood of output never stalls the page or
// overruns the emulator's write buffer. It also
// knows whether the emulator is parsing replayed output, whose answers to
// terminal queries were given long ago and must not be sent again.

export interface OutputChunk {
  seq: number;
  data: string;
}

export interface OutputSink {
  /** Hands text to the emulator; `parsed` runs once the emulator has consumed it. */
  write(text: string, parsed: () => void): void;
}

export interface FrameScheduler {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

/** Largest text handed to the emulator in one write. The emulator parses its
 *  queue in slices of a few milliseconds and yields to the page between them
 *  (so input and the once-a-frame drawing go on during a flood), but it parses
 *  each write in one go: pieces of this size keep every slice short. */
export const MAX_WRITE_CHARS = 64 * 1024;
/** Written but not yet parsed text above which writing pauses: enough to keep
 *  the emulator's time-sliced parsing busy from one frame to the next (output
 *  is paced by the time the emulator takes, not by a byte count per frame); the
 *  emulator discards input once its own backlog passes 50 MB. */
export const MAX_UNPARSED_CHARS = 4 * 1024 * 1024;
/** Output waiting for the emulator above which the view asks the desktop to hold
 *  further output until it has caught up (the program is then held back by its
 *  terminal, and other sessions' output is not stuck behind a huge backlog). */
export const MAX_BACKLOG_CHARS = 8 * 1024 * 1024;

export function exitLine(code: number): string {
  return `\r\n\x1b[90m[Process exited with code ${code}]\x1b[0m\r\n`;
}

type Queued = { kind: "chunk"; chunk: OutputChunk } | { kind: "exit"; code: number };

/** Text waiting for the emulator; `replay` marks output of the buffered snapshot. */
interface Piece {
  text: string;
  replay: boolean;
}

export class TerminalOutput {
  private lastSeq = 0;
  private snapshotApplied = false;
  private queue: Queued[] = [];
  private pending: Piece[] = [];
  /** One entry per write the emulator has not parsed yet, oldest first: is it replay? */
  private unparsedWrites: boolean[] = [];
  private parsedCount = 0;
  private pendingChars = 0;
  private unparsedChars = 0;
  private frame: number | null = null;
  private disposed = false;
  private gathering = false;
  private caughtUp: Array<() => void> = [];
  /** Figures for diagnostics and tests. */
  readonly stats = { writtenChars: 0, gaps: 0 };

  constructor(
    private readonly sink: OutputSink,
    private readonly frames: FrameScheduler,
    /** Told of the backlog each time it changes. */
    private readonly onBacklog?: (chars: number) => void,
  ) {}

  /** A live "pty:data" event; a payload without a number follows the last one.
   *  Answers a promise, settled once the backlog is below MAX_BACKLOG_CHARS, while
   *  the view is behind. */
  live(data: string, seq?: number | null): Promise<void> | undefined {
    if (this.disposed) return undefined;
    const chunk = { seq: typeof seq === "number" ? seq : this.lastSeq + 1, data };
    if (!this.snapshotApplied) this.queue.push({ kind: "chunk", chunk });
    else this.apply(chunk);
    if (this.backlogChars < MAX_BACKLOG_CHARS) return undefined;
    return new Promise((resolve) => this.caughtUp.push(resolve));
  }

  /** The session's exit: the exit line goes after every chunk received before it. */
  exit(code: number): void {
    if (this.disposed) return;
    if (!this.snapshotApplied) this.queue.push({ kind: "exit", code });
    else this.append(exitLine(code), false);
  }

  /** The buffered snapshot, oldest first; `null` when it could not be had. */
  applySnapshot(chunks: OutputChunk[] | null): void {
    if (this.disposed || this.snapshotApplied) return;
    this.snapshotApplied = true;
    const queued = this.queue;
    this.queue = [];
    // Live chunks that arrived while the snapshot was on its way may be older than
    // the snapshot's oldest one (the core's buffer keeps only the newest output):
    // both sides are merged by number, so neither side's chunks are dropped.
    const merged = (chunks ?? []).map((chunk) => ({ chunk, replay: true }));
    let exitCode: number | null = null;
    for (const item of queued) {
      if (item.kind === "chunk") merged.push({ chunk: item.chunk, replay: false });
      else exitCode = item.code;
    }
    // Stable: where both sides hold a number, the snapshot's chunk comes first.
    merged.sort((a, b) => a.chunk.seq - b.chunk.seq);
    // Gathered first, so the snapshot goes to the emulator in as few writes as it can.
    this.gathering = true;
    for (const { chunk, replay } of merged) this.apply(chunk, replay);
    // The exit is the session's last event: its line goes after all output.
    if (exitCode !== null) this.append(exitLine(exitCode), false);
    this.gathering = false;
    this.arrived();
  }

  /** True while the emulator parses output replayed from the snapshot. Only
   *  meaningful during a parse: writes are parsed in the order they were made,
   *  and each one's callback runs right after it, so the oldest write not yet
   *  confirmed is the one being parsed. */
  get parsingReplay(): boolean {
    return this.unparsedWrites[0] === true;
  }

  /** Writes the emulator has confirmed as parsed. */
  get writesParsed(): number {
    return this.parsedCount;
  }

  get lastAppliedSeq(): number {
    return this.lastSeq;
  }

  get backlogChars(): number {
    return this.pendingChars + this.unparsedChars;
  }

  dispose(): void {
    this.disposed = true;
    this.releaseWaiters();
    if (this.frame !== null) this.frames.cancel(this.frame);
    this.frame = null;
    this.pending = [];
    this.pendingChars = 0;
    this.queue = [];
    this.unparsedWrites = [];
  }

  private apply(chunk: OutputChunk, replay = false): void {
    if (chunk.seq <= this.lastSeq) return;
    if (this.lastSeq > 0 && chunk.seq > this.lastSeq + 1) this.stats.gaps += 1;
    this.lastSeq = chunk.seq;
    this.append(chunk.data, replay);
  }

  private append(text: string, replay: boolean): void {
    if (text.length === 0) return;
    const last = this.pending[this.pending.length - 1];
    // Text of one kind is kept together, so a piece never mixes replay and live output.
    if (last && last.replay === replay && last.text.length + text.length <= MAX_WRITE_CHARS) last.text += text;
    else this.pending.push({ text, replay });
    this.pendingChars += text.length;
    this.onBacklog?.(this.backlogChars);
    this.arrived();
  }

  private schedule(): void {
    if (this.frame !== null || this.disposed || this.pendingChars === 0) return;
    if (this.unparsedChars >= MAX_UNPARSED_CHARS) return;
    this.frame = this.frames.request(() => this.flush());
  }

  /** New output: an emulator with nothing left to parse gets it at once, so a
   *  keystroke's echo is on screen at the next frame however long the frames are
   *  (output arriving while it parses is gathered and written once a frame). */
  private arrived(): void {
    if (this.gathering) return;
    if (this.frame === null && this.unparsedChars === 0 && !this.disposed) this.flush();
    else this.schedule();
  }

  /** Once a frame: tops the emulator's queue up to MAX_UNPARSED_CHARS, in pieces. */
  private flush(): void {
    this.frame = null;
    while (!this.disposed && this.pendingChars > 0 && this.unparsedChars < MAX_UNPARSED_CHARS) this.writePiece();
  }

  /** One piece per write: replayed output is never written together with live output. */
  private writePiece(): void {
    const { text, replay } = this.pending.shift()!;
    const chars = text.length;
    this.pendingChars -= chars;
    this.unparsedChars += chars;
    this.stats.writtenChars += chars;
    this.unparsedWrites.push(replay);
    this.sink.write(text, () => {
      this.unparsedWrites.shift();
      this.parsedCount += 1;
      this.unparsedChars -= chars;
      this.onBacklog?.(this.backlogChars);
      if (this.backlogChars < MAX_BACKLOG_CHARS) this.releaseWaiters();
      this.schedule();
    });
  }

  private releaseWaiters(): void {
    const waiters = this.caughtUp;
    this.caughtUp = [];
    for (const resolve of waiters) resolve();
  }
}

/** Sends the emulator's input to the pseudo-terminal strictly in order: one
 *  write at a time, and input typed while a write is under way goes out with
 *  the next one, so a busy page never queues a round trip per keystroke. */
export class InputSender {
  private inFlight = false;
  private queued = "";

  constructor(private readonly write: (data: string) => Promise<unknown>) {}

  send(data: string): void {
    if (this.inFlight) {
      this.queued += data;
      return;
    }
    this.inFlight = true;
    this.write(data)
      .catch((error) => console.error("pty write failed:", error))
      .finally(() => {
        this.inFlight = false;
        const next = this.queued;
        this.queued = "";
        if (next) this.send(next);
      });
  }
}
