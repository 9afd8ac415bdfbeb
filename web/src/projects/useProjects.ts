// The one way the UI changes projects: each user loads the list once when first shown,
// and every change goes to the core and the project store together.

import { useCallback, useEffect } from "react";
import * as api from "../api";
import type { CreateProjectInput, Project, UpdateProjectInput } from "../api";
import { useProjectStore } from "../stores/projectStore";

export async function loadProjects(): Promise<void> {
  try {
    useProjectStore.getState().setProjects(await api.getProjects());
  } catch (error) {
    console.error("Failed to load projects:", error);
  }
}

export async function createProject(input: CreateProjectInput): Promise<Project> {
  const project = await api.createProject(input);
  useProjectStore.getState().addProject(project);
  return project;
}

export async function updateProject(input: UpdateProjectInput): Promise<Project> {
  const project = await api.updateProject(input);
  useProjectStore.getState().updateProject(project.id, project);
  return project;
}

export async function deleteProject(id: string): Promise<void> {
  await api.deleteProject(id);
  useProjectStore.getState().removeProject(id);
}

export function activateProject(id: string): void {
  useProjectStore.getState().setActiveProject(id);
  api.setLastOpened(id).catch((error) => console.error("Failed to record the project as opened:", error));
}

export async function reorderProjects(ids: string[]): Promise<void> {
  const store = useProjectStore.getState();
  const previous = store.projects;
  store.reorderProjects(ids);
  try {
    await api.reorderProjects(ids);
  } catch (error) {
    useProjectStore.getState().setProjects(previous);
    throw error;
  }
}

export const pickFolder = (): Promise<string | null> => api.openFolderDialog();

export function useProjects() {
  const projects = useProjectStore((s) => s.projects);
  const activeProjectId = useProjectStore((s) => s.activeProjectId);
  const activeProject = projects.find((p) => p.id === activeProjectId) ?? null;

  useEffect(() => {
    void loadProjects();
  }, []);

  return {
    projects,
    activeProjectId,
    activeProject,
    createProject: useCallback(createProject, []),
    updateProject: useCallback(updateProject, []),
    deleteProject: useCallback(deleteProject, []),
    activateProject: useCallback(activateProject, []),
    reorderProjects: useCallback(reorderProjects, []),
    pickFolder: useCallback(pickFolder, []),
  };
}
