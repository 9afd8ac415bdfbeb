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

declare global {
  interface Window {
    __vantorelInputSeen?: () => Promise<InputSeen>;
  }
}
