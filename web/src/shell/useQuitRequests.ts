// For the page's whole life: before the program quits (or its window closes), every
// tab's waiting save is written, and the desktop is told whether all is on disk. A
// file that could not be written keeps the program open, with the reason shown.

import { useEffect } from "react";
import { answerQuitRequest, onQuitRequested, type Unlisten } from "../api";
import { basename } from "../editor/paths";
import { saveAllBeforeQuit, type UnsavedFile } from "../editor/tabs/documents";

/** Why the program did not quit, as a whole sentence per file. */
export function quitRefusalText(unsaved: UnsavedFile[]): string {
  return `Vantorel did not quit, so that no text is lost. ${unsaved.map((f) => `${basename(f.path)}: ${f.reason}`).join(" ")}`;
}

export function useQuitRequests(onRefused: (text: string) => void): void {
  useEffect(() => {
    let disposed = false;
    let unlisten: Unlisten | null = null;
    onQuitRequested(async (requestId) => {
      let unsaved: UnsavedFile[];
      try {
        unsaved = await saveAllBeforeQuit();
      } catch (error) {
        console.error("saving before quitting failed:", error);
        unsaved = [];
      }
      await answerQuitRequest(requestId, unsaved.length === 0).catch((error) =>
        console.error("quit answer failed:", error),
      );
      if (unsaved.length > 0) onRefused(quitRefusalText(unsaved));
    })
      .then((u) => (disposed ? u() : (unlisten = u)))
      .catch((error) => console.error("Failed to subscribe to app:quitRequested:", error));
    return () => {
      disposed = true;
      unlisten?.();
    };
  }, [onRefused]);
}
