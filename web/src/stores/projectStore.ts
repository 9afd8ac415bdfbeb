// The projects in rail order and the selected project, for the page's lifetime.

import { create } from "zustand";
import type { Project } from "../api";

export interface ProjectStore {
  projects: Project[];
  activeProjectId: string | null;
  setProjects: (projects: Project[]) => void;
  setActiveProject: (id: string | null) => void;
  addProject: (project: Project) => void;
  updateProject: (id: string, patch: Partial<Project>) => void;
  removeProject: (id: string) => void;
  reorderProjects: (ids: string[]) => void;
}

/** Named projects first in the given order (unknown ids skipped), then the rest as they were. */
export function orderProjects(projects: Project[], ids: string[]): Project[] {
  const byId = new Map(projects.map((p) => [p.id, p]));
  const named: Project[] = [];
  const seen = new Set<string>();
  for (const id of ids) {
    const project = byId.get(id);
    if (project && !seen.has(id)) {
      named.push(project);
      seen.add(id);
    }
  }
  return [...named, ...projects.filter((p) => !seen.has(p.id))];
}

export const useProjectStore = create<ProjectStore>()((set) => ({
  projects: [],
  activeProjectId: null,
  setProjects: (projects) => set({ projects }),
  setActiveProject: (id) => set({ activeProjectId: id }),
  addProject: (project) => set((s) => ({ projects: [...s.projects, project] })),
  updateProject: (id, patch) =>
    set((s) => ({ projects: s.projects.map((p) => (p.id === id ? { ...p, ...patch } : p)) })),
  removeProject: (id) =>
    set((s) => ({
      projects: s.projects.filter((p) => p.id !== id),
      activeProjectId: s.activeProjectId === id ? null : s.activeProjectId,
    })),
  reorderProjects: (ids) => set((s) => ({ projects: orderProjects(s.projects, ids) })),
}));
