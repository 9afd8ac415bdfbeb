// The active project's editing area: tab strip, breadcrumb, banner and document beside
// the collapsible explorer, quick open above both, the workspace keys and font zoom.
// Mounted while a project is active, also while another view is shown, so its tabs,
// documents, folder watch and keys stay alive.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Group, Panel, Separator, type PanelImperativeHandle } from "react-resizable-panels";
import { onFsChange, onMenuEvent, type Unlisten } from "../../api";
import { useProjectStore } from "../../stores/projectStore";
import { useViewStore } from "../../stores/viewStore";
import { FileTree, type FileTreeHandle } from "../explorer/FileTree";
import { VsCodeWebView } from "../vscode/VsCodeWebView";
import { resetEditorZoom } from "../code";
import { Breadcrumb } from "../quickopen/Breadcrumb";
import { QuickOpen } from "../quickopen/QuickOpen";
import { ConflictBanner } from "../tabs/ConflictBanner";
import { DocumentArea } from "../tabs/DocumentArea";
import {
  cancelExternalChanges,
  closeTabAsking,
  flushAutosaves,
  focusShownEditor,
  followDelete,
  followRename,
  noteExternalChange,
  openPath,
  readTab,
  useDocumentStore,
} from "../tabs/documents";
import { TabStrip } from "../tabs/TabStrip";
import { shownTab, stepTab, tabAtPosition, useTabsStore } from "../tabs/tabsStore";
import { EDITOR_STATE_SAVE_DELAY_MS, isSettled, loadEditorStateOnce, storeEditorState } from "./editorState";
import { DEFAULT_FONT_SIZES, fontKeyAction, nextFontSizes, workspaceKeyAction, type FontSizes } from "./keys";
import { ToolbarIcon, type ToolbarIconName } from "./ToolbarIcon";

const centred = "flex h-full items-center justify-center text-[9.75px] text-(--color-text-muted)";

