// The program's bridge scripts themselves (src/platform/scripts/bridge_page.js and
// bridge_relay.js), run together in a stand-in window with native played here:
// small calls, framed large calls in parts with the relay's token, large answers
// through a held value, refusals, and events held per lane.
import { describe, expect, it } from "vitest";
import { PROGRAM_LIMITS, PageWindow, runBridgeScript } from "./bridgeWorld";
import type { VantorelBridge } from "../../src/api/bridge";

interface Posted {
  url: string;
  token: string | null;
  body: Uint8Array;
}

/** The page and the relay in one window; native answers every call with `answer`. */
function bridgeWorld(answer: (call: { cmd: string; args: any }) => unknown = () => "done", limits = PROGRAM_LIMITS) {
  const world = new PageWindow();
  const calls: { cmd: string; args: any }[] = [];
  const posted: Posted[] = [];
  world.webkit = {
    messageHandlers: {
      vantorel: {
        postMessage: async (text: string) => {
          const call = JSON.parse(text);
          if (call.cmd === "__bridge_token") return JSON.stringify({ ok: true, value: "the-token" });
          calls.push(call);
          const value = answer(call);
          return typeof value === "number" ? value : JSON.stringify({ ok: true, value });
        },
      },
    },
  };
  world.fetch = async (url: string, init: { body: Uint8Array; headers: Record<string, string> }) => {
    posted.push({ url, token: init.headers[limits.tokenHeader] ?? null, body: new Uint8Array(init.body) });
    const at = Number(new URL(url).searchParams.get("at"));
    const total = Number(new URL(url).searchParams.get("total"));
    const done = at + init.body.byteLength === total;
    return { status: done ? 200 : 202, text: async () => JSON.stringify({ ok: true, value: "framed" }) };
  };
  // Everything either script posts to the window, where the page's own script and its frames' messages are.
  const messages: unknown[] = [];
  const post = world.postMessage.bind(world);
  world.postMessage = (data, origin, transfer) => {
    messages.push(data);
    post(data, origin, transfer);
  };
  runBridgeScript("bridge_relay", world, limits);
  runBridgeScript("bridge_page", world, limits);
  const bridge = world.__VANTOREL__ as VantorelBridge;
  return { world, bridge, calls, posted, messages };
}

/** A message as a frame of the page posts it to the page's window: not from the window itself. */
function fromFrame(world: PageWindow, data: unknown, ports: MessagePort[] = []) {
  world.dispatchEvent(Object.assign(new Event("message"), { data, source: {}, ports }));
}

describe("the bridge's page script and relay", () => {
  it("send a small call as a message and answer it with native's envelope", async () => {
    const w = bridgeWorld(({ args }) => ({ echoed: args.path }));
    await expect(w.bridge.invoke("read_file", { path: "/p/a.txt" })).resolves.toEqual({ echoed: "/p/a.txt" });
    expect(w.calls).toEqual([{ cmd: "read_file", args: { path: "/p/a.txt" } }]);
    expect(w.posted).toEqual([]);
  });

  it("send a call with a long text framed, in parts, with the relay's token", async () => {
    const limits = { ...PROGRAM_LIMITS, callPartBytes: 50_000 };
    const w = bridgeWorld(undefined, limits);
    const content = "é".repeat(PROGRAM_LIMITS.largeCallTextChars);
    await expect(w.bridge.invoke("write_file", { path: "/p/a.txt", content })).resolves.toBe("framed");
    expect(w.calls).toEqual([]);
    expect(w.posted.length).toBeGreaterThan(1);
    expect(new Set(w.posted.map((p) => p.token))).toEqual(new Set(["the-token"]));
    const body = new Uint8Array(w.posted.reduce((n, p) => n + p.body.length, 0));
    let at = 0;
    for (const p of w.posted) {
      expect(p.url).toContain(`at=${at}&total=${body.length}`);
      body.set(p.body, at);
      at += p.body.length;
    }
    const text = new TextDecoder().decode(body);
    const newline = text.indexOf("\n");
    expect(JSON.parse(text.slice(0, newline))).toEqual({
      cmd: "write_file",
      args: { path: "/p/a.txt" },
      raw: [["content", content.length * 2]],
    });
    expect(text.slice(newline + 1)).toBe(content);
    // The token goes only into the requests: nothing the page's world can read carries it.
    expect(JSON.stringify(w.messages)).not.toContain("the-token");
    expect(Object.values(w.world).map((v) => String(v))).not.toContain("the-token");
  });

  it("take nothing from a frame of the page: no call, no answer, no channel for large calls", async () => {
    const w = bridgeWorld();
    const answered = w.bridge.invoke("read_file", { path: "/p/a.txt" });
    fromFrame(w.world, { __vantorelBridge: "page", kind: "call", id: 99, cmd: "delete_project", args: { id: "a" } });
    fromFrame(w.world, { __vantorelBridge: "page", kind: "lane-ready", lane: "s1" });
    // A reply for the page's own call, made up by the frame before native's comes.
    fromFrame(w.world, { __vantorelBridge: "native", kind: "reply", id: 1, ok: true, value: "forged" });
    const channel = new MessageChannel();
    fromFrame(w.world, { __vantorelBridge: "page", kind: "parts-channel" }, [channel.port2]);
    channel.port1.postMessage({ __vantorelBridge: "page", kind: "call", id: 5, head: new ArrayBuffer(8) });
    await expect(answered).resolves.toBe("done");
    expect(w.calls).toEqual([{ cmd: "read_file", args: { path: "/p/a.txt" } }]);
    expect(w.posted).toEqual([]);
    channel.port1.close();
  });

  it("refuse a call larger than the program takes before anything is sent", async () => {
    const limits = { ...PROGRAM_LIMITS, largeCallTextChars: 10, maxCallBytes: 100 };
    const w = bridgeWorld(undefined, limits);
    await expect(w.bridge.invoke("write_file", { content: "x".repeat(101) })).rejects.toBe(limits.callTooLargeText);
    await expect(w.bridge.invoke("write_file", { content: "é".repeat(60) })).rejects.toBe(limits.callTooLargeText);
    expect(w.posted).toEqual([]);
  });

  it("take a large answer from the value native held for it", async () => {
    const w = bridgeWorld(() => {
      const hold = w.world.__vantorelHold as (id: number, text: string) => boolean;
      hold(7, JSON.stringify({ ok: true, value: "a large tree" }));
      return 7;
    });
    await expect(w.bridge.invoke("read_tree", {})).resolves.toBe("a large tree");
  });

  it("hold only the lane whose listener has not kept up, and release it once it has", async () => {
    const w = bridgeWorld();
    const ready: string[] = [];
    const handler = w.world.webkit as any;
    const post = handler.messageHandlers.vantorel.postMessage;
    handler.messageHandlers.vantorel.postMessage = async (text: string) => {
      const call = JSON.parse(text);
      if (call.cmd === "__bridge_lane_ready") ready.push(call.args.lane);
      return post(text);
    };
    let finish = () => {};
    await w.bridge.listen("slow", () => new Promise<void>((resolve) => (finish = resolve)));
    await w.bridge.listen("quick", () => undefined);
    const deliver = w.world.__vantorelDeliver as (batch: string) => Promise<string>;
    const held = await deliver(JSON.stringify([
      { event: "slow", payload: 1, lane: "s1" },
      { event: "quick", payload: 2, lane: "s2" },
    ]));
    expect(JSON.parse(held)).toEqual(["s1"]);
    expect(ready).toEqual([]);
    finish();
    await expect.poll(() => ready).toEqual(["s1"]);
  });
});
