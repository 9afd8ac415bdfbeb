// The documents behind the open tabs: each tab's text buffer and file facts, reading,
// autosave through the checked write, conflicts with changes made on disk, closing with a
// prompt for unsaved text, and following the explorer's renames and deletions.
//
// Nothing typed is lost: every change counts as one edit of its tab, and a save marks
// the tab clean only when no edit came after the save started. Saves of one tab run one
// after the other, so a second save never sends a modification time the first one made
// stale. A file that went away is written again only when the user asks, and while the
// unsaved-changes question is open no autosave answers it. Tabs of one file in several
// projects (a project inside another) show one text model, so they share its text, its
// saves and its changes on disk.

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
  focus(): void;
}

/**
 * A tab's text: the text itself, or for a large file a function that reads it from the
 * editor when it is needed (a copy of megabytes at every keystroke is what it spares).
 */
export type BufferText = string | (() => string);
const textOf = (buffer: BufferText | undefined) => (typeof buffer === "function" ? buffer() : buffer);

const EMPTY_DOC: DocumentEntry = { hasBuffer: false };
const buffers = new Map<string, BufferText>();
const edits = new Map<string, number>();
const autosaveTimers = new Map<string, ReturnType<typeof setTimeout>>();
const savesInFlight = new Map<string, Promise<void>>();
/** Saves begun per tab: a reading of the file that overlapped one of them says nothing. */
const savesBegun = new Map<string, number>();
/** Tabs whose unsaved-changes question is open: their autosave waits for the answer. */
const questionsOpen = new Set<string>();
const ownSaveTimes = new Set<number>();
const externalTimers = new Map<string, { timer: ReturnType<typeof setTimeout>; kind: FsChangePayload["kind"] }>();
let shownEditor: { tabId: string; editor: ShownEditor } | null = null;
/** Tabs opened by a single click in the explorer: the explorer keeps the keyboard, so their editor does not take it. */
const keyboardStays = new Set<string>();

const tabById = (id: string) => useTabsStore.getState().openTabs.find((t) => t.id === id) ?? null;
/** The open tabs of one file, in every project. */
const tabsOfFile = (path: string) => {
  const key = normalizeSlashes(path);
  return useTabsStore.getState().openTabs.filter((t) => normalizeSlashes(t.filePath) === key);
};
const sameMtime = (a: number, b: number) => Math.round(a) === Math.round(b);
/** A call that failed because nothing is at the path (any more), or its folder went away. */
const isMissingFile = (error: unknown) => /\(os error (2|20)\)$/.test(errorText(error));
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

export const bufferOf = (id: string): string | undefined => textOf(buffers.get(id));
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

/** Replaces a tab's buffer with text from disk and lets the editor showing the file follow. */
function loadBuffer(id: string, path: string, text: string): void {
  buffers.set(id, text);
  const shown = shownEditor;
  if (shown && tabsOfFile(path).some((t) => t.id === shown.tabId)) shown.editor.applyExternalContent(text);
  else disposeFileModel(path);
  patchDoc(id, { hasBuffer: true });
}

