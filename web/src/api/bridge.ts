// The one place that touches the desktop layer's bridge object. Everything else in the
// page calls the typed functions of this folder. The object itself comes from the
// program's page script (src/platform/scripts/bridge_page.js); how a call and an event
// travel, the bridge's four routes and their size limits, is described at the top
// of src/platform/bridge.cpp.

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

export interface VantorelBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** A handler that answers a promise holds further events until it settles. */
  listen(event: string, handler: (event: BridgeEvent) => void | Promise<void>): Promise<Unlisten>;
}

declare global {
  interface Window {
    __VANTOREL__?: VantorelBridge;
  }
}

export const BRIDGE_MISSING_TEXT = "The desktop bridge is not available.";

function bridge(): VantorelBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__VANTOREL__;
}

/** Drops keys whose value is undefined, so the core sees those arguments as absent. */
function withoutUndefined(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(BRIDGE_MISSING_TEXT);
  return b.invoke(cmd, withoutUndefined(args)) as Promise<T>;
}

export function listen<T>(event: string, handler: (event: BridgeEvent<T>) => void | Promise<void>): Promise<Unlisten> {
  const b = bridge();
  if (!b) return Promise.reject(BRIDGE_MISSING_TEXT);
  return b.listen(event, handler as (event: BridgeEvent) => void | Promise<void>);
}
