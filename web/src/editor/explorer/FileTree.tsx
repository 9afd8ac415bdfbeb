// The project's folder as a tree: one listing per reading, kept current by the folder's
// change events, with creation, rename, delete, cut/copy/paste and path copying through
// row menus and keys. Only the rows in view are drawn, so a folder of many thousands of
// entries scrolls like a small one.

import {
  forwardRef,
  memo,
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
} from "react";
import {
  clipboardWriteText,
  createDir,
  createFile,
  deletePath,
  errorText,
  onFsChange,
  pastePath,
  readDir,
  renamePath,
  revealInFileManager,
  unwatchDir,
  watchDir,
  type FileNode,
} from "../../api";
import { confirmAction, MENU_SEPARATOR, showContextMenu, type MenuEntry } from "../../ui/nativeMenu";
import { dirname, isSameOrUnder, normalizeSlashes, relativeToRoot } from "../paths";
import { FileIcon } from "../icons";
import { useFileClipboardStore } from "./fileClipboard";
import {
  ancestorFolders,
  flattenTree,
  refusedName,
  revealInFileManagerLabel,
  type CreationKind,
  type PendingCreation,
  type TreeRow,
} from "./treeRows";

/** One reading of the tree after a burst of change events, this long after the last one. */
export const TREE_REFRESH_DELAY_MS = 300;
/** The page's root font size (styles/index.css), taken until the page's own is read. */
const ROOT_FONT_PX = 13;
/** Row height in rem: 19.5 px at the page's 13 px root size. */
const ROW_REM = 1.5;
/** The list's height until it is measured (a container not laid out yet answers 0): rows enough for a first screen. */
const UNMEASURED_HEIGHT_PX = 600;
/** Rows drawn beyond each edge of the visible part, so fast scrolling shows no gaps. */
const OVERSCAN_ROWS = 20;

export interface FileTreeHandle {
  startCreateAtRoot: (kind: CreationKind) => void;
  refresh: () => void;
  collapseAll: () => void;
}

export interface FileTreeProps {
  projectId: string;
  projectPath: string;
  activeFilePath: string | null;
  /** A file row was clicked (`takeKeyboard` false: the tree keeps the keyboard), double-clicked or opened with Enter. */
  onFileClick: (path: string, takeKeyboard: boolean) => void;
  onPathRenamed: (oldPath: string, newPath: string) => void;
  onPathDeleted: (path: string) => void;
  /** The error note was dismissed: the keyboard goes back to the editor. */
  onErrorDismissed?: () => void;
}

const isPrimary = (e: { ctrlKey: boolean; metaKey: boolean }) => e.ctrlKey || e.metaKey;

