// Ordered delivery of one session's output into its terminal emulator: replays
// the buffered snapshot, merges live chunks by sequence number (each exactly
// once), batches writes per animation frame and throttles them so a flood of
// output never stalls the page or overruns the emulator's write buffer.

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

export class TerminalOutput {
  private lastSeq = 0;
  private snapshotApplied = false;
  private queue: Queued[] = [];
  private pending: string[] = [];
  private pendingChars = 0;
  private unparsedChars = 0;
  private frame: number | null = null;
  private disposed = false;
  private caughtUp: Array<() => void> = [];
  /** Figures for diagnostics and tests. */
  readonly stats = { writtenChars: 0, gaps: 0 };

  constructor(
    private readonly sink: OutputSink,
    private readonly frames: FrameScheduler,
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
    else this.append(exitLine(code));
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
    const merged = [...(chunks ?? [])];
    let exitCode: number | null = null;
    for (const item of queued) {
      if (item.kind === "chunk") merged.push(item.chunk);
      else exitCode = item.code;
    }
    merged.sort((a, b) => a.seq - b.seq);
    for (const chunk of merged) this.apply(chunk);
    // The exit is the session's last event: its line goes after all output.
    if (exitCode !== null) this.append(exitLine(exitCode));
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
  }

  private apply(chunk: OutputChunk): void {
    if (chunk.seq <= this.lastSeq) return;
    if (this.lastSeq > 0 && chunk.seq > this.lastSeq + 1) this.stats.gaps += 1;
    this.lastSeq = chunk.seq;
    this.append(chunk.data);
  }

  private append(text: string): void {
    if (text.length === 0) return;
    this.pending.push(text);
    this.pendingChars += text.length;
    this.schedule();
  }

  private schedule(): void {
    if (this.frame !== null || this.disposed || this.pendingChars === 0) return;
    if (this.unparsedChars >= MAX_UNPARSED_CHARS) return;
    this.frame = this.frames.request(() => this.flush());
  }

  /** Once a frame: tops the emulator's queue up to MAX_UNPARSED_CHARS, in pieces. */
  private flush(): void {
    this.frame = null;
    while (!this.disposed && this.pendingChars > 0 && this.unparsedChars < MAX_UNPARSED_CHARS) this.writePiece();
  }

  private writePiece(): void {
    let take = 0;
    let chars = 0;
    while (take < this.pending.length && (take === 0 || chars + this.pending[take].length <= MAX_WRITE_CHARS)) {
      chars += this.pending[take].length;
      take += 1;
    }
    const parts = this.pending.splice(0, take);
    const text = parts.length === 1 ? parts[0] : parts.join("");
    this.pendingChars -= chars;
    this.unparsedChars += chars;
    this.stats.writtenChars += chars;
    this.sink.write(text, () => {
      this.unparsedChars -= chars;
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
