// A stand-in for the desktop side of the bridge in unit tests, under the program's
// own page script: calls go out of that script as they do in the program (small
// ones as window messages, large ones framed, in pieces over their channel), are
// recorded here and answered from per-command handlers as native answers them (a
// JSON envelope; a thrown error's text); events reach the page's listeners through
// the script's own delivery of a batch. A small call is taken as the page posts
// it, as if native had it at once: a test sees it called, and its handler run,
// as soon as the page has made the call.

import type { BridgeEvent } from "../src/api/bridge";
import type { Project } from "../src/api";
import { BRIDGE_TAG, PageWindow, runBridgeScript, type PageMessage } from "./pageScripts/bridgeWorld";

export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  answers: Map<string, (args: Record<string, unknown>) => unknown>;
  emit: (event: string, payload: unknown) => void;
  namesCalled: () => string[];
  listenerCount: (event: string) => number;
}

/** The call a large call's head and pieces make: its texts put back under their keys. */
function readFramed(head: ArrayBuffer, pieces: ArrayBuffer[]): { cmd: string; args: Record<string, unknown> } {
  const decoder = new TextDecoder();
  const text = decoder.decode(head);
  const call = JSON.parse(text.slice(0, text.indexOf("\n"))) as {
    cmd: string;
    args: Record<string, unknown>;
    raw: [string, number][];
  };
  const body = new Uint8Array(pieces.reduce((n, p) => n + p.byteLength, 0));
  let at = 0;
  for (const p of pieces) {
    body.set(new Uint8Array(p), at);
    at += p.byteLength;
  }
  let from = 0;
  for (const [key, length] of call.raw) {
    call.args[key] = decoder.decode(body.subarray(from, from + length));
    from += length;
  }
  return { cmd: call.cmd, args: call.args };
}

export function installFakeBridge(): FakeBridge {
  const page = new PageWindow();
  const counts = new Map<string, number>();
  const fake: FakeBridge = {
    calls: [],
    answers: new Map(),
    emit: (event, payload) => {
      const deliver = page.__vantorelDeliver as (batch: string) => unknown;
      deliver(JSON.stringify([{ event, payload, lane: "" }]));
    },
    namesCalled: () => fake.calls.map((c) => c.cmd),
    listenerCount: (event) => counts.get(event) ?? 0,
  };
  const reply = (id: unknown, ok: boolean, value: unknown) => {
    const envelope = JSON.stringify(ok ? { ok, value: value === undefined ? null : value } : { ok, error: value });
    page.postMessage({ [BRIDGE_TAG]: "native", kind: "reply", id, envelope }, "*");
  };
  const answer = (id: unknown, cmd: string, args: Record<string, unknown>) => {
    fake.calls.push({ cmd, args });
    const handler = fake.answers.get(cmd);
    // The handler runs as the call is taken; what it throws fails the call.
    new Promise((resolve) => resolve(handler ? handler(args) : null)).then(
        (value) => reply(id, true, value),
        (err) => reply(id, false, typeof err === "string" ? err : String(err?.message ?? err)),
      );
  };
  const post = page.postMessage.bind(page);
  page.postMessage = (data, origin, transfer) => {
    post(data, origin, transfer);
    const m = data as Record<string, unknown> | null;
    if (m?.[BRIDGE_TAG] !== "page" || m.kind !== "call") return;
    // What native is given: the call's JSON text, as the relay writes it.
    let args: Record<string, unknown>;
    try {
      args = JSON.parse(JSON.stringify(m.args ?? {}));
    } catch (err) {
      page.postMessage({ [BRIDGE_TAG]: "native", kind: "reply", id: m.id, ok: false, error: String(err) }, "*");
      return;
    }
    answer(m.id, String(m.cmd), args);
  };
  page.addEventListener("message", (e) => {
    const m = (e as unknown as PageMessage).data;
    if (!m || m[BRIDGE_TAG] !== "page") return;
    if (m.kind === "parts-channel") {
      const held = new Map<unknown, ArrayBuffer[]>();
      const port = (e as unknown as PageMessage).ports[0];
      port.onmessage = (p: MessageEvent) => {
        const part = p.data;
        if (part.kind === "piece") held.set(part.id, [...(held.get(part.id) ?? []), part.piece]);
        else if (part.kind === "call") {
          const { cmd, args } = readFramed(part.head, held.get(part.id) ?? []);
          held.delete(part.id);
          answer(part.id, cmd, args);
        } else held.delete(part.id);
      };
    }
  });
  runBridgeScript("bridge_page", page);
  const real = page.__VANTOREL__ as NonNullable<Window["__VANTOREL__"]>;
  window.__VANTOREL__ = {
    invoke: real.invoke,
    listen: async (event, handler) => {
      const unlisten = await real.listen(event, handler as (e: BridgeEvent) => void);
      counts.set(event, (counts.get(event) ?? 0) + 1);
      let listening = true;
      return () => {
        if (listening) counts.set(event, (counts.get(event) ?? 1) - 1);
        listening = false;
        unlisten();
      };
    },
  };
  return fake;
}

export function project(id = "p1", fields: Partial<Project> = {}): Project {
  return {
    id,
    name: `Project ${id}`,
    path: `/work/${id}`,
    color: "#4c8cf5",
    badge: id.toUpperCase(),
    sortOrder: null,
    editorEngine: "builtin",
    lastOpened: null,
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
    ...fields,
  };
}
