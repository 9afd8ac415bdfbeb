// The region right of the sidebar: the welcome text, the terminal area, or the
// editor workspace with the terminal area below it on demand.
import { useEffect, useRef } from "react";
import { Group, Panel, Separator, type GroupImperativeHandle } from "react-resizable-panels";
import { EditorWorkspace } from "../editor/workspace/EditorWorkspace";
import { useProjectStore } from "../stores/projectStore";
import { useViewStore } from "../stores/viewStore";
import { spawnNew } from "../sessions/sessionOps";
import { useSessionStore } from "../sessions/sessionStore";
import { TerminalArea } from "../sessions/TerminalArea";

/** Ctrl+` (Cmd+` on macOS keyboards): toggles the editor's integrated terminal. */
export function isIntegratedTerminalShortcut(e: KeyboardEvent): boolean {
  return (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && (e.code === "Backquote" || e.key === "`");
}

export function MainArea() {
  const project = useProjectStore((s) => s.projects.find((p) => p.id === s.activeProjectId) ?? null);
  const activeProjectId = useProjectStore((s) => s.activeProjectId);
  const mainView = useViewStore((s) => s.mainView);
  const setMainView = useViewStore((s) => s.setMainView);
  const integratedOpen = useViewStore((s) => s.integratedTerminalOpen);
  const groupRef = useRef<GroupImperativeHandle | null>(null);

  useEffect(() => {
    if (!activeProjectId) setMainView("welcome");
  }, [activeProjectId, setMainView]);

  const shortcutOn = project !== null && mainView === "editor" && project.editorEngine !== "vscodeWeb";
  useEffect(() => {
    if (!shortcutOn || !project) return;
    const onKey = (e: KeyboardEvent) => {
      if (!isIntegratedTerminalShortcut(e)) return;
      e.preventDefault();
      e.stopPropagation();
      const view = useViewStore.getState();
      if (view.integratedTerminalOpen) {
        view.setIntegratedTerminalOpen(false);
        return;
      }
      view.setIntegratedTerminalOpen(true);
      const hasRecords = useSessionStore.getState().sessions.some((r) => r.projectId === project.id);
      if (!hasRecords) void spawnNew();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [shortcutOn, project]);

  const showIntegrated = mainView === "editor" && integratedOpen;
  useEffect(() => {
    try {
      groupRef.current?.setLayout(showIntegrated ? { "editor-pane": 68, "terminal-pane": 32 } : { "editor-pane": 100 });
    } catch {
      // The group lays itself out from the panels' default sizes.
    }
  }, [showIntegrated]);

  if (!project) {
    return (
      <div className="flex h-full items-center justify-center bg-(--color-bg-base) text-(--color-text-muted)">
        Add or select a project to get started
      </div>
    );
  }
  return (
    <div className="relative h-full bg-(--color-bg-base)">
      <div className="absolute inset-0" style={{ visibility: mainView === "editor" ? "visible" : "hidden" }}>
        <Group orientation="vertical" groupRef={groupRef}>
          <Panel id="editor-pane" minSize="30%" defaultSize={showIntegrated ? "68%" : "100%"}>
            <EditorWorkspace isVisible={mainView === "editor"} />
          </Panel>
          {showIntegrated && (
            <>
              <Separator className="h-px bg-(--color-border-subtle) hover:bg-(--color-accent)" />
              <Panel id="terminal-pane" minSize="18%" defaultSize="32%">
                <TerminalArea isVisible />
              </Panel>
            </>
          )}
        </Group>
      </div>
      {mainView === "terminal" && (
        <div className="absolute inset-0">
          <TerminalArea isVisible />
        </div>
      )}
    </div>
  );
}
