// The program's own bridge scripts (src/platform/scripts/bridge_page.js and
// bridge_relay.js), run in a stand-in for the page's window: messages posted to it
// reach its listeners once the script that posted them has run, with the window as
// their source and their data cloned (buffers and ports handed over), as the engine
// delivers them. They wait on no timer, as the engine's do not: a test's own clock
// holds up the page's timers only.

import type { BridgePageLimits, BridgeRelayLimits } from "../../../src/platform/scripts/page_scripts";
import { pageScriptFunction } from "./load";

export const BRIDGE_TAG = "__vantorelBridge";

export type Limits = BridgePageLimits & BridgeRelayLimits;

/** The limits the program hands the scripts (lib/bridge_calls.h), as they are. */
export const PROGRAM_LIMITS: Limits = {
  largeCallTextChars: 65_536,
  maxCallBytes: 128 * 1024 * 1024 + 65_536,
  callTooLargeText:
    "The call is too large: it may carry at most 128 MB of text, the size of the largest file the editor opens.",
  callPartBytes: 4 << 20,
  callPath: "/__bridge/call",
  tokenHeader: "X-Vantorel-Bridge",
};

/** A message as a listener of the stand-in window gets it. */
export interface PageMessage {
  data: any;
  source: unknown;
  ports: MessagePort[];
  stopImmediatePropagation(): void;
}

/** A window of its own for the scripts: the top frame, with its own listeners. */
export class PageWindow extends EventTarget {
  readonly top = this;
  [key: string]: unknown;

  postMessage(data: unknown, _origin: string, transfer: Transferable[] = []): void {
    // The ports may be the runtime's own, not the test window's kind.
    const ports = transfer.filter((t) => !(t instanceof ArrayBuffer)) as MessagePort[];
    const buffers = transfer.filter((t) => t instanceof ArrayBuffer);
    const copy = structuredClone(data, { transfer: buffers });
    queueMicrotask(() => {
      const event = Object.assign(new Event("message"), { data: copy, source: this, ports });
      this.dispatchEvent(event);
    });
  }
}

/** Runs one of the scripts in `world` as the program injects it: called with the window and its limits. */
export function runBridgeScript(name: "bridge_page" | "bridge_relay", world: object, limits: Limits = PROGRAM_LIMITS) {
  pageScriptFunction<[object, Limits]>(name)(world, limits);
}
