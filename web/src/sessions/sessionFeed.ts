// Each session's output as the page keeps it, for as long as its record is in the
// session store: every view that shows the session (the terminal area, the
// editor's bottom panel, a view made again after a project switch) replays it
// from here and follows it, and the session's end marks its record stopped.
// A feed listens to the session's events before it asks the core what the
// session wrote earlier and whether it has ended (`pty_replay`), and merges the
// two by sequence number: a program that ends before the page has subscribed
// still shows its output and its exit, each chunk once.
import * as api from "../api";
import { isErrorSessionId, useSessionStore, type SessionRecord } from "./sessionStore";
import type { OutputChunk } from "./terminalOutput";

/** Output kept per session: the budget of the core's own buffer, so a view made
 *  later shows as much as the core could have replayed to it. */
export const FEED_OUTPUT_MAX_CHARS = 1_000_000;

/** A view of the session. */
export interface FeedViewer {
  /** What the session wrote before the page listened, oldest first (null when it
   *  could not be had); once, before or after live chunks. */
  replay(chunks: OutputChunk[] | null): void;
  /** A chunk as it arrives; a promise while the viewer cannot take more. */
  live(chunk: OutputChunk): Promise<void> | undefined;
  /** The session's end, after its last chunk. */
  exit(code: number): void;
}

/** The kept chunks, oldest first, within FEED_OUTPUT_MAX_CHARS (the newest one always). */
class KeptOutput {
  private chunks: OutputChunk[] = [];
  private head = 0;
  private chars = 0;

  push(chunk: OutputChunk): void {
    this.chunks.push(chunk);
    this.chars += chunk.data.length;
    while (this.chars > FEED_OUTPUT_MAX_CHARS && this.chunks.length - this.head > 1) {
      this.chars -= this.chunks[this.head].data.length;
      this.head += 1;
    }
    // The dropped front is let go once it is as long as what is kept.
    if (this.head > 64 && this.head * 2 > this.chunks.length) {
      this.chunks = this.chunks.slice(this.head);
      this.head = 0;
    }
  }

  list(): OutputChunk[] {
    return this.chunks.slice(this.head);
  }
}

export class SessionFeed {
  private readonly kept = new KeptOutput();
  private lastSeq = 0;
  private replayed = false;
  /** Live chunks and the exit that came before the replay. */
  private early: OutputChunk[] = [];
  private earlyExit: number | null = null;
  private code: number | null = null;
  private readonly viewers = new Set<FeedViewer>();
  private readonly unlisteners: Array<() => void> = [];
  private disposed = false;

  constructor(
    readonly sessionId: string,
    private readonly ended: (code: number) => void,
  ) {}

  /** Listens, then asks for the replay. */
  start(): void {
    const id = this.sessionId;
    const keep = (promise: Promise<() => void>, what: string) =>
      promise.then(
        (unlisten) => {
          if (this.disposed) unlisten();
          else this.unlisteners.push(unlisten);
        },
        (error) => console.error(`${what} subscription failed:`, error),
      );
    const listening = [
      keep(api.onPtyData(id, (data, seq) => this.live(data, seq)), "pty data"),
      keep(api.onPtyExit(id, (code) => this.exitEvent(code)), "pty exit"),
    ];
    void Promise.all(listening).then(() => {
      if (this.disposed) return;
      api.ptyReplay(id).then(
        (answer) => this.applyReplay(answer.chunks, answer.exitCode),
        (error) => {
          console.error("pty replay failed:", error);
          this.applyReplay(null, null);
        },
      );
    });
  }

  /** The exit code once the session has ended. */
  get exitCode(): number | null {
    return this.code;
  }

  get viewerCount(): number {
    return this.viewers.size;
  }

  /** Shows the session in `viewer` from its start; answers the detach function. */
  attach(viewer: FeedViewer): () => void {
    this.viewers.add(viewer);
    if (this.replayed) {
      viewer.replay(this.kept.list());
      if (this.code !== null) viewer.exit(this.code);
    } else {
      for (const chunk of this.early) void viewer.live(chunk);
    }
    return () => this.viewers.delete(viewer);
  }

  dispose(): void {
    this.disposed = true;
    for (const unlisten of this.unlisteners.splice(0)) unlisten();
    this.viewers.clear();
  }

