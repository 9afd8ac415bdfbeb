// The documents behind the open tabs: each tab's text buffer and file facts, reading,
// autosave through the checked write, conflicts with changes made on disk, closing with a
// prompt for unsaved text, and following the explorer's renames and deletions.
//
// Nothing typed is lost: every change counts as one edit of its tab, and a save marks
// the tab clean only when no edit came after the save started. Saves of one tab run one
// after the other, so a second save never sends a modification time the first one made
// stale.

import { create } from "zustand";
import { errorText, readFileMeta, writeFileChecked, type FileReadResult, type FsChangePayload } from "../../api";
import { confirmAction } from "../../ui/nativeMenu";
import { basename, isSameOrUnder, normalizeSlashes, rebasePath } from "../paths";
import { disposeFileModel } from "../code";
import { tabId as formTabId, useTabsStore } from "./tabsStore";

/** Pause after the last keystroke before a tab is saved. */
export const AUTOSAVE_DELAY_MS = 1500;
/** Quiet time per path before an outside change is taken in. */
export const EXTERNAL_CHANGE_DELAY_MS = 120;

export interface DocumentMeta {
  mtimeMs: number;
  lineEnding: "lf" | "crlf";
  isBinary: boolean;
  tooLarge: boolean;
  size: number;
  conflict?: boolean;
  deleted?: boolean;
}

export interface DocumentEntry {
  meta?: DocumentMeta;
  /** Present once the file's text has been read; never for binary or too-large files. */
  hasBuffer: boolean;
  /** The last failed save's error text, cleared by the next successful one. */
  saveError?: string;
  /** Why "Open anyway" did not open the too-large file (the core's text), cleared by the next read. */
  openError?: string;
}

interface DocumentStore {
  docs: Record<string, DocumentEntry>;
}

export const useDocumentStore = create<DocumentStore>()(() => ({ docs: {} }));

/** The shown code editor, which takes outside text in place (cursor and scroll kept). */
export interface ShownEditor {
  applyExternalContent(text: string): void;
}

const EMPTY_DOC: DocumentEntry = { hasBuffer: false };
const buffers = new Map<string, string>();
const edits = new Map<string, number>();
const autosaveTimers = new Map<string, ReturnType<typeof setTimeout>>();
const savesInFlight = new Map<string, Promise<void>>();
const ownSaveTimes = new Set<number>();
const externalTimers = new Map<string, { timer: ReturnType<typeof setTimeout>; kind: FsChangePayload["kind"] }>();
let shownEditor: { tabId: string; editor: ShownEditor } | null = null;

const tabById = (id: string) => useTabsStore.getState().openTabs.find((t) => t.id === id) ?? null;
const entry = (id: string): DocumentEntry | undefined => useDocumentStore.getState().docs[id];

function patchDoc(id: string, patch: Partial<DocumentEntry>): void {
  useDocumentStore.setState((s) => ({
    docs: { ...s.docs, [id]: { ...(s.docs[id] ?? EMPTY_DOC), ...patch } },
  }));
}

function patchMeta(id: string, patch: Partial<DocumentMeta>): void {
  const meta = entry(id)?.meta;
  if (meta) patchDoc(id, { meta: { ...meta, ...patch } });
}

function metaFrom(answer: FileReadResult): DocumentMeta {
  return {
    mtimeMs: answer.mtimeMs,
    lineEnding: answer.lineEnding === "crlf" ? "crlf" : "lf",
    isBinary: answer.isBinary,
    tooLarge: answer.tooLarge,
    size: answer.size,
  };
}

export const bufferOf = (id: string): string | undefined => buffers.get(id);
export const editCount = (id: string): number => edits.get(id) ?? 0;
export const hasOwnSaveTime = (mtimeMs: number): boolean => ownSaveTimes.has(Math.round(mtimeMs));

/** Registers the editor that shows a tab; the answer unregisters it. */
export function setShownEditor(id: string, editor: ShownEditor): () => void {
  const mine = { tabId: id, editor };
  shownEditor = mine;
  return () => {
    if (shownEditor === mine) shownEditor = null;
  };
}

/** Replaces a tab's buffer with text from disk and lets the editor showing it follow. */
function loadBuffer(id: string, path: string, text: string): void {
  buffers.set(id, text);
  if (shownEditor?.tabId === id) shownEditor.editor.applyExternalContent(text);
  else disposeFileModel(path);
  patchDoc(id, { hasBuffer: true });
}

function setClean(id: string): void {
  useTabsStore.getState().markDirty(id, false);
}

/** Drops everything held for a tab: buffer, facts, timer and the editor's text model. */
function discardDocument(id: string, path: string): void {
  clearTimeout(autosaveTimers.get(id));
  autosaveTimers.delete(id);
  buffers.delete(id);
  edits.delete(id);
  disposeFileModel(path);
  useDocumentStore.setState((s) => {
    const docs = { ...s.docs };
    delete docs[id];
    return { docs };
  });
}

/**
 * Reads a tab's file; a failed read closes the tab without asking, except that a file
 * too large even for "Open anyway" keeps its tab and notice, with the reason beside it.
 */
