// The X convention every Linux terminal keeps: text selected in a terminal
// becomes the PRIMARY selection, and a middle click pastes the PRIMARY selection.
import * as api from "../api";

/**
 * Offers each new selection as PRIMARY. A selection grows with every move of the
 * pointer while it is dragged: one write is under way at a time, and the text
 * offered meanwhile goes with the next one (only the newest).
 */
export class PrimarySelectionWriter {
  private inFlight = false;
  private next: string | null = null;
  private last: string | null = null;

  constructor(private readonly write: (text: string) => Promise<unknown> = api.primaryWriteText) {}

  offer(text: string): void {
    if (!text) return;
    if (this.inFlight) {
      this.next = text;
      return;
    }
    if (text === this.last) return;
    this.inFlight = true;
    this.last = text;
    this.write(text)
      .catch((error) => console.warn("primary selection write failed:", error))
      .finally(() => {
        this.inFlight = false;
        const next = this.next;
        this.next = null;
        if (next !== null) this.offer(next);
      });
  }
}

/** The page's one writer: every terminal's selection is the same PRIMARY. */
export const primarySelection = new PrimarySelectionWriter();

/** The middle button in a mouse event's `button`. */
export const MIDDLE_BUTTON = 1;

/** Pastes the PRIMARY selection with `paste` (the emulator's own paste, so
 *  bracketed paste applies); nothing when it is empty or cannot be read. */
export async function pastePrimary(paste: (text: string) => void, read: () => Promise<string> = api.primaryReadText): Promise<void> {
  try {
    const text = await read();
    if (text) paste(text);
  } catch (error) {
    console.warn("primary selection read failed:", error);
  }
}
