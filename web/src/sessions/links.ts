// Links found in terminal output are untrusted: only http and https links are
// opened, and only in the system's browser through the desktop layer.
import { openExternal } from "../api";

export function isOpenableLink(uri: string): boolean {
  try {
    const url = new URL(uri);
    return url.protocol === "http:" || url.protocol === "https:";
  } catch {
    return false;
  }
}

export function openTerminalLink(uri: string): void {
  if (!isOpenableLink(uri)) {
    console.warn("terminal link refused:", uri);
    return;
  }
  openExternal(new URL(uri).href).catch((error) => console.error("open link failed:", error));
}
