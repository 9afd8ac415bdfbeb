// The documents behind the open tabs: each tab's text buffer and file facts, reading,
// autosave through the checked write, conflicts with changes made on disk, closing with a
// prompt for unsaved text, and following the explorer's renames and deletions.
//
// Nothing typed is lost: every change counts as one edit of its tab, and a save marks
// the tab clean only when no edit came after the save started. Saves of one tab run one
// after the other, so a second save never sends a modification time the first one made
// stale. A file that went away is written again only when the user asks, and while the
// unsaved-changes question is open no autosave answers it. A save that failed (a full disk,
// a read-only folder) is tried again by itself until it succeeds. Tabs of one file in several
// projects (a project inside another) show one text model, so they share its text, its
// saves and its changes on disk.

import { create } from "zustand";
import { errorText, readFileMeta, writeFileChecked, type FileReadResult, type FsChangePayload } from "../../api";
import { confirmAction } from "../../ui/nativeMenu";
import { basename, isSameOrUnder, normalizeSlashes, rebasePath } from "../paths";
import { disposeFileModel } from "../code";
import { useProjectStore } from "../../stores/projectStore";
import { useViewStore } from "../../stores/viewStore";
import { tabId as formTabId, useTabsStore } from "./tabsStore";

/** Pause after the last keystroke before a tab is saved. */
export const AUTOSAVE_DELAY_MS = 1500;
/** Quiet time per path before an outside change is taken in. */
export const EXTERNAL_CHANGE_DELAY_MS = 120;
/**
 * Pause before a failed save is tried again: the text is on disk a moment after the cause
 * (a full disk, a read-only folder) is gone, and a failure that lasts costs one call a while.
 */
export const SAVE_RETRY_DELAY_MS = 3000;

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

/**
 * What the page holds for one open tab besides the facts it shows (the store's entry): kept
 * under the tab's id, moved with it on a rename and dropped with it as one.
 */
interface TabDocument {
  buffer?: BufferText;
  /** Edits so far: a save marks the tab clean only when none came after the save began. */
  edits: number;
  /** The autosave waiting for the typing to pause. */
  autosave?: ReturnType<typeof setTimeout>;
  /** The next try of a save that failed. */
  retry?: ReturnType<typeof setTimeout>;
  /** The last save on its way; the next one starts after it. */
  saving?: Promise<void>;
  /** Saves begun: a reading of the file that overlapped one of them says nothing. */
  savesBegun: number;
  /** The unsaved-changes question is open: autosave waits for the answer. */
  questionOpen: boolean;
  /** Opened by a single click in the explorer: the explorer keeps the keyboard, so the editor does not take it. */
  keyboardStays: boolean;
  /** The first reading of the file, on its way: asking again waits for it (a later answer would undo typing). */
  reading?: Promise<void>;
}

const documents = new Map<string, TabDocument>();
const ownSaveTimes = new Set<number>();
const externalTimers = new Map<string, { timer: ReturnType<typeof setTimeout>; kind: FsChangePayload["kind"] }>();
let shownEditor: { tabId: string; editor: ShownEditor } | null = null;

/** The tab's record, made when it is first needed. */
function documentOf(id: string): TabDocument {
  let doc = documents.get(id);
  if (!doc) documents.set(id, (doc = { edits: 0, savesBegun: 0, questionOpen: false, keyboardStays: false }));
  return doc;
}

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

export const bufferOf = (id: string): string | undefined => textOf(documents.get(id)?.buffer);
export const editCount = (id: string): number => documents.get(id)?.edits ?? 0;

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
  documentOf(id).buffer = text;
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

/** Takes a tab's facts out of the store; filed again under `to` when given. */
function refileFacts(from: string, to?: string): void {
  useDocumentStore.setState((s) => {
    const { [from]: facts, ...docs } = s.docs;
    if (to !== undefined && facts) docs[to] = facts;
    return { docs };
  });
}

/** Drops everything held for a tab: its record (timer and all), its facts and the editor's text model. */
function discardDocument(id: string, path: string): void {
  cancelAutosave(documents.get(id));
  cancelRetry(documents.get(id));
  documents.delete(id);
  releaseFileModel(id, path);
  refileFacts(id);
}

/**
 * A renamed tab's record and facts go to its new id. Its text is taken now: the editor
 * that would give it later goes with the old path. A waiting autosave starts afresh.
 */
function moveDocument(from: string, to: string): void {
  const doc = documents.get(from);
  documents.delete(from);
  refileFacts(from, to);
  if (!doc) return;
  doc.buffer = textOf(doc.buffer);
  // A reading of the old path answers for a tab that is gone: the new one reads afresh.
  doc.reading = undefined;
  const waiting = doc.autosave !== undefined;
  const retrying = doc.retry !== undefined;
  cancelAutosave(doc);
  cancelRetry(doc);
  documents.set(to, doc);
  if (waiting) scheduleAutosave(to);
  if (retrying) scheduleRetry(to);
}

