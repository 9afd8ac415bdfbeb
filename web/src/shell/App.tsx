// Root of the page: title bar, project rail, resizable sidebar and main area, status bar,
// and the project dialogs above them.

import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { Group, Panel, Separator } from "react-resizable-panels";
import { errorText, openProjectInVsCode, type Project } from "../api";
import {
  dropProjectTabs,
  flushAutosaves,
  focusShownEditor,
  saveProjectFiles,
  unsavedFiles,
  type UnsavedFile,
} from "../editor/tabs/documents";
import { hideVsCodeWebView } from "../editor/vscode/childView";
import { ProjectForm } from "../projects/ProjectForm";
import { RemoveProjectDialog } from "../projects/RemoveProjectDialog";
import { ProjectRail } from "../rail/ProjectRail";
import { useAutoRestart } from "../sessions/autoRestart";
import { MainArea } from "./MainArea";
import { Sidebar } from "../sidebar/Sidebar";
import { useProjectStore } from "../stores/projectStore";
import { useViewStore } from "../stores/viewStore";
import { UpdateProvider } from "../updates/UpdateProvider";
import { ErrorNotice } from "./ErrorNotice";
import { StatusBar } from "./StatusBar";
import { TitleBar } from "./TitleBar";
import { useMenuEvents } from "./useMenuEvents";
import { useQuitRequests } from "./useQuitRequests";
import { deleteProject } from "../projects/useProjects";

/** Pause before the rail's and sidebar's block on the native overlay is released. */
export const TRANSIENT_RELEASE_MS = 120;

type FormState = { mode: "new" } | { mode: "edit"; project: Project } | null;

interface RemovalState {
  project: Project;
  error: string;
  removing: boolean;
  /** The project's files whose text is not on disk, named in the dialog. */
  unsaved: UnsavedFile[];
}

/** The update provider wraps the whole page, so any part of it can show the update state. */
export function App() {
  return (
    <UpdateProvider>
      <AppShell />
    </UpdateProvider>
  );
}

