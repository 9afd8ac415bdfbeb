// Confirmation before a project leaves the workspace; its folder stays on disk.

import type { Project } from "../api";
import { DialogError, DialogFrame, secondaryButtonClass } from "./Dialog";

export interface RemoveProjectDialogProps {
  project: Project;
  error: string;
  removing: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

export function RemoveProjectDialog({ project, error, removing, onCancel, onConfirm }: RemoveProjectDialogProps) {
  return (
    <DialogFrame
      width={420}
      title="Remove Project"
      subtitle="This removes the project from Vantorel. The folder on disk will not be deleted."
    >
      <div className="rounded-md border border-(--color-border-subtle) bg-(--color-bg-base) px-3 py-2">
        <div className="truncate font-semibold">{project.name}</div>
        <div className="truncate font-mono text-(--color-text-muted)" title={project.path}>
          {project.path}
        </div>
      </div>
      <p className="text-(--color-text-secondary)">
        Running sessions are not stopped automatically. You can stop them before removing the project if needed.
      </p>
      {error && <DialogError text={error} />}
      <div className="flex justify-end gap-2">
        <button type="button" className={secondaryButtonClass} disabled={removing} onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className="h-10 rounded-md bg-(--color-ctrl-stop) px-4 font-semibold text-white hover:brightness-110 disabled:opacity-60"
          disabled={removing}
          onClick={onConfirm}
        >
          {removing ? "Removing..." : "Remove Project"}
        </button>
      </div>
    </DialogFrame>
  );
}
