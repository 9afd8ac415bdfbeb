// The page's half of the bridge (see platform/bridge.cpp for its routes): the command
// client's entry points window.__VANTOREL__ (invoke, listen) and the function that
// native hands event batches to. It runs in the page's own world before any of the
// page's script, and talks to the relay, in the bridge's world, by window messages.
// The program injects it as `(this file)(window, limits)`.

(
/**
 * @param {Window} page
 * @param {import("./page_scripts").BridgePageLimits} limits
 */
function bridgePage(page, limits) {
  if (page.top !== page || page.__VANTOREL__) return;
  const TAG = "__vantorelBridge";
  const HOLD_LIMIT_MS = 2000;
  /** @type {Map<number, { resolve: (value: unknown) => void, reject: (error: unknown) => void }>} */
  const pending = new Map();
  /** @type {Map<string, Map<number, (event: { event: string, payload: unknown }) => unknown>>} */
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  /** @param {unknown} err */
  const textOf = (err) => String((err && /** @type {{ message?: unknown }} */ (err).message) || err);
  page.addEventListener("message", (e) => {
    if (e.source !== page) return;
    const m = e.data;
    if (!m || typeof m !== "object" || m[TAG] !== "native") return;
    e.stopImmediatePropagation();
    if (m.kind === "reply") {
      const p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      if (typeof m.envelope === "string") {
        // The answer's envelope as native wrote it (JSON text), parsed once, here.
        let env;
        try { env = JSON.parse(m.envelope); } catch (err) { p.reject(textOf(err)); return; }
        if (env && env.ok === true) p.resolve(env.value); else p.reject(env && env.error);
      } else if (m.ok) p.resolve(m.value); else p.reject(m.error);
    }
  });
  // A batch of events from native: the text as native wrote it, parsed once, here.
  // A listener that cannot keep up returns a promise: its event's lane is held
  // (flow control) until the promise settles, or HOLD_LIMIT_MS at most; the other
  // lanes go on. The answer, the lanes held, goes out after a turn of the event
  // loop, so input and painting get their share between batches.
  /**
   * @param {unknown} batch
   * @returns {string | Promise<string>}
   */
  const deliver = (batch) => {
    let list;
    try { list = JSON.parse(String(batch)); } catch (err) { console.error(err); return "[]"; }
    if (!Array.isArray(list)) return "[]";
    /** @type {Map<string, Promise<unknown>[]>} */
    const held = new Map();
    for (const ev of list) {
      const set = listeners.get(ev.event);
      if (!set) continue;
      for (const handler of Array.from(set.values())) {
        try {
          const r = /** @type {any} */ (handler({ event: ev.event, payload: ev.payload }));
          if (r && typeof r.then === "function") {
            const lane = typeof ev.lane === "string" ? ev.lane : "";
            if (!held.has(lane)) held.set(lane, []);
            held.get(lane)?.push(r.then(undefined, () => undefined));
          }
        } catch (err) { console.error(err); }
      }
    }
    /** @type {Promise<string>} */
    const answered = new Promise((resolve) => setTimeout(() => resolve(JSON.stringify(Array.from(held.keys()))), 0));
    for (const [lane, waits] of held) {
      const limit = new Promise((resolve) => setTimeout(resolve, HOLD_LIMIT_MS));
      // The release goes after the answer that asked for the hold.
      Promise.all([answered, Promise.race([Promise.all(waits), limit])]).then(() =>
        page.postMessage({ [TAG]: "page", kind: "lane-ready", lane }, "*"));
    }
    return answered;
  };
  Object.defineProperty(page, "__vantorelDeliver", {
    value: deliver, writable: false, configurable: false, enumerable: false,
  });
  // A call with texts this long sends them apart from its JSON, as UTF-8 bytes
  // handed on, not copied: the JSON text that stays is small (see
  // read_framed_call_message for the layout; the body is the head, then the
  // pieces). The texts are encoded a piece at a time, and the page's other work
  // and calls go on between the pieces. A call larger than the program takes is
  // refused before it is encoded (a text has at least as many UTF-8 bytes as
  // UTF-16 units), or as soon as its size is known.
  const RAW_TEXT_CHARS = limits.largeCallTextChars;
  const MAX_CALL_BYTES = limits.maxCallBytes;
  const TOO_LARGE = limits.callTooLargeText;
  const ENCODE_CHARS = 1 << 20;
  const encoder = new TextEncoder();
  const Channel = MessageChannel;
  /** @returns {Promise<void>} */
  const nextTurn = () => new Promise((resolve) => {
    const c = new Channel();
    c.port1.onmessage = () => {
      c.port1.close();
      resolve();
    };
    c.port2.postMessage(null);
  });
  // Large calls go to the relay over a channel of their own, each encoded piece as
  // soon as it is ready and the head last: a message that carries buffers into the
  // relay's world is copied there, which for a whole large body held the page up
  // for seconds (4 s for 120 MiB).
  const largeCalls = new MessageChannel();
  page.postMessage({ [TAG]: "page", kind: "parts-channel" }, "*", [largeCalls.port2]);
  /** @param {Uint8Array} bytes */
  const bufferOf = (bytes) =>
    bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes.buffer : bytes.slice().buffer;
  /**
   * @param {Record<string, unknown>} m
   * @param {Transferable[]} buffers
   */
  const toRelay = (m, buffers) => largeCalls.port1.postMessage({ [TAG]: "page", ...m }, buffers);
  // Sends the call's body to the relay (a promise of its being sent), or null for
  // a call without long texts (then nothing is sent).
  /**
   * @param {number} id
   * @param {string} cmd
   * @param {unknown} args
   * @returns {Promise<void> | null}
   */
  const framed = (id, cmd, args) => {
    if (!args || typeof args !== "object" || Array.isArray(args)) return null;
    /** @type {[string, string][]} */
    const raw = [];
    /** @type {Record<string, unknown>} */
    const rest = {};
    let least = 0;
    for (const key of Object.keys(args)) {
      const v = /** @type {Record<string, unknown>} */ (args)[key];
      // A text with a lone surrogate stays in the JSON, where the core names its key.
      const isLong = typeof v === "string" && v.length >= RAW_TEXT_CHARS;
      if (isLong && typeof v.isWellFormed === "function" && v.isWellFormed()) {
        raw.push([key, v]);
        least += v.length;
      } else rest[key] = v;
    }
    if (raw.length === 0) return null;
    // Written now, while the arguments are as the caller gave them.
    const restJson = JSON.stringify(rest);
    const send = async () => {
      if (least > MAX_CALL_BYTES) throw TOO_LARGE;
      /** @type {[string, number][]} */
      const lengths = [];
      let total = 0;
      for (const [key, v] of raw) {
        let length = 0;
        for (let at = 0; at < v.length;) {
          let end = Math.min(at + ENCODE_CHARS, v.length);
          const last = v.charCodeAt(end - 1);
          if (end < v.length && last >= 0xd800 && last <= 0xdbff) end -= 1;  // a pair stays whole
          const piece = encoder.encode(v.slice(at, end));
          length += piece.length;
          if (total + length > MAX_CALL_BYTES) throw TOO_LARGE;
          const buffer = bufferOf(piece);
          toRelay({ kind: "piece", id, piece: buffer }, [buffer]);
          at = end;
          await nextTurn();
        }
        total += length;
        lengths.push([key, length]);
      }
      const head = encoder.encode(`{"cmd":${JSON.stringify(cmd)},"args":${restJson},"raw":${JSON.stringify(lengths)}}\n`);
      if (head.length + total > MAX_CALL_BYTES) throw TOO_LARGE;
      const buffer = bufferOf(head);
      toRelay({ kind: "call", id, head: buffer }, [buffer]);
    };
    return send().catch((err) => {
      toRelay({ kind: "drop", id }, []);
      throw err;
    });
  };
  /**
   * @param {string} cmd
   * @param {Record<string, unknown>} args
   * @returns {Promise<unknown>}
   */
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    /** @param {unknown} err */
    const failed = (err) => {
      pending.delete(id);
      reject(typeof err === "string" ? err : textOf(err));
    };
    try {
      const name = String(cmd);
      const given = args === undefined ? {} : args;
      const sending = framed(id, name, given);
      if (sending) sending.catch(failed);
      else page.postMessage({ [TAG]: "page", kind: "call", id, cmd: name, args: given }, "*");
    } catch (err) {
      failed(err);
    }
  });
  /**
   * @param {string} event
   * @param {(event: { event: string, payload: unknown }) => unknown} handler
   * @returns {Promise<() => void>}
   */
  const listen = (event, handler) => {
    const name = String(event);
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    if (!listeners.has(name)) listeners.set(name, new Map());
    const id = nextListener++;
    listeners.get(name)?.set(id, handler);
    return Promise.resolve(() => {
      const set = listeners.get(name);
      if (!set) return;
      set.delete(id);
      if (set.size === 0) listeners.delete(name);
    });
  };
  Object.defineProperty(page, "__VANTOREL__", {
    value: Object.freeze({ invoke, listen }), writable: false, configurable: false, enumerable: false,
  });
})