export const FileTree = forwardRef<FileTreeHandle, FileTreeProps>(function FileTree(props, ref) {
  const { projectId, projectPath, activeFilePath } = props;
  const [nodes, setNodes] = useState<FileNode[]>([]);
  const [loading, setLoading] = useState(true);
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const [selected, setSelected] = useState<FileNode | null>(null);
  const [pending, setPending] = useState<PendingCreation | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const clipboard = useFileClipboardStore();
  const container = useRef<HTMLDivElement | null>(null);
  const callbacks = useRef(props);
  callbacks.current = props;

  // Answers for an earlier project are dropped.
  const generation = useRef(0);
  const reload = useCallback(async () => {
    const mine = generation.current;
    try {
      const listing = await readDir(projectPath);
      if (generation.current === mine) setNodes(listing);
    } catch (e) {
      console.error("FileTree refresh error:", e);
    }
  }, [projectPath]);

  useEffect(() => {
    generation.current += 1;
    const mine = generation.current;
    setExpanded({});
    setPending(null);
    setSelected(null);
    setRenaming(null);
    setLoading(true);
    void reload().finally(() => {
      if (generation.current === mine) setLoading(false);
    });
    watchDir(projectId, projectPath).catch((e) => console.error("watch failed:", e));
    let timer: ReturnType<typeof setTimeout> | null = null;
    let unlisten: (() => void) | null = null;
    let gone = false;
    onFsChange(projectId, () => {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        void reload();
      }, TREE_REFRESH_DELAY_MS);
    })
      .then((u) => (gone ? u() : (unlisten = u)))
      .catch((e) => console.error("fs change subscription failed:", e));
    return () => {
      gone = true;
      if (timer !== null) clearTimeout(timer);
      unlisten?.();
      unwatchDir(projectId).catch((e) => console.error("unwatch failed:", e));
    };
  }, [projectId, projectPath, reload]);

  useEffect(() => {
    if (!activeFilePath) return;
    const folders = ancestorFolders(activeFilePath, projectPath);
    if (folders.length === 0) return;
    setExpanded((map) => {
      if (folders.every((f) => map[f])) return map;
      const next = { ...map };
      for (const f of folders) next[f] = true;
      return next;
    });
  }, [activeFilePath, projectPath]);

  const fail = useCallback((prefix: string, e: unknown) => {
    console.error(prefix, e);
    setError(errorText(e));
  }, []);

  const startCreate = useCallback(
    (parentDirPath: string, kind: CreationKind) => {
      if (parentDirPath !== projectPath) setExpanded((m) => ({ ...m, [parentDirPath]: true }));
      setPending({ parentDirPath, kind });
    },
    [projectPath],
  );

  useImperativeHandle(
    ref,
    () => ({
      startCreateAtRoot: (kind) => startCreate(projectPath, kind),
      refresh: () => void reload(),
      collapseAll: () => setExpanded({}),
    }),
    [startCreate, projectPath, reload],
  );

  /** The typed name, trimmed; null when it is empty, `unchanged`, or refused (the reason then shows). */
  const acceptedName = (raw: string, unchanged = ""): string | null => {
    const name = raw.trim();
    if (name === "" || name === unchanged) return null;
    const refused = refusedName(name);
    if (refused) setError(refused);
    return refused ? null : name;
  };

  const commitCreate = async (creation: PendingCreation, raw: string) => {
    setPending(null);
    const name = acceptedName(raw);
    if (name === null) return;
    const path = `${normalizeSlashes(creation.parentDirPath)}/${name}`;
    try {
      await (creation.kind === "file" ? createFile(path) : createDir(path));
      setError(null);
    } catch (e) {
      fail("create failed:", e);
    }
    await reload();
  };

  const commitRename = async (node: FileNode, raw: string) => {
    setRenaming(null);
    const name = acceptedName(raw, node.name);
    if (name === null) return;
    const to = `${dirname(node.path)}/${name}`;
    try {
      await renamePath(node.path, to);
      setError(null);
      callbacks.current.onPathRenamed(node.path, to);
    } catch (e) {
      fail("rename failed:", e);
    }
    await reload();
  };

  const remove = async (node: FileNode) => {
    const message =
      `Are you sure you want to delete "${node.name}"?` + (node.isDir ? " Its contents will be deleted too." : "");
    const yes = await confirmAction(message, { title: "Delete", okLabel: "Delete", danger: true });
    if (!yes) return;
    try {
      await deletePath(node.path);
      setError(null);
      callbacks.current.onPathDeleted(node.path);
    } catch (e) {
      fail("delete failed:", e);
    }
    await reload();
  };

  const targetFolder = (node: FileNode | null) => (node === null ? projectPath : node.isDir ? node.path : dirname(node.path));

  const paste = async (node: FileNode | null) => {
    const { operation, paths } = useFileClipboardStore.getState();
    if (!operation || paths.length === 0) return;
    const target = targetFolder(node);
    for (const source of paths) {
      try {
        const created = await pastePath(source, target, operation === "cut");
        setError(null);
        if (operation === "cut") callbacks.current.onPathRenamed(source, created);
      } catch (e) {
        fail("paste failed:", e);
      }
    }
    if (operation === "cut") useFileClipboardStore.getState().clear();
    if (target !== projectPath) setExpanded((m) => ({ ...m, [target]: true }));
    await reload();
  };

  const copyPath = (node: FileNode, relative: boolean) =>
    void clipboardWriteText(relative ? relativeToRoot(node.path, projectPath) : node.path).catch(() => {});

  const reveal = (path: string, prefix: string) =>
    void revealInFileManager(path).catch((e) => {
      console.error(prefix, e);
      setError(errorText(e));
    });

  const canPaste = clipboard.operation !== null && clipboard.paths.length > 0;
  const revealLabel = useMemo(() => revealInFileManagerLabel(), []);

  const rowMenu = (event: ReactMouseEvent, node: FileNode) => {
    setSelected(node);
    const folder = node.isDir ? node.path : dirname(node.path);
    const entries: MenuEntry[] = [
      {
        text: node.isDir ? "New File" : "New File in Folder",
        action: () => startCreate(folder, "file"),
      },
      {
        text: node.isDir ? "New Folder" : "New Folder in Folder",
        action: () => startCreate(folder, "folder"),
      },
      MENU_SEPARATOR,
      { text: "Cut", accelerator: "CmdOrCtrl+X", action: () => clipboard.setClipboard("cut", [node.path]) },
      { text: "Copy", accelerator: "CmdOrCtrl+C", action: () => clipboard.setClipboard("copy", [node.path]) },
      { text: "Paste", accelerator: "CmdOrCtrl+V", enabled: canPaste, action: () => void paste(node) },
      MENU_SEPARATOR,
      { text: "Copy Path", accelerator: "CmdOrCtrl+Alt+C", action: () => copyPath(node, false) },
      { text: "Copy Relative Path", accelerator: "CmdOrCtrl+Shift+Alt+C", action: () => copyPath(node, true) },
      { text: revealLabel, action: () => reveal(node.path, "Failed to reveal path in file manager:") },
      MENU_SEPARATOR,
      { text: "Rename", accelerator: "Enter", action: () => setRenaming(node.path) },
      { text: "Delete", accelerator: "CmdOrCtrl+Backspace", action: () => void remove(node) },
    ];
    void showContextMenu(event, entries);
  };

  const backgroundMenu = (event: ReactMouseEvent) => {
    setSelected(null);
    void showContextMenu(event, [
      { text: "New File", action: () => startCreate(projectPath, "file") },
      { text: "New Folder", action: () => startCreate(projectPath, "folder") },
      MENU_SEPARATOR,
      { text: "Paste", accelerator: "CmdOrCtrl+V", enabled: canPaste, action: () => void paste(null) },
      MENU_SEPARATOR,
      { text: revealLabel, action: () => reveal(projectPath, "Failed to reveal project in file manager:") },
    ]);
  };

  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (e.key === "Escape") {
      if (useFileClipboardStore.getState().operation === "cut") useFileClipboardStore.getState().clear();
      return;
    }
    if (e.key === "Enter" && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey && selected && !selected.isDir) {
      e.preventDefault();
      callbacks.current.onFileClick(selected.path, true);
      return;
    }
    if (!selected || !isPrimary(e)) return;
    const consume = () => {
      e.preventDefault();
      e.stopPropagation();
    };
    if (e.code === "KeyC" && e.altKey) {
      consume();
      copyPath(selected, e.shiftKey);
    } else if (e.shiftKey || e.altKey) {
      return;
    } else if (e.code === "KeyC" || e.code === "KeyX") {
      consume();
      clipboard.setClipboard(e.code === "KeyC" ? "copy" : "cut", [selected.path]);
    } else if (e.code === "KeyV") {
      consume();
      void paste(selected);
    }
  };

  // A click opens a file and leaves the keyboard with the tree, so its keys act on the
  // tree; a double click or Enter hands the keyboard to the file's editor. Every later
  // press of the same run of clicks (a click at once followed by a double click is one
  // run of three) leaves the keyboard with the editor: the press would move it to the tree.
  const onRowPress = (e: ReactMouseEvent, node: FileNode) => {
    if (e.button === 0 && e.detail > 1 && !node.isDir) e.preventDefault();
  };
  const onRowClick = (node: FileNode, clicks: number) => {
    setSelected(node);
    if (!node.isDir && clicks > 1) {
      callbacks.current.onFileClick(node.path, true);
      return;
    }
    container.current?.focus({ preventScroll: true });
    if (node.isDir) setExpanded((m) => ({ ...m, [node.path]: !m[node.path] }));
    else callbacks.current.onFileClick(node.path, false);
  };

  const rows = useMemo(() => flattenTree(nodes, expanded, pending, projectPath), [nodes, expanded, pending, projectPath]);
  const cutPath = clipboard.operation === "cut" ? (clipboard.paths[0] ?? null) : null;

  // The part of the list in view, measured in rows.
  const [view, setView] = useState({ top: 0, height: UNMEASURED_HEIGHT_PX, rowPx: ROOT_FONT_PX * ROW_REM });
  const measure = useCallback(() => {
    const el = container.current;
    if (!el) return;
    const rootPx = parseFloat(getComputedStyle(document.documentElement).fontSize) || ROOT_FONT_PX;
    setView({ top: el.scrollTop, height: el.clientHeight || UNMEASURED_HEIGHT_PX, rowPx: rootPx * ROW_REM });
  }, []);
  useLayoutEffect(() => {
    measure();
    const el = container.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [measure]);

  const first = Math.max(0, Math.floor(view.top / view.rowPx) - OVERSCAN_ROWS);
  const last = Math.min(rows.length, Math.ceil((view.top + view.height) / view.rowPx) + OVERSCAN_ROWS);
  const showEmptyHint = !loading && nodes.length === 0 && !(pending && pending.parentDirPath === projectPath);

  return (
    <div className="flex h-full min-h-0 flex-col">
      {error !== null && (
        <div
          role="alert"
          className="flex items-start gap-1 border-b border-(--color-border-subtle) px-2 py-1 text-[0.85em] text-(--color-ctrl-stop)"
        >
          <span className="min-w-0 flex-1 break-words">{error}</span>
          <button
            type="button"
            aria-label="Dismiss"
            className="shrink-0 px-1 hover:text-(--color-text-primary)"
            // A press leaves the keyboard where it is: the button would keep it, and go with the note.
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => {
              setError(null);
              callbacks.current.onErrorDismissed?.();
            }}
          >
            ×
          </button>
        </div>
      )}
      <div
        ref={container}
        tabIndex={-1}
        role="tree"
        data-file-tree=""
        className="relative min-h-0 flex-1 overflow-auto py-1 outline-none"
        onScroll={measure}
        onKeyDown={onKeyDown}
        onClick={(e) => {
          if (e.target === e.currentTarget || (e.target as HTMLElement).dataset.treeSpacer !== undefined) setSelected(null);
        }}
        onContextMenu={(e) => {
          if (e.target === e.currentTarget || (e.target as HTMLElement).dataset.treeSpacer !== undefined) backgroundMenu(e);
        }}
      >
        {loading ? (
          <div className="flex h-full items-center justify-center text-(--color-text-muted)">Loading…</div>
        ) : showEmptyHint ? (
          <div className="flex flex-col items-center gap-2 p-4 text-(--color-text-muted)">
            <span className="italic">Empty folder</span>
            <div className="flex gap-2">
              <HintButton label="+ New File" onClick={() => startCreate(projectPath, "file")} />
              <HintButton label="+ New Folder" onClick={() => startCreate(projectPath, "folder")} />
            </div>
          </div>
        ) : (
          <div data-tree-spacer="" style={{ position: "relative", height: rows.length * view.rowPx, minHeight: "100%" }}>
            {rows.slice(first, last).map((row, i) => (
              <div
                key={row.kind === "node" ? row.node.path : `pending:${row.creation.parentDirPath}`}
                style={{ position: "absolute", left: 0, right: 0, top: (first + i) * view.rowPx }}
              >
                {row.kind === "pending" ? (
                  <PendingRow row={row} onCommit={commitCreate} onCancel={() => setPending(null)} />
                ) : (
                  <TreeNodeRow
                    node={row.node}
                    depth={row.depth}
                    expanded={!!expanded[row.node.path]}
                    selected={selected?.path === row.node.path}
                    active={!row.node.isDir && row.node.path === activeFilePath}
                    dimmed={cutPath !== null && isSameOrUnder(row.node.path, cutPath)}
                    renaming={renaming === row.node.path}
                    onPress={onRowPress}
                    onClick={onRowClick}
                    onMenu={rowMenu}
                    onRename={commitRename}
                    onCancelRename={() => setRenaming(null)}
                  />
                )}
              </div>
            ))}
          </div>
        )}
      </div>
    </div>
  );
});

function HintButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      className="rounded-[2px] border border-(--color-border-subtle) px-2 py-0.5 text-[0.85em] hover:text-(--color-text-primary)"
      onClick={onClick}
    >
      {label}
    </button>
  );
}

const rowPadding = (depth: number) => ({ paddingLeft: `${depth * 10 + 8}px`, paddingRight: "6.5px" });

interface RowProps {
  node: FileNode;
  depth: number;
  expanded: boolean;
  selected: boolean;
  active: boolean;
  dimmed: boolean;
  renaming: boolean;
  onPress: (event: ReactMouseEvent, node: FileNode) => void;
  /** `clicks`: the click's place in a run of clicks (2 for the second of a double click). */
  onClick: (node: FileNode, clicks: number) => void;
  onMenu: (event: ReactMouseEvent, node: FileNode) => void;
  onRename: (node: FileNode, name: string) => void;
  onCancelRename: () => void;
}

const TreeNodeRow = memo(function TreeNodeRow(props: RowProps) {
  const { node, depth, expanded, selected, active, dimmed, renaming } = props;
  return (
    <div
      role="treeitem"
      aria-expanded={node.isDir ? expanded : undefined}
      aria-selected={selected}
      data-path={node.path}
      title={node.path}
      className={`group flex cursor-pointer items-center gap-[4.875px] rounded-[2px] select-none ${
        selected || active ? "bg-(--color-accent-dim)" : ""
      }`}
      style={{ height: `${ROW_REM}rem`, opacity: dimmed ? 0.5 : 1, ...rowPadding(depth) }}
      onMouseDown={(e) => props.onPress(e, node)}
      onClick={(e) => props.onClick(node, e.detail)}
      onContextMenu={(e) => props.onMenu(e, node)}
    >
      <span
        aria-hidden
        className="inline-block w-[9.75px] shrink-0 text-[0.8em] text-(--color-text-muted)"
        style={{ transform: expanded ? "rotate(90deg)" : undefined, transition: "transform 0.1s" }}
      >
        {node.isDir ? "▸" : ""}
      </span>
      <FileIcon node={node} open={expanded} />
      {renaming ? (
        <NameInput
          label="New name"
          defaultValue={node.name}
          onDone={(name) => (name === null ? props.onCancelRename() : props.onRename(node, name))}
        />
      ) : (
        <span
          className={`min-w-0 flex-1 truncate ${
            active ? "font-medium text-(--color-text-primary)" : "text-(--color-text-secondary) group-hover:text-(--color-text-primary)"
          }`}
        >
          {node.name}
        </span>
      )}
    </div>
  );
});

