// Subscriptions to the core's events. Each returns the promise of its unsubscribe function.

import { listen, type BridgeEvent, type Unlisten } from "./bridge";
import type { BufferedPtyData, DownloadProgress, FsChangePayload, PtyExitPayload, VsCodeWebExitPayload } from "./types";

export const onDownloadProgress = (handler: (progress: DownloadProgress) => void): Promise<Unlisten> =>
  listen<DownloadProgress>("update:download-progress", (e) => handler(e.payload));

export const onCheckForUpdatesMenu = (handler: (event: BridgeEvent<null>) => void): Promise<Unlisten> =>
  listen<null>("menu:checkForUpdates", handler);

/** The handler may answer a promise while it cannot take more output; the desktop
 *  then holds further events until it settles (flow control). */
export const onPtyData = (
  sessionId: string,
  handler: (data: string, seq: number) => void | Promise<void>,
): Promise<Unlisten> =>
  listen<BufferedPtyData>(`pty:data:${sessionId}`, (e) => handler(e.payload.data, e.payload.seq));

export const onPtyExit = (sessionId: string, handler: (code: number) => void): Promise<Unlisten> =>
  listen<PtyExitPayload>(`pty:exit:${sessionId}`, (e) => handler(e.payload.code));

/** The desktop is about to quit or close the window: the page writes what it holds and answers. */
export const onQuitRequested = (handler: (requestId: number) => void): Promise<Unlisten> =>
  listen<{ requestId: number }>("app:quitRequested", (e) => handler(e.payload.requestId));

export const onFsChange = (projectId: string, handler: (change: FsChangePayload) => void): Promise<Unlisten> =>
  listen<FsChangePayload>(`fs:change:${projectId}`, (e) => handler(e.payload));

export const onVsCodeWebExit = (handler: (exit: VsCodeWebExitPayload) => void): Promise<Unlisten> =>
  listen<VsCodeWebExitPayload>("vscode-web:exit", (e) => handler(e.payload));

/** A child webview's first page has finished loading. */
export const onChildWebviewLoaded = (handler: (label: string) => void): Promise<Unlisten> =>
  listen<{ label: string }>("webview:page-loaded", (e) => handler(e.payload.label));

/** Menu-bar events, subscribed by their name (all carry a null payload). */
export type MenuEventName =
  | "menu:cut"
  | "menu:copy"
  | "menu:paste"
  | "menu:selectAll"
  | "menu:undo"
  | "menu:redo"
  | "menu:newFile"
  | "menu:newFolder"
  | "menu:closeTab"
  | "menu:checkForUpdates";

export const onMenuEvent = (name: MenuEventName, handler: (event: BridgeEvent<null>) => void): Promise<Unlisten> =>
  listen<null>(name, handler);