function AppShell() {
  useMenuEvents();
  useAutoRestart();
  const activeProject = useProjectStore((s) => s.projects.find((p) => p.id === s.activeProjectId) ?? null);
  const mainView = useViewStore((s) => s.mainView);
  const editorExplorerOpen = useViewStore((s) => s.editorExplorerOpen);

  const [form, setForm] = useState<FormState>(null);
  const [removal, setRemoval] = useState<RemovalState | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [vsCodeLaunching, setVsCodeLaunching] = useState(false);
  const launching = useRef(false);

  const modalOpen = form !== null || removal !== null || notice !== null;
  const modalOpenRef = useRef(modalOpen);
  modalOpenRef.current = modalOpen;

  // Transient block while the pointer or the focus is on the rail or the sidebar.
  const releaseTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancelRelease = () => {
    if (releaseTimer.current !== null) clearTimeout(releaseTimer.current);
    releaseTimer.current = null;
  };
  const blockNow = useCallback(() => {
    cancelRelease();
    useViewStore.getState().setNativeOverlayBlocked(true);
  }, []);
  const releaseSoon = useCallback(() => {
    if (modalOpenRef.current) return;
    cancelRelease();
    releaseTimer.current = setTimeout(() => {
      releaseTimer.current = null;
      useViewStore.getState().setNativeOverlayBlocked(false);
    }, TRANSIENT_RELEASE_MS);
  }, []);
  useEffect(() => cancelRelease, []);

  useEffect(() => {
    if (modalOpen) hideVsCodeWebView();
    useViewStore.getState().setNativeOverlayBlocker("project-modal", modalOpen);
  }, [modalOpen]);
  useEffect(() => () => useViewStore.getState().setNativeOverlayBlocker("project-modal", false), []);
  // A page layer that hid the native view (the project form, a sidebar form, a
  // question, the update dialog) was opened from the rail or the sidebar, and the
  // pointer or focus may have left them while it was open: their leave was held
  // back or never seen (the layer went away under the pointer), so it counts now,
  // however the layer closed.
  useEffect(
    () =>
      useViewStore.subscribe((now, before) => {
        const closed = Object.keys(before.nativeOverlayBlockers).some((key) => !now.nativeOverlayBlockers[key]);
        if (closed && !pointerOrFocusInBlockZone()) releaseSoon();
      }),
    [releaseSoon],
  );

  const addProject = useCallback(() => {
    blockNow();
    setForm({ mode: "new" });
  }, [blockNow]);
  const editProject = useCallback(
    (project: Project) => {
      blockNow();
      setForm({ mode: "edit", project });
    },
    [blockNow],
  );
  const removeProject = useCallback(
    (project: Project) => {
      blockNow();
      setRemoval({ project, error: "", removing: false, unsaved: unsavedFiles(project.id) });
    },
    [blockNow],
  );

  const cancelRemoval = () => setRemoval((r) => (r && r.removing ? r : null));
  const confirmRemoval = async (choice?: "save" | "drop") => {
    if (!removal || removal.removing) return;
    const { project } = removal;
    setRemoval({ project, error: "", removing: true, unsaved: removal.unsaved });
    try {
      // Text still waiting for its autosave is written while the folder is still the project's.
      await flushAutosaves(project.id);
      let unsaved = unsavedFiles(project.id);
      if (unsaved.length > 0 && choice === "save") unsaved = await saveProjectFiles(project.id);
      if (unsaved.length > 0 && choice !== "drop") {
        // The user decides about each file first: no tab is left that no view could show.
        const error = choice === "save" ? "Some files could not be saved; they are still open in the editor." : "";
        setRemoval({ project, error, removing: false, unsaved });
        return;
      }
      await deleteProject(project.id);
      dropProjectTabs(project.id);
      setRemoval(null);
    } catch (error) {
      setRemoval({ project, error: errorText(error), removing: false, unsaved: unsavedFiles(project.id) });
    }
  };

  const openVsCode = async () => {
    if (!activeProject || launching.current) return;
    setNotice(null);
    launching.current = true;
    setVsCodeLaunching(true);
    try {
      await openProjectInVsCode(activeProject.id);
    } catch (error) {
      setNotice(errorText(error));
    } finally {
      launching.current = false;
      setVsCodeLaunching(false);
    }
  };

  const rightPanelVisible = mainView === "editor" && editorExplorerOpen;
  const toggleRightPanel = () => {
    if (!activeProject) return;
    const view = useViewStore.getState();
    if (rightPanelVisible) {
      view.setEditorExplorerOpen(false);
      return;
    }
    // Drawn at once, so that the shown file's editor takes the keyboard from the button
    // now: the keys typed next are the file's, and a blank would press the button again.
    flushSync(() => {
      view.setEditorExplorerOpen(true);
      view.setMainView("editor");
    });
    focusShownEditor();
  };

  const dismissNotice = useCallback(() => setNotice(null), []);
  useQuitRequests(setNotice);

  return (
    <div className="flex h-full w-full flex-col bg-(--color-bg-base)">
      <TitleBar
        hasProject={activeProject !== null}
        vsCodeLaunching={vsCodeLaunching}
        rightPanelVisible={rightPanelVisible}
        onOpenVsCode={openVsCode}
        onToggleRightPanel={toggleRightPanel}
      />
      {notice !== null && <ErrorNotice text={notice} onDismiss={dismissNotice} />}
      <div className="flex min-h-0 flex-1">
        <OverlayBlockZone onEnter={blockNow} onLeave={releaseSoon} className="flex h-full shrink-0">
          <ProjectRail onAddProject={addProject} />
        </OverlayBlockZone>
        <Group orientation="horizontal" className="min-w-0 flex-1">
          <Panel id="sidebar" defaultSize="12%" minSize="12%" maxSize="21%">
            <OverlayBlockZone onEnter={blockNow} onLeave={releaseSoon} className="h-full">
              <Sidebar onAddProject={addProject} onEditProject={editProject} onRemoveProject={removeProject} />
            </OverlayBlockZone>
          </Panel>
          <Separator className="w-px bg-(--color-border-subtle) transition-colors hover:bg-(--color-accent) data-[separator=active]:bg-(--color-accent)" />
          <Panel id="main" minSize="12%">
            <MainArea />
          </Panel>
        </Group>
      </div>
      <StatusBar projectPath={activeProject?.path ?? null} />
      {form?.mode === "new" && <ProjectForm onSaved={() => setForm(null)} onCancel={() => setForm(null)} />}
      {form?.mode === "edit" && (
        <ProjectForm
          key={form.project.id}
          project={form.project}
          onSaved={() => setForm(null)}
          onCancel={() => setForm(null)}
        />
      )}
      {removal && (
        <RemoveProjectDialog
          project={removal.project}
          error={removal.error}
          removing={removal.removing}
          unsaved={removal.unsaved}
          onCancel={cancelRemoval}
          onConfirm={confirmRemoval}
        />
      )}
    </div>
  );
}

/** Where the pointer was last seen in the page, in page pixels. */
let lastPointer: { x: number; y: number } | null = null;
if (typeof window !== "undefined") {
  const seen = (e: PointerEvent) => (lastPointer = { x: e.clientX, y: e.clientY });
  window.addEventListener("pointermove", seen, { capture: true, passive: true });
  window.addEventListener("pointerdown", seen, { capture: true, passive: true });
}

/**
 * Whether the pointer or the focus is on the rail or the sidebar now. The pointer
 * is looked up where it was last seen rather than by hover state: a layer drawn
 * from the sidebar that just closed under a still pointer leaves the hover state
 * (and no leave event) behind.
 */
function pointerOrFocusInBlockZone(): boolean {
  const under = lastPointer ? document.elementFromPoint?.(lastPointer.x, lastPointer.y) : null;
  if (under?.closest("[data-overlay-block-zone]")) return true;
  const active = document.activeElement;
  return active instanceof Element && active.closest("[data-overlay-block-zone]") !== null;
}

function OverlayBlockZone(props: {
  onEnter: () => void;
  onLeave: () => void;
  className?: string;
  children: ReactNode;
}) {
  return (
    <div
      className={props.className}
      data-overlay-block-zone=""
      onPointerEnter={props.onEnter}
      onFocus={props.onEnter}
      onPointerLeave={props.onLeave}
      onBlur={props.onLeave}
    >
      {props.children}
    </div>
  );
}