/** A name being typed in a row: Enter or leaving the field commits it, Escape cancels. */
function NameInput(props: { label: string; placeholder?: string; defaultValue?: string; onDone: (name: string | null) => void }) {
  const done = useRef(false);
  const finish = (name: string | null) => {
    if (done.current) return;
    done.current = true;
    props.onDone(name);
  };
  return (
    <input
      autoFocus
      aria-label={props.label}
      placeholder={props.placeholder}
      defaultValue={props.defaultValue}
      spellCheck={false}
      className="min-w-0 flex-1 bg-(--color-bg-elevated) px-1 text-[12px] text-(--color-text-primary) outline outline-1 outline-(--color-accent)"
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") finish(e.currentTarget.value);
        else if (e.key === "Escape") finish(null);
      }}
      onBlur={(e) => finish(e.currentTarget.value)}
    />
  );
}

function PendingRow(props: {
  row: Extract<TreeRow, { kind: "pending" }>;
  onCommit: (creation: PendingCreation, name: string) => void;
  onCancel: () => void;
}) {
  const { creation, depth } = props.row;
  const folder = creation.kind === "folder";
  return (
    <div className="flex items-center gap-[4.875px]" style={{ height: `${ROW_REM}rem`, ...rowPadding(depth) }} data-pending-row="">
      <span aria-hidden className="inline-block w-[9.75px] shrink-0" />
      <span aria-hidden className="text-[0.8em] text-(--color-text-muted)">
        {folder ? "📁" : "📄"}
      </span>
      <NameInput
        label={folder ? "New folder name" : "New file name"}
        placeholder={folder ? "folder-name" : "file.ext"}
        onDone={(name) => (name === null ? props.onCancel() : props.onCommit(creation, name))}
      />
    </div>
  );
}
