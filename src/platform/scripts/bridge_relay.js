// The bridge's relay (see platform/bridge.cpp for the routes): in the bridge's own script
// world, the only one that can reach the native message handler, it forwards the
// main frame's calls to native and hands back their answers. It takes messages only
// from the main frame itself (event.source === window), so frames inside the page
// never reach it. The program injects it as `(this file)(window, limits)`.

(
/**
 * @param {import("./page_scripts").RelayWindow} world
 * @param {import("./page_scripts").BridgeRelayLimits} limits
 */
function bridgeRelay(world, limits) {
  if (world.top !== world) return;
  const TAG = "__vantorelBridge";
  const handler = world.webkit.messageHandlers.vantorel;
  /**
   * @param {Record<string, unknown>} m
   * @param {Transferable[]} transfer
   */
  const post = (m, transfer = []) => { m[TAG] = "native"; world.postMessage(m, "*", transfer); };
  const LANE_READY = "__bridge_lane_ready";
  // Large calls travel as app:// requests instead: there the program reads them
  // off its main thread and never turns them into script values. The token, which
  // only this world can ask for, shows the program a request comes from here. A
  // body goes in parts of at most PART_BYTES, one request after the other and one
  // call at a time: a request's body crosses to the program in one piece, on the
  // engine's main threads, which a whole large body would hold up for seconds. The
  // program answers each part but the last with 202, the last with the call's answer.
  const CALL_URL = `app://localhost${limits.callPath}`;
  const TOKEN_HEADER = limits.tokenHeader;
  const MAX_CALL_BYTES = limits.maxCallBytes;
  const TOO_LARGE = limits.callTooLargeText;
  const PART_BYTES = limits.callPartBytes;
  const token = handler.postMessage(JSON.stringify({ cmd: "__bridge_token", args: {} }))
    .then((envelope) => JSON.parse(String(envelope)).value);
  let nextUpload = 1;
  /** @type {Promise<unknown>} */
  let uploads = Promise.resolve();
  /**
   * @param {ArrayBuffer[]} pieces
   * @param {number} total
   * @returns {Promise<string>}
   */
  const sendInParts = (pieces, total) => {
    const upload = nextUpload++;
    const send = async () => {
      const t = String(await token);
      let at = 0;
      for (const piece of pieces) {
        for (let from = 0; from < piece.byteLength; from += PART_BYTES) {
          const part = new Uint8Array(piece, from, Math.min(PART_BYTES, piece.byteLength - from));
          const response = await world.fetch(`${CALL_URL}?upload=${upload}&at=${at}&total=${total}`,
            { method: "POST", body: part, cache: "no-store", headers: { [TOKEN_HEADER]: t } });
          at += part.byteLength;
          if (response.status !== 202) return response.text();
        }
      }
      throw "the call was not answered";
    };
    const sent = uploads.then(send);
    uploads = sent.then(() => undefined, () => undefined);
    return sent;
  };
  /** @param {any} m */
  const isPage = (m) => m && typeof m === "object" && m[TAG] === "page";
  world.addEventListener("message", (e) => {
    if (e.source !== world) return;
    const m = e.data;
    if (!isPage(m)) return;
    if (m.kind === "lane-ready") {
      handler.postMessage(JSON.stringify({ cmd: LANE_READY, args: { lane: String(m.lane) } })).catch(() => undefined);
      return;
    }
    // The main frame's channel for large calls (see bridge_page.js).
    if (m.kind === "parts-channel" && e.ports.length === 1) {
      e.ports[0].onmessage = largeCallsFrom();
      return;
    }
    if (m.kind === "call") call(m);
  });
  /** @param {unknown} id */
  const answerTo = (id) => ({
    /** @param {unknown} envelope */
    reply: (envelope) => post({ kind: "reply", id, envelope: String(envelope) }),
    /** @param {unknown} err */
    failed: (err) => post({ kind: "reply", id, ok: false, error: String((err && /** @type {any} */ (err).message) || err) }),
  });
  // One channel's large calls: their pieces as they come, held until the head
  // comes (or the call is given up); a call past the largest is refused, and its
  // pieces are not kept.
  const largeCallsFrom = () => {
    /** @type {Map<unknown, { pieces: ArrayBuffer[], bytes: number }>} */
    const calls = new Map();
    /** @param {MessageEvent} e */
    return (e) => {
      const m = e.data;
      if (!isPage(m)) return;
      const held = calls.get(m.id) || { pieces: [], bytes: 0 };
      if (m.kind === "piece" && m.piece instanceof ArrayBuffer && m.piece.byteLength > 0) {
        held.bytes += m.piece.byteLength;
        if (held.bytes <= MAX_CALL_BYTES) held.pieces.push(m.piece);
        calls.set(m.id, held);
        return;
      }
      calls.delete(m.id);
      if (m.kind !== "call") return;
      const { reply, failed } = answerTo(m.id);
      const total = held.bytes + (m.head instanceof ArrayBuffer ? m.head.byteLength : 0);
      if (total > MAX_CALL_BYTES) failed(TOO_LARGE);
      else if (!(m.head instanceof ArrayBuffer) || m.head.byteLength === 0) failed("invalid bridge message");
      else sendInParts([m.head, ...held.pieces], total).then(reply, failed);
    };
  };
  /** @param {any} m */
  const call = (m) => {
    const { reply, failed } = answerTo(m.id);
    let text;
    try {
      text = JSON.stringify({ cmd: String(m.cmd), args: m.args === undefined || m.args === null ? {} : m.args });
    } catch (err) {
      failed(err);
      return;
    }
    // The answer's text goes on to the page as it is: a large answer (a folder
    // tree) is then parsed only once, in the page, and never cloned between the
    // worlds as a tree of values (a text is copied in one piece). A large answer
    // comes as a number: its text was handed to __vantorelHold just before.
    handler.postMessage(text).then((answer) => {
      if (typeof answer !== "number") return reply(answer);
      const held = largeAnswers.get(answer);
      largeAnswers.delete(answer);
      if (typeof held === "string") reply(held); else failed("the answer was lost");
    }, failed);
  };
  // Large answers, handed over as data ahead of the reply that names them.
  /** @type {Map<number, string>} */
  const largeAnswers = new Map();
  world.__vantorelHold = (id, text) => { largeAnswers.set(id, String(text)); return true; };
})