export function EditorWorkspace({ isVisible = true }: { isVisible?: boolean }) {
  const project = useProjectStore((s) => s.projects.find((p) => p.id === s.activeProjectId) ?? null);
  const projectId = project?.id ?? null;
  const builtin = project !== null && project.editorEngine !== "vscodeWeb";
  const allTabs = useTabsStore((s) => s.openTabs);
  const activeTabId = useTabsStore((s) => s.activeTabId);
  const tabs = useMemo(() => allTabs.filter((t) => t.projectId === projectId), [allTabs, projectId]);
  const lastShown = useTabsStore((s) => s.lastShown);
  const shown = shownTab(allTabs, activeTabId, projectId, lastShown);
  const shownDoc = useDocumentStore((s) => (shown ? s.docs[shown.id] : undefined));
  const [fonts, setFonts] = useState<FontSizes>(DEFAULT_FONT_SIZES);
  const [quickOpen, setQuickOpen] = useState(false);
  const [settledTick, setSettledTick] = useState(0);
  const tree = useRef<FileTreeHandle | null>(null);
  const explorer = useRef<PanelImperativeHandle | null>(null);
  const shownRef = useRef(shown);
  shownRef.current = shown;

  // Documents of every project stay; what was still waiting to be saved is saved now.
  useEffect(() => () => void flushAutosaves(), []);

  useEffect(() => {
    if (projectId) void loadEditorStateOnce(projectId, () => setSettledTick((n) => n + 1));
  }, [projectId]);

  // Back in a project, the tab it showed last is the active one again.
  useEffect(() => {
    const tab = shownRef.current;
    const tabs = useTabsStore.getState();
    if (tab && !tabs.openTabs.some((t) => t.id === tabs.activeTabId && t.projectId === tab.projectId)) tabs.setActive(tab.id);
  }, [projectId]);

  useEffect(() => {
    if (shown && !shownDoc?.meta) void readTab(shown.id);
  }, [shown, shownDoc?.meta]);

  const tabPaths = tabs.map((t) => t.filePath).join("\n");
  const shownPath = shown?.filePath ?? null;
  useEffect(() => {
    if (!projectId || !isSettled(projectId)) return;
    const timer = setTimeout(() => storeEditorState(projectId), EDITOR_STATE_SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [projectId, tabPaths, shownPath, settledTick]);

  // Menu events, whatever the project's editor engine.
  useEffect(() => {
    const unlisteners: Unlisten[] = [];
    let gone = false;
    const subscribe = (name: "menu:newFile" | "menu:newFolder" | "menu:closeTab", act: () => void) =>
      onMenuEvent(name, act)
        .then((u) => (gone ? u() : unlisteners.push(u)))
        .catch((error) => console.error(`Failed to subscribe to ${name}:`, error));
    void subscribe("menu:newFile", () => tree.current?.startCreateAtRoot("file"));
    void subscribe("menu:newFolder", () => tree.current?.startCreateAtRoot("folder"));
    void subscribe("menu:closeTab", () => {
      const tab = shownRef.current;
      if (tab) void closeTabAsking(tab.id);
    });
    return () => {
      gone = true;
      unlisteners.forEach((u) => u());
    };
  }, []);

  // Changes on disk to open files of the active project.
  useEffect(() => {
    if (!projectId || !builtin) return;
    let unlisten: Unlisten | null = null;
    let gone = false;
    onFsChange(projectId, (change) => noteExternalChange(projectId, change))
      .then((u) => (gone ? u() : (unlisten = u)))
      .catch((error) => console.error("fs change subscription failed:", error));
    return () => {
      gone = true;
      unlisten?.();
      cancelExternalChanges();
    };
  }, [projectId, builtin]);

  const toggleExplorer = useCallback(() => {
    const panel = explorer.current;
    if (!panel) {
      const view = useViewStore.getState();
      view.setEditorExplorerOpen(!view.editorExplorerOpen);
      return;
    }
    if (panel.isCollapsed()) panel.expand();
    else panel.collapse();
  }, []);

  // Workspace keys and font zoom, while a project with the built-in editor is active.
  useEffect(() => {
    if (!projectId || !builtin) return;
    const onKey = (e: KeyboardEvent) => {
      const action = workspaceKeyAction(e);
      if (!action) return;
      e.preventDefault();
      e.stopPropagation();
      const own = useTabsStore.getState().openTabs.filter((t) => t.projectId === projectId);
      const setActive = useTabsStore.getState().setActive;
      if (action.kind === "quickOpen") setQuickOpen((open) => !open);
      else if (action.kind === "toggleExplorer") toggleExplorer();
      else if (action.kind === "tabAt") {
        const tab = tabAtPosition(own, action.position);
        if (tab) setActive(tab.id);
      } else {
        const tab = stepTab(own, shownRef.current?.id ?? null, action.step);
        if (tab) setActive(tab.id);
      }
    };
    const onFontKey = (e: KeyboardEvent) => {
      const action = fontKeyAction(e);
      if (!action) return;
      e.preventDefault();
      if (action === "reset") resetEditorZoom();
      setFonts((sizes) => nextFontSizes(sizes, action));
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("keydown", onFontKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("keydown", onFontKey, true);
    };
  }, [projectId, builtin, toggleExplorer]);

  // The title bar's right-panel button sets the flag; the panel follows it.
  const explorerOpen = useViewStore((s) => s.editorExplorerOpen);
  useEffect(() => {
    const panel = explorer.current;
    if (!panel) return;
    if (explorerOpen && panel.isCollapsed()) panel.expand();
    else if (!explorerOpen && !panel.isCollapsed()) panel.collapse();
  }, [explorerOpen, builtin, projectId]);

  const openFile = useCallback(
    (path: string, takeKeyboard = true) => openPath(useProjectStore.getState().activeProjectId, path, takeKeyboard),
    [],
  );
  const closeQuickOpen = useCallback(() => setQuickOpen(false), []);

  if (!project) return <div className={centred}>Select a project to open the editor</div>;
  if (!builtin) {
    return <VsCodeWebView project={project} isVisible={isVisible} />;
  }

  return (
    <div className="relative h-full" data-editor-workspace="">
      <Group orientation="horizontal" className="h-full">
        <Panel id="editor-column" defaultSize="88%" minSize="30%">
          <div className="flex h-full min-w-0 flex-col">
            <div className="h-[29.25px] shrink-0 border-b border-(--color-border-subtle) bg-(--color-bg-surface)">
              <TabStrip tabs={tabs} shownId={shown?.id ?? null} projectId={project.id} />
            </div>
            {shown && <Breadcrumb filePath={shown.filePath} projectPath={project.path} />}
            {shown && <ConflictBanner tabId={shown.id} doc={shownDoc} />}
            <div className="min-h-0 flex-1">
              <DocumentArea tab={shown} hasTabs={tabs.length > 0} fontSize={fonts.editor} />
            </div>
          </div>
        </Panel>
        <Separator className="w-px bg-(--color-border-subtle) transition-colors hover:bg-(--color-accent) data-[separator=active]:bg-(--color-accent)" />
        <Panel
          id="explorer"
          panelRef={explorer}
          defaultSize="12%"
          minSize="12%"
          maxSize="24%"
          collapsible
          collapsedSize="0%"
          onResize={(size) => {
            const open = size.asPercentage > 0;
            if (useViewStore.getState().editorExplorerOpen !== open) useViewStore.getState().setEditorExplorerOpen(open);
          }}
        >
          <div
            className="flex h-full min-w-0 flex-col border-l border-(--color-border-subtle) bg-(--color-bg-surface)"
            style={{ fontSize: `${fonts.explorer}px` }}
            data-explorer=""
          >
            <div className="flex shrink-0 items-center justify-end gap-[3.25px] px-[6.5px] py-[3.25px]">
              <ToolbarButton label="New File" icon="new-file" onClick={() => tree.current?.startCreateAtRoot("file")} />
              <ToolbarButton label="New Folder" icon="new-folder" onClick={() => tree.current?.startCreateAtRoot("folder")} />
              <ToolbarButton label="Refresh Explorer" icon="refresh" onClick={() => tree.current?.refresh()} />
              <ToolbarButton label="Collapse Folders" icon="collapse" onClick={() => tree.current?.collapseAll()} />
            </div>
            <div className="min-h-0 flex-1">
              <FileTree
                ref={tree}
                projectId={project.id}
                projectPath={project.path}
                activeFilePath={shown?.filePath ?? null}
                onFileClick={openFile}
                onPathRenamed={followRename}
                onPathDeleted={followDelete}
                onErrorDismissed={focusShownEditor}
              />
            </div>
          </div>
        </Panel>
      </Group>
      {quickOpen && <QuickOpen projectPath={project.path} onOpen={openFile} onClose={closeQuickOpen} />}
    </div>
  );
}

function ToolbarButton({ label, icon, onClick }: { label: string; icon: ToolbarIconName; onClick: () => void }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      className="flex h-[19.5px] w-[19.5px] items-center justify-center rounded-[2px] text-(--color-text-muted) hover:bg-(--color-bg-elevated) hover:text-(--color-text-primary)"
      onClick={onClick}
    >
      <ToolbarIcon name={icon} />
    </button>
  );
}
