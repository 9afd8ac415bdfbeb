// For the page's whole life: before the program quits (or its window closes), every
// tab's waiting save is written, and the desktop is told whether all is on disk;
// meanwhile it is told, again and again, that the saves are still under way, so a
// large file's save is waited for. A file that could not be written keeps the
// program open, with the reason shown and a way on: show the file, or quit anyway
// once told what would be lost.

import { useEffect } from "react";
import { answerQuitRequest, noteQuitProgress, onQuitRequested, quitAnyway, type Unlisten } from "../api";
import { basename } from "../editor/paths";
import { saveAllBeforeQuit, showUnsavedFile, type UnsavedFile } from "../editor/tabs/documents";
import { confirmAction } from "../ui/nativeMenu";

/** How often the desktop hears that the saves go on; well within its wait for a silent page. */
export const QUIT_PROGRESS_MS = 1000;

/** Why the program did not quit, as a whole sentence per file. */
export function quitRefusalText(unsaved: UnsavedFile[]): string {
  return `Vantorel did not quit, so that no text is lost. ${unsaved.map((f) => `${basename(f.path)}: ${f.reason}`).join(" ")}`;
}

/** The question after a refusal: what quitting anyway would lose, and the way back to the file. */
async function askAfterRefusal(unsaved: UnsavedFile[], text: string): Promise<void> {
  const names = unsaved.map((f) => basename(f.path)).join(", ");
  const quit = await confirmAction(`${text}\n\nQuitting anyway loses the unsaved text of ${names}.`, {
    title: "Vantorel did not quit",
    okLabel: "Quit Anyway",
    cancelLabel: `Show ${basename(unsaved[0].path)}`,
    danger: true,
  });
  if (quit) await quitAnyway();
  else showUnsavedFile(unsaved[0].path);
}

export function useQuitRequests(onRefused: (text: string) => void): void {
  useEffect(() => {
    let disposed = false;
    let unlisten: Unlisten | null = null;
    onQuitRequested(async (requestId) => {
      const progress = () => void noteQuitProgress(requestId).catch(() => {});
      progress();
      const timer = setInterval(progress, QUIT_PROGRESS_MS);
      let unsaved: UnsavedFile[];
      try {
        unsaved = await saveAllBeforeQuit();
      } catch (error) {
        console.error("saving before quitting failed:", error);
        unsaved = [];
      } finally {
        clearInterval(timer);
      }
      await answerQuitRequest(requestId, unsaved.length === 0).catch((error) =>
        console.error("quit answer failed:", error),
      );
      if (unsaved.length === 0) return;
      const text = quitRefusalText(unsaved);
      onRefused(text);
      await askAfterRefusal(unsaved, text).catch((error) => console.error("quit question failed:", error));
    })
      .then((u) => (disposed ? u() : (unlisten = u)))
      .catch((error) => console.error("Failed to subscribe to app:quitRequested:", error));
    return () => {
      disposed = true;
      unlisten?.();
    };
  }, [onRefused]);
}
