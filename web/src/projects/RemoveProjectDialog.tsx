// Confirmation before a project leaves the workspace; its folder stays on disk.

import type { Project } from "../api";
import { DialogError, DialogFrame, secondaryButtonClass } from "./Dialog";

export interface RemoveProjectDialogProps {
  project: Project;
  error: string;
  removing: boolean;
  onCancel: () => void;
  /** The project's open files whose text is not on disk, with the reason for each. */
  unsaved?: { path: string; reason: string }[];
  /** Removes the project; with unsaved files, after saving them or dropping their text. */
  onConfirm: (unsaved?: "save" | "drop") => void;
}

export function RemoveProjectDialog({
  project,
  error,
  removing,
  unsaved = [],
  onCancel,
  onConfirm,
}: RemoveProjectDialogProps) {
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
      {unsaved.length > 0 && (
        <div data-unsaved-files="" className="flex flex-col gap-1">
          <p className="font-semibold">Unsaved files in this project:</p>
          <ul className="flex flex-col gap-0.5 text-(--color-text-secondary)">
            {unsaved.map((f) => (
              <li key={f.path} className="truncate" title={f.path}>
                {f.path.split("/").pop()}: {f.reason}
              </li>
            ))}
          </ul>
        </div>
      )}
      {error && <DialogError text={error} />}
      <div className="flex justify-end gap-2">
        <button type="button" className={secondaryButtonClass} disabled={removing} onClick={onCancel}>
          Cancel
        </button>
        {unsaved.length > 0 ? (
          <>
            <button type="button" className={secondaryButtonClass} disabled={removing} onClick={() => onConfirm("drop")}>
              Remove Without Saving
            </button>
            <button
              type="button"
              className="h-10 rounded-md bg-(--color-ctrl-stop) px-4 font-semibold text-white hover:brightness-110 disabled:opacity-60"
              disabled={removing}
              onClick={() => onConfirm("save")}
            >
              {removing ? "Removing..." : "Save and Remove"}
            </button>
          </>
        ) : (
          <button
            type="button"
            className="h-10 rounded-md bg-(--color-ctrl-stop) px-4 font-semibold text-white hover:brightness-110 disabled:opacity-60"
            disabled={removing}
            onClick={() => onConfirm()}
          >
            {removing ? "Removing..." : "Remove Project"}
          </button>
        )}
      </div>
    </DialogFrame>
  );
}