/** Disposes the file's text model unless another tab still shows the file. */
function releaseFileModel(id: string, path: string): void {
  if (!tabsOfFile(path).some((t) => t.id !== id)) disposeFileModel(path);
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
  savesBegun.delete(id);
  releaseFileModel(id, path);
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

/**
 * Opens a file of the project in a tab, reading it unless its facts are held already.
 * Its editor takes the keyboard (at once, or once it is there) unless `takeKeyboard` is false.
 */
export function openPath(projectId: string | null, path: string, takeKeyboard = true): void {
  if (!projectId) return;
  const tab = useTabsStore.getState().openFile(projectId, path);
  if (!takeKeyboard) keyboardStays.add(tab.id);
  else {
    keyboardStays.delete(tab.id);
    if (shownEditor?.tabId === tab.id) shownEditor.editor.focus();
  }
  if (!entry(tab.id)?.meta) void readTab(tab.id);
}

/** Whether the editor made now for a tab takes the keyboard. */
export const editorTakesKeyboard = (id: string): boolean => !keyboardStays.has(id);

/** The editor of a tab is made: the next one (after a tab click, say) takes the keyboard again. */
export function editorMade(id: string): void {
  keyboardStays.delete(id);
}

/** Starts the tab's autosave timer afresh, unless its unsaved-changes question is open. */
function scheduleAutosave(id: string): void {
  clearTimeout(autosaveTimers.get(id));
  autosaveTimers.delete(id);
  if (questionsOpen.has(id)) return;
  autosaveTimers.set(
    id,
    setTimeout(() => {
      autosaveTimers.delete(id);
      void saveTab(id);
    }, AUTOSAVE_DELAY_MS),
  );
}

/** A change typed in the tab's editor: the new buffer (of every tab of the file), a dirty mark and a fresh autosave timer. */
export function changeBuffer(id: string, text: BufferText): void {
  const tab = tabById(id);
  if (!tab) return;
  for (const t of tabsOfFile(tab.filePath)) {
    buffers.set(t.id, text);
    edits.set(t.id, editCount(t.id) + 1);
    useTabsStore.getState().markDirty(t.id, true);
  }
  scheduleAutosave(id);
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
  const text = textOf(buffers.get(id));
  if (!tab || text === undefined || meta?.isBinary || meta?.tooLarge) return;
  clearTimeout(autosaveTimers.get(id));
  autosaveTimers.delete(id);
  // A file that went away is written again only by the user's own "Save (recreate)".
  if (meta?.deleted && !force) return;
  const file = tabsOfFile(tab.filePath);
  const startedAt = new Map(file.map((t) => [t.id, editCount(t.id)]));
  for (const t of file) savesBegun.set(t.id, (savesBegun.get(t.id) ?? 0) + 1);
  const expected = force || !meta ? null : meta.mtimeMs;
  try {
    const answer = await writeFileChecked(tab.filePath, text, expected, force);
    if (answer.conflict) {
      // No time means the file is not there any more: nothing was written in its place.
      patchMeta(id, answer.mtimeMs === 0 ? { deleted: true } : { conflict: true });
      return;
    }
    ownSaveTimes.add(Math.round(answer.mtimeMs));
    for (const t of tabsOfFile(tab.filePath)) {
      if (!entry(t.id)?.meta) continue;
      patchMeta(t.id, { mtimeMs: answer.mtimeMs, conflict: false, deleted: false });
      patchDoc(t.id, { saveError: undefined });
      if (t.id !== id && !t.isDirty) buffers.set(t.id, text);
      if (editCount(t.id) === startedAt.get(t.id)) setClean(t.id);
    }
  } catch (error) {
    console.error("save failed:", error);
    if (!entry(id)) return;
    // A file known to be there whose folder went away too: it is gone, as the change events will say.
    if (expected !== null && isMissingFile(error)) patchMeta(id, { deleted: true });
    else patchDoc(id, { saveError: errorText(error) });
  }
}

/** Reloads a tab from disk, dropping its unsaved text. */
export async function revertTab(id: string): Promise<void> {
  const tab = tabById(id);
  if (!tab) return;
  try {
    const answer = await readFileMeta(tab.filePath, false);
    if (!tabById(id)) return;
    for (const t of tabsOfFile(tab.filePath)) {
      edits.set(t.id, editCount(t.id) + 1);
      clearTimeout(autosaveTimers.get(t.id));
      autosaveTimers.delete(t.id);
      patchDoc(t.id, { meta: metaFrom(answer), saveError: undefined });
      if (!answer.isBinary && !answer.tooLarge) loadBuffer(t.id, t.filePath, answer.content);
      setClean(t.id);
    }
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
    if (questionsOpen.has(id)) return false;
    // The answer decides what becomes of the text: no autosave may write it meanwhile.
    questionsOpen.add(id);
    clearTimeout(autosaveTimers.get(id));
    autosaveTimers.delete(id);
    let discard = false;
    try {
      // A save already on its way finishes first; it may leave nothing to ask about.
      await savesInFlight.get(id);
      if (tabById(id)?.isDirty) {
        discard = await confirmAction(`Do you want to save the changes you made to ${basename(tab.filePath)}?`, {
          title: "Unsaved changes",
          okLabel: "Don't Save",
          cancelLabel: "Cancel",
          danger: true,
        });
      } else {
        discard = true;
      }
    } finally {
      questionsOpen.delete(id);
    }
    if (!discard) {
      if (tabById(id)?.isDirty) scheduleAutosave(id);
      return false;
    }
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

/** Rounds of saving before the program ends: text typed while a round ran gets the next one. */
const FLUSH_ROUNDS = 3;

export interface UnsavedFile {
  path: string;
  /** Why its text is not on disk, as a whole sentence. */
  reason: string;
}

/**
 * Before the program ends: writes every waiting save (and tries a failed one once more),
 * waits for those on their way, and answers the files whose text is still not on disk.
 */
export async function saveAllBeforeQuit(): Promise<UnsavedFile[]> {
  for (const tab of useTabsStore.getState().openTabs) {
    const doc = entry(tab.id);
    if (tab.isDirty && doc?.saveError && !doc.meta?.deleted && !doc.meta?.conflict) scheduleAutosave(tab.id);
  }
  for (let round = 0; round < FLUSH_ROUNDS && (autosaveTimers.size > 0 || savesInFlight.size > 0); round++) {
    await flushAutosaves();
  }
  const unsaved = new Map<string, string>();
  for (const tab of useTabsStore.getState().openTabs) {
    if (!tab.isDirty || unsaved.has(normalizeSlashes(tab.filePath))) continue;
    const doc = entry(tab.id);
    const reason = doc?.meta?.deleted
      ? "This file has been deleted from disk."
      : doc?.meta?.conflict
        ? "This file has changed on disk."
        : doc?.saveError
          ? `The file could not be saved: ${doc.saveError}`
          : "The file is not saved yet.";
    unsaved.set(normalizeSlashes(tab.filePath), reason);
  }
  return [...unsaved].map(([path, reason]) => ({ path, reason }));
}

/** The explorer renamed or moved a path: its tabs keep their text under the new paths. */
export function followRename(oldPath: string, newPath: string): void {
  for (const tab of useTabsStore.getState().openTabs) {
    const moved = isSameOrUnder(tab.filePath, oldPath) ? rebasePath(tab.filePath, oldPath, newPath) : null;
    if (moved === null) continue;
    const newId = formTabId(tab.projectId, moved);
    const doc = entry(tab.id);
    // The text is taken now: the editor that would give it later goes with the old path.
    const text = textOf(buffers.get(tab.id));
    const timer = autosaveTimers.get(tab.id);
    clearTimeout(timer);
    autosaveTimers.delete(tab.id);
    buffers.delete(tab.id);
    savesBegun.delete(tab.id);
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
    if (timer !== undefined) scheduleAutosave(newId);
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
  // Tabs of the same file in another project (one inside this one) follow as well.
  const tabs = tabsOfFile(path);
  if (tabs.length === 0 || !tabs.some((t) => t.projectId === projectId)) return;
  if (kind === "delete") {
    for (const tab of tabs) patchMeta(tab.id, { deleted: true });
    return;
  }
  // A save of ours may be on its way: its time must be known before this change is judged.
  await Promise.all(tabs.map((t) => savesInFlight.get(t.id)));
  const begun = new Map(tabs.map((t) => [t.id, savesBegun.get(t.id) ?? 0]));
  let answer: FileReadResult;
  try {
    answer = await readFileMeta(path, false);
  } catch (error) {
    // A rename or move away arrives as a change of the old name, which then cannot be read.
    if (isMissingFile(error)) for (const tab of tabsOfFile(path)) patchMeta(tab.id, { deleted: true });
    return;
  }
  const rounded = Math.round(answer.mtimeMs);
  if (ownSaveTimes.has(rounded)) {
    ownSaveTimes.delete(rounded);
    return;
  }
  for (const tab of tabsOfFile(path)) {
    // A save that began meanwhile decides the tab's time; its own change event follows.
    if ((savesBegun.get(tab.id) ?? 0) !== begun.get(tab.id)) continue;
    const meta = entry(tab.id)?.meta;
    // The time this tab already holds (its own save, or a save of the file from another tab): nothing new.
    if (meta && !meta.deleted && sameMtime(meta.mtimeMs, answer.mtimeMs)) continue;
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
  savesBegun.clear();
  questionsOpen.clear();
  keyboardStays.clear();
  ownSaveTimes.clear();
  shownEditor = null;
  useDocumentStore.setState({ docs: {} });
}
