export * from "./commands";
export * from "./events";
export * from "./plugins";
export * from "./types";
export { errorText } from "./errors";
export type { BridgeEvent, Unlisten, VantorelBridge } from "./bridge";