  private live(data: string, seq?: number | null): Promise<void> | undefined {
    if (this.disposed) return undefined;
    const chunk = { seq: typeof seq === "number" ? seq : this.lastSeq + 1, data };
    if (chunk.seq <= this.lastSeq && this.replayed) return undefined;
    if (this.replayed) this.keep(chunk);
    else {
      this.early.push(chunk);
      this.lastSeq = Math.max(this.lastSeq, chunk.seq);
    }
    let waits: Promise<void>[] | null = null;
    for (const viewer of this.viewers) {
      const wait = viewer.live(chunk);
      if (wait) (waits ??= []).push(wait);
    }
    return waits ? Promise.all(waits).then(() => undefined) : undefined;
  }

  private exitEvent(code: number): void {
    if (this.disposed) return;
    if (this.replayed) this.end(code);
    else this.earlyExit = code;
  }

  private applyReplay(chunks: OutputChunk[] | null, exitCode: number | null): void {
    if (this.disposed || this.replayed) return;
    this.replayed = true;
    // Both sides merged by number, the replay's chunk first where both hold one.
    const merged = [...(chunks ?? []), ...this.early].sort((a, b) => a.seq - b.seq);
    this.early = [];
    this.lastSeq = 0;
    for (const chunk of merged) if (chunk.seq > this.lastSeq) this.keep(chunk);
    for (const viewer of this.viewers) viewer.replay(chunks);
    const code = exitCode ?? this.earlyExit;
    if (code !== null) this.end(code);
  }

  private keep(chunk: OutputChunk): void {
    this.lastSeq = chunk.seq;
    this.kept.push(chunk);
  }

  private end(code: number): void {
    if (this.code !== null) return;
    this.code = code;
    for (const viewer of this.viewers) viewer.exit(code);
    this.ended(code);
  }
}

type EndListener = (sessionId: string, code: number) => void;

/**
 * The feeds of the session store's records, made as a record comes in (at once,
 * before the page's other work on it) and dropped as it goes. A view of a session
 * without a record has a feed of its own while it is attached.
 */
export class SessionFeeds {
  private readonly feeds = new Map<string, SessionFeed>();
  /** Ids whose feed follows a record of the store. */
  private readonly owned = new Set<string>();
  private readonly endListeners = new Set<EndListener>();
  private stopFollowing: (() => void) | null = null;

  /** Follows the session store until the answered function is called. */
  start(): () => void {
    if (!this.stopFollowing) {
      this.sync(useSessionStore.getState().sessions);
      const unsubscribe = useSessionStore.subscribe((state, previous) => {
        if (state.sessions !== previous.sessions) this.sync(state.sessions);
      });
      this.stopFollowing = () => {
        unsubscribe();
        for (const id of [...this.owned]) this.release(id);
      };
    }
    return () => {
      this.stopFollowing?.();
      this.stopFollowing = null;
    };
  }

  /** Told of every session's end, after its record has been marked stopped. */
  onEnd(listener: EndListener): () => void {
    this.endListeners.add(listener);
    return () => this.endListeners.delete(listener);
  }

  attach(sessionId: string, viewer: FeedViewer): () => void {
    const feed = this.feeds.get(sessionId) ?? this.open(sessionId);
    const detach = feed.attach(viewer);
    return () => {
      detach();
      if (!this.owned.has(sessionId) && feed.viewerCount === 0 && this.feeds.get(sessionId) === feed) {
        feed.dispose();
        this.feeds.delete(sessionId);
      }
    };
  }

  feed(sessionId: string): SessionFeed | undefined {
    return this.feeds.get(sessionId);
  }

  private sync(records: SessionRecord[]): void {
    const ids = new Set(records.filter((r) => !isErrorSessionId(r.sessionId)).map((r) => r.sessionId));
    for (const id of [...this.owned]) if (!ids.has(id)) this.release(id);
    for (const id of ids) {
      if (this.owned.has(id)) continue;
      this.owned.add(id);
      if (!this.feeds.has(id)) this.open(id);
    }
  }

  private open(sessionId: string): SessionFeed {
    const feed = new SessionFeed(sessionId, (code) => this.ended(sessionId, code));
    this.feeds.set(sessionId, feed);
    feed.start();
    return feed;
  }

  private release(sessionId: string): void {
    this.owned.delete(sessionId);
    const feed = this.feeds.get(sessionId);
    if (feed && feed.viewerCount === 0) {
      feed.dispose();
      this.feeds.delete(sessionId);
    }
  }

  private ended(sessionId: string, code: number): void {
    const store = useSessionStore.getState();
    if (store.sessions.some((r) => r.sessionId === sessionId && r.status !== "stopped")) store.setStatus(sessionId, "stopped");
    for (const listener of [...this.endListeners]) listener(sessionId, code);
  }
}

/** The page's feeds; App starts them. */
export const sessionFeeds = new SessionFeeds();