/**
 * Reads a tab's file; a failed read closes the tab without asking, except that a file
 * too large even for "Open anyway" keeps its tab and notice, with the reason beside it.
 * A reading on its way serves every later call (the clicks of a double click each open
 * the file): a second answer would put the disk text back over what was typed meanwhile.
 */
export function readTab(id: string, force = false): Promise<void> {
  if (!tabById(id)) return Promise.resolve();
  const doc = documentOf(id);
  if (doc.reading && !force) return doc.reading;
  const reading = readTabNow(id, force).finally(() => {
    if (doc.reading === reading) doc.reading = undefined;
  });
  doc.reading = reading;
  return reading;
}

async function readTabNow(id: string, force: boolean): Promise<void> {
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
  documentOf(tab.id).keyboardStays = !takeKeyboard;
  if (takeKeyboard && shownEditor?.tabId === tab.id) shownEditor.editor.focus();
  if (!entry(tab.id)?.meta) void readTab(tab.id);
}

/** "Open anyway" on a large file's notice: reads it whole, and its editor takes the keyboard once it is made. */
export function openLargeFile(id: string): Promise<void> {
  documentOf(id).keyboardStays = false;
  return readTab(id, true);
}

/** The shown tab's editor takes the keyboard (once it is made, if it is not yet). */
export function focusShownEditor(): void {
  shownEditor?.editor.focus();
}

/** Whether the editor made now for a tab takes the keyboard. */
export const editorTakesKeyboard = (id: string): boolean => !documents.get(id)?.keyboardStays;

/** The editor of a tab is made: the next one (after a tab click, say) takes the keyboard again. */
export function editorMade(id: string): void {
  const doc = documents.get(id);
  if (doc) doc.keyboardStays = false;
}

function cancelAutosave(doc: TabDocument | undefined): void {
  if (doc?.autosave === undefined) return;
  clearTimeout(doc.autosave);
  doc.autosave = undefined;
}

/** Starts the tab's autosave timer afresh, unless its unsaved-changes question is open. */
function scheduleAutosave(id: string): void {
  const doc = documentOf(id);
  cancelAutosave(doc);
  if (doc.questionOpen) return;
  doc.autosave = setTimeout(() => {
    doc.autosave = undefined;
    void saveTab(id);
  }, AUTOSAVE_DELAY_MS);
}

function cancelRetry(doc: TabDocument | undefined): void {
  if (doc?.retry === undefined) return;
  clearTimeout(doc.retry);
  doc.retry = undefined;
  if (![...documents.values()].some((d) => d.retry !== undefined)) window.removeEventListener("focus", retryFailedSaves);
}

/**
 * Tries a failed save again after a pause, and at once when the window gets the focus back
 * (the user may just have freed the space or made the folder writable).
 */
function scheduleRetry(id: string): void {
  const doc = documentOf(id);
  cancelRetry(doc);
  doc.retry = setTimeout(() => {
    cancelRetry(doc);
    retrySave(id);
  }, SAVE_RETRY_DELAY_MS);
  window.addEventListener("focus", retryFailedSaves);
}

/** A failed save's next try; none while the user is asked what becomes of the text, or an autosave waits anyway. */
function retrySave(id: string): void {
  const doc = documents.get(id);
  const facts = entry(id);
  if (!doc || !facts?.saveError || facts.meta?.deleted || facts.meta?.conflict) return;
  if (doc.questionOpen || doc.autosave !== undefined) return;
  void saveTab(id);
}

function retryFailedSaves(): void {
  for (const [id, doc] of documents) {
    if (doc.retry === undefined) continue;
    cancelRetry(doc);
    retrySave(id);
  }
}

/** A change typed in the tab's editor: the new buffer (of every tab of the file), a dirty mark and a fresh autosave timer. */
export function changeBuffer(id: string, text: BufferText): void {
  const tab = tabById(id);
  if (!tab) return;
  for (const t of tabsOfFile(tab.filePath)) {
    const doc = documentOf(t.id);
    doc.buffer = text;
    doc.edits++;
    useTabsStore.getState().markDirty(t.id, true);
  }
  scheduleAutosave(id);
}

/** Saves a tab now; waits for a save of the same tab that is already on its way. */
export function saveTab(id: string, force = false): Promise<void> {
  if (!tabById(id)) return Promise.resolve();
  const doc = documentOf(id);
  const run = (doc.saving ?? Promise.resolve()).then(() => writeTab(id, force));
  const settled = run.finally(() => {
    if (doc.saving === settled) doc.saving = undefined;
  });
  doc.saving = settled;
  return settled;
}

