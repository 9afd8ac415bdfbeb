// Main area right of the sidebar (placeholder until the sessions main area lands).
// No props: it reads the selected project from useProjectStore and the view from useViewStore.

import { useProjectStore } from "../stores/projectStore";

export function MainArea() {
  const hasProject = useProjectStore((s) => s.activeProjectId !== null);
  return (
    <div className="flex h-full items-center justify-center bg-(--color-bg-base) text-(--color-text-muted)">
      {hasProject ? null : "Add or select a project to get started"}
    </div>
  );
}
