// Sidebar of the selected project (placeholder until the sessions sidebar lands).
//
// Props, given by the application shell:
//   onAddProject()            opens the project form for a new project
//   onEditProject(project)    opens the project form for that project
//   onRemoveProject(project)  opens the removal confirmation for that project
// The selected project is read from useProjectStore (activeProjectId / projects).

import type { Project } from "../api";
import { useProjectStore } from "../stores/projectStore";

export interface SidebarProps {
  onAddProject: () => void;
  onEditProject: (project: Project) => void;
  onRemoveProject: (project: Project) => void;
}

export function Sidebar(_props: SidebarProps) {
  const active = useProjectStore((s) => s.projects.find((p) => p.id === s.activeProjectId) ?? null);
  return (
    <div className="flex h-full flex-col bg-(--color-bg-surface) p-3 text-(--color-text-muted)">
      {active ? active.name : "No project selected"}
    </div>
  );
}