async function writeTab(id: string, force: boolean): Promise<void> {
  const tab = tabById(id);
  const meta = entry(id)?.meta;
  const doc = documents.get(id);
  const text = textOf(doc?.buffer);
  if (!tab || text === undefined || meta?.isBinary || meta?.tooLarge) return;
  cancelAutosave(doc);
  cancelRetry(doc);
  // A file that went away is written again only by the user's own "Save (recreate)".
  if (meta?.deleted && !force) return;
  const file = tabsOfFile(tab.filePath);
  const startedAt = new Map(file.map((t) => [t.id, editCount(t.id)]));
  for (const t of file) documentOf(t.id).savesBegun++;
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
      cancelRetry(documents.get(t.id));
      if (t.id !== id && !t.isDirty) documentOf(t.id).buffer = text;
      if (editCount(t.id) === startedAt.get(t.id)) setClean(t.id);
    }
  } catch (error) {
    console.error("save failed:", error);
    if (!entry(id)) return;
    // A file known to be there whose folder went away too: it is gone, as the change events will say.
    if (expected !== null && isMissingFile(error)) patchMeta(id, { deleted: true });
    else {
      patchDoc(id, { saveError: errorText(error) });
      if (!meta?.deleted) scheduleRetry(id);
    }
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
      const doc = documentOf(t.id);
      doc.edits++;
      cancelAutosave(doc);
      cancelRetry(doc);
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
    const doc = documentOf(id);
    if (doc.questionOpen) return false;
    // The answer decides what becomes of the text: no autosave may write it meanwhile.
    doc.questionOpen = true;
    cancelAutosave(doc);
    let discard = false;
    try {
      // A save already on its way finishes first; it may leave nothing to ask about.
      await doc.saving;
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
      doc.questionOpen = false;
    }
    if (!discard) {
      if (tabById(id)?.isDirty) scheduleAutosave(id);
      // The keyboard goes back to the editor: what asked (the tab's close button) would keep it.
      shownEditor?.editor.focus();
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
  const waiting = [...documents]
    .filter(([id, doc]) => doc.autosave !== undefined && (projectId === undefined || tabById(id)?.projectId === projectId))
    .map(([id]) => id);
  await Promise.all(waiting.map((id) => saveTab(id)));
  await Promise.all(
    useTabsStore
      .getState()
      .openTabs.filter((t) => projectId === undefined || t.projectId === projectId)
      .map((t) => documents.get(t.id)?.saving),
  );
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
  const pending = () => [...documents.values()].some((doc) => doc.autosave !== undefined || doc.saving !== undefined);
  for (let round = 0; round < FLUSH_ROUNDS && pending(); round++) {
    await flushAutosaves();
  }
  return unsavedFiles();
}

/** The files (of one project, or of all) whose text is not on disk, each once, with the reason. */
export function unsavedFiles(projectId?: string): UnsavedFile[] {
  const unsaved = new Map<string, string>();
  for (const tab of useTabsStore.getState().openTabs) {
    if (projectId !== undefined && tab.projectId !== projectId) continue;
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

/**
 * The user chose to keep the project's unsaved text before the project goes: each
 * such file is written as it is in its tab, over a change made on disk and in place
 * of a file deleted there. Answers the files still not written.
 */
export async function saveProjectFiles(projectId: string): Promise<UnsavedFile[]> {
  const dirty = useTabsStore.getState().openTabs.filter((t) => t.projectId === projectId && t.isDirty);
  await Promise.all(dirty.map((t) => saveTab(t.id, true)));
  return unsavedFiles(projectId);
}

/** The project went: its tabs close without asking, their text saved or dropped by the user's choice. */
export function dropProjectTabs(projectId: string): void {
  for (const tab of useTabsStore.getState().openTabs) {
    if (tab.projectId !== projectId) continue;
    discardDocument(tab.id, tab.filePath);
    useTabsStore.getState().closeTab(tab.id);
  }
}

/** Shows the tab of a file a quit could not write: its project, the editor and the tab. */
export function showUnsavedFile(path: string): void {
  const key = normalizeSlashes(path);
  const tab = useTabsStore.getState().openTabs.find((t) => normalizeSlashes(t.filePath) === key);
  if (!tab) return;
  useProjectStore.getState().setActiveProject(tab.projectId);
  useViewStore.getState().setMainView("editor");
  useTabsStore.getState().setActive(tab.id);
}

/** The explorer renamed or moved a path: its tabs keep their text under the new paths. */
export function followRename(oldPath: string, newPath: string): void {
  for (const tab of useTabsStore.getState().openTabs) {
    const moved = isSameOrUnder(tab.filePath, oldPath) ? rebasePath(tab.filePath, oldPath, newPath) : null;
    if (moved === null) continue;
    moveDocument(tab.id, formTabId(tab.projectId, moved));
    disposeFileModel(tab.filePath);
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
  await Promise.all(tabs.map((t) => documents.get(t.id)?.saving));
  const begun = new Map(tabs.map((t) => [t.id, documents.get(t.id)?.savesBegun ?? 0]));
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
    if ((documents.get(tab.id)?.savesBegun ?? 0) !== begun.get(tab.id)) continue;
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