export async function readTab(id: string, force = false): Promise<void> {
  const tab = tabById(id);
  if (!tab) return;
  let answer: FileReadResult;
  try {
    answer = await readFileMeta(tab.filePath, force);
  } catch (error) {
    console.error("read failed:", error);
    if (!tabById(id)) return;
    if (force && entry(id)?.meta?.tooLarge) {
      patchDoc(id, { openError: errorText(error) });
      return;
    }
    discardDocument(id, tab.filePath);
    useTabsStore.getState().closeTab(id);
    return;
  }
  if (!tabById(id)) return;
  patchDoc(id, { meta: metaFrom(answer), openError: undefined });
  if (!answer.isBinary && !answer.tooLarge) loadBuffer(id, tab.filePath, answer.content);
}

/** Opens a file of the project in a tab, reading it unless its facts are held already. */
export function openPath(projectId: string | null, path: string): void {
  if (!projectId) return;
  const tab = useTabsStore.getState().openFile(projectId, path);
  if (!entry(tab.id)?.meta) void readTab(tab.id);
}

/** A change typed in the tab's editor: the new buffer, a dirty mark and a fresh autosave timer. */
export function changeBuffer(id: string, text: string): void {
  if (!tabById(id)) return;
  buffers.set(id, text);
  edits.set(id, editCount(id) + 1);
  useTabsStore.getState().markDirty(id, true);
  clearTimeout(autosaveTimers.get(id));
  autosaveTimers.set(
    id,
    setTimeout(() => {
      autosaveTimers.delete(id);
      void saveTab(id);
    }, AUTOSAVE_DELAY_MS),
  );
}

/** Saves a tab now; waits for a save of the same tab that is already on its way. */
export function saveTab(id: string, force = false): Promise<void> {
  const before = savesInFlight.get(id) ?? Promise.resolve();
  const run = before.then(() => writeTab(id, force));
  const settled = run.finally(() => {
    if (savesInFlight.get(id) === settled) savesInFlight.delete(id);
  });
  savesInFlight.set(id, settled);
  return settled;
}

async function writeTab(id: string, force: boolean): Promise<void> {
  const tab = tabById(id);
  const meta = entry(id)?.meta;
  const text = buffers.get(id);
  if (!tab || text === undefined || meta?.isBinary || meta?.tooLarge) return;
  clearTimeout(autosaveTimers.get(id));
  autosaveTimers.delete(id);
  const startedAt = editCount(id);
  const expected = force || !meta || meta.deleted ? null : meta.mtimeMs;
  try {
    const answer = await writeFileChecked(tab.filePath, text, expected, force);
    if (answer.conflict) {
      patchMeta(id, { conflict: true });
      return;
    }
    ownSaveTimes.add(Math.round(answer.mtimeMs));
    if (!entry(id)) return;
    patchMeta(id, { mtimeMs: answer.mtimeMs, conflict: false, deleted: false });
    patchDoc(id, { saveError: undefined });
    if (editCount(id) === startedAt) setClean(id);
  } catch (error) {
    console.error("save failed:", error);
    if (entry(id)) patchDoc(id, { saveError: errorText(error) });
  }
}

/** Reloads a tab from disk, dropping its unsaved text. */
export async function revertTab(id: string): Promise<void> {
  const tab = tabById(id);
  if (!tab) return;
  try {
    const answer = await readFileMeta(tab.filePath, false);
    if (!tabById(id)) return;
    edits.set(id, editCount(id) + 1);
    clearTimeout(autosaveTimers.get(id));
    autosaveTimers.delete(id);
    patchDoc(id, { meta: metaFrom(answer), saveError: undefined });
    if (!answer.isBinary && !answer.tooLarge) loadBuffer(id, tab.filePath, answer.content);
    setClean(id);
  } catch (error) {
    console.error("revert failed:", error);
    patchMeta(id, { deleted: true });
  }
}

/** Closes a tab; unless forced, unsaved text is saved first or the user is asked. */
export async function closeTabAsking(id: string, force = false): Promise<boolean> {
  const tab = tabById(id);
  if (!tab) return true;
  if (!force && tab.isDirty && !entry(id)?.meta?.deleted) {
    const discard = await confirmAction(`Do you want to save the changes you made to ${basename(tab.filePath)}?`, {
      title: "Unsaved changes",
      okLabel: "Don't Save",
      cancelLabel: "Cancel",
      danger: true,
    });
    if (!discard) return false;
  }
  if (!tabById(id)) return true;
  discardDocument(id, tab.filePath);
  useTabsStore.getState().closeTab(id);
  return true;
}

/** Closes the project's tabs in list order; the first declined prompt stops the rest. */
export async function closeAllTabs(projectId: string): Promise<void> {
  const ids = useTabsStore
    .getState()
    .openTabs.filter((t) => t.projectId === projectId)
    .map((t) => t.id);
  for (const id of ids) {
    if (!(await closeTabAsking(id))) return;
  }
}

