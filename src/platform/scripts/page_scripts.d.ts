// What the scripts the desktop layer injects into its views define there.

/** A view's count of the input it was given (input_count.js). */
export interface InputSeen {
  keys: number;
  buttons: number;
  framed: boolean;
  /** The page has the keyboard (document.hasFocus()) when it answers. */
  focused: boolean;
  /** The label of the child view the keyboard goes to next, or "". */
  awaits: string;
}

/** The limits the program hands the bridge's page script (bridge_page.js). */
export interface BridgePageLimits {
  /** A text argument this long goes in a large call. */
  largeCallTextChars: number;
  /** The largest call the program takes, and the refusal of a larger one. */
  maxCallBytes: number;
  callTooLargeText: string;
}

/** The limits the program hands the bridge's relay (bridge_relay.js). */
export interface BridgeRelayLimits {
  maxCallBytes: number;
  callTooLargeText: string;
  /** The largest part of a large call in one request. */
  callPartBytes: number;
  /** The path large calls are posted to, and the header that carries the relay's token. */
  callPath: string;
  tokenHeader: string;
}

/** The relay's world: the one that reaches the program's message handler. */
export type RelayWindow = Window & {
  webkit: { messageHandlers: { vantorel: { postMessage(text: string): Promise<unknown> } } };
};

declare global {
  interface Window {
    __vantorelInputSeen?: () => Promise<InputSeen>;
    /** The page's world: takes a batch of events (JSON text), answers the lanes it holds (bridge_page.js). */
    __vantorelDeliver?: (batch: unknown) => string | Promise<string>;
    /** The relay's world: keeps a large answer's text until the reply that names it (bridge_relay.js). */
    __vantorelHold?: (id: number, text: unknown) => boolean;
  }
}