/** Saves at once every tab (of one project, or of all) whose autosave is still waiting. */
export async function flushAutosaves(projectId?: string): Promise<void> {
  const waiting = [...autosaveTimers.keys()].filter((id) => projectId === undefined || tabById(id)?.projectId === projectId);
  await Promise.all(waiting.map((id) => saveTab(id)));
  await Promise.all(
    useTabsStore
      .getState()
      .openTabs.filter((t) => projectId === undefined || t.projectId === projectId)
      .map((t) => savesInFlight.get(t.id)),
  );
}

/** Whether a tab holds text that is not on disk yet (typed, or a save still on its way). */
export function hasUnsavedText(projectId: string): boolean {
  return useTabsStore.getState().openTabs.some((t) => t.projectId === projectId && t.isDirty);
}

/** The explorer renamed or moved a path: its tabs keep their text under the new paths. */
export function followRename(oldPath: string, newPath: string): void {
  for (const tab of useTabsStore.getState().openTabs) {
    const moved = isSameOrUnder(tab.filePath, oldPath) ? rebasePath(tab.filePath, oldPath, newPath) : null;
    if (moved === null) continue;
    const newId = formTabId(tab.projectId, moved);
    const doc = entry(tab.id);
    const text = buffers.get(tab.id);
    const timer = autosaveTimers.get(tab.id);
    clearTimeout(timer);
    autosaveTimers.delete(tab.id);
    buffers.delete(tab.id);
    disposeFileModel(tab.filePath);
    useDocumentStore.setState((s) => {
      const docs = { ...s.docs };
      delete docs[tab.id];
      if (doc) docs[newId] = doc;
      return { docs };
    });
    if (text !== undefined) buffers.set(newId, text);
    edits.set(newId, editCount(tab.id));
    edits.delete(tab.id);
    if (timer !== undefined) {
      autosaveTimers.set(
        newId,
        setTimeout(() => {
          autosaveTimers.delete(newId);
          void saveTab(newId);
        }, AUTOSAVE_DELAY_MS),
      );
    }
  }
  useTabsStore.getState().renameTabPath(oldPath, newPath);
}

/** The explorer deleted a path: its tabs close without asking. */
export function followDelete(path: string): void {
  for (const tab of useTabsStore.getState().openTabs) {
    if (isSameOrUnder(tab.filePath, path)) discardDocument(tab.id, tab.filePath);
  }
  useTabsStore.getState().closeTabsUnderPath(path);
}

/** One change event of the active project; a burst per path is taken in once. */
export function noteExternalChange(projectId: string, change: FsChangePayload): void {
  const key = normalizeSlashes(change.path);
  const pending = externalTimers.get(key);
  if (pending) clearTimeout(pending.timer);
  const timer = setTimeout(() => {
    const kind = externalTimers.get(key)?.kind ?? change.kind;
    externalTimers.delete(key);
    void applyExternalChange(projectId, change.path, kind);
  }, EXTERNAL_CHANGE_DELAY_MS);
  externalTimers.set(key, { timer, kind: change.kind });
}

export function cancelExternalChanges(): void {
  for (const { timer } of externalTimers.values()) clearTimeout(timer);
  externalTimers.clear();
}

async function applyExternalChange(projectId: string, path: string, kind: FsChangePayload["kind"]): Promise<void> {
  const key = normalizeSlashes(path);
  const affected = () =>
    useTabsStore.getState().openTabs.filter((t) => t.projectId === projectId && normalizeSlashes(t.filePath) === key);
  const tabs = affected();
  if (tabs.length === 0) return;
  if (kind === "delete") {
    for (const tab of tabs) patchMeta(tab.id, { deleted: true });
    return;
  }
  // A save of ours may be on its way: its time must be known before this change is judged.
  await Promise.all(tabs.map((t) => savesInFlight.get(t.id)));
  let answer: FileReadResult;
  try {
    answer = await readFileMeta(path, false);
  } catch {
    return;
  }
  const rounded = Math.round(answer.mtimeMs);
  if (ownSaveTimes.has(rounded)) {
    ownSaveTimes.delete(rounded);
    return;
  }
  for (const tab of affected()) {
    const meta = entry(tab.id)?.meta;
    if (answer.isBinary || answer.tooLarge) {
      patchDoc(tab.id, {
        meta: {
          ...(meta ?? metaFrom(answer)),
          mtimeMs: answer.mtimeMs,
          isBinary: answer.isBinary,
          tooLarge: answer.tooLarge,
          size: answer.size,
          deleted: false,
        },
      });
    } else if (tab.isDirty) {
      patchMeta(tab.id, { conflict: true, deleted: false });
    } else {
      patchDoc(tab.id, { meta: metaFrom(answer) });
      loadBuffer(tab.id, tab.filePath, answer.content);
    }
  }
}

/** Test support: forgets every document and timer. */
export function resetDocuments(): void {
  for (const timer of autosaveTimers.values()) clearTimeout(timer);
  cancelExternalChanges();
  autosaveTimers.clear();
  buffers.clear();
  edits.clear();
  savesInFlight.clear();
  ownSaveTimes.clear();
  shownEditor = null;
  useDocumentStore.setState({ docs: {} });
}
