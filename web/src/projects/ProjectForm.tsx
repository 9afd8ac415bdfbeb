// The form that creates a project or edits one.

import { useState, type FormEvent } from "react";
import { errorText, type EditorEngine, type Project } from "../api";
import { SelectBox } from "../ui/SelectBox";
import { useProjects } from "./useProjects";
import { DialogError, DialogFrame, inputClass, labelClass, primaryButtonClass, secondaryButtonClass } from "./Dialog";
import { badgeToSend, DEFAULT_PROJECT_COLOR, EDITOR_ENGINES, folderName, limitBadge, PROJECT_COLORS } from "./formLogic";

export interface ProjectFormProps {
  /** The project being edited; absent for a new project. */
  project?: Project;
  onSaved: (project: Project) => void;
  onCancel: () => void;
}

export function ProjectForm({ project, onSaved, onCancel }: ProjectFormProps) {
  const { createProject, updateProject, pickFolder } = useProjects();
  const editing = project !== undefined;
  const [name, setName] = useState(project?.name ?? "");
  const [path, setPath] = useState(project?.path ?? "");
  const [badge, setBadge] = useState(project?.badge ?? "");
  const [color, setColor] = useState(project?.color ?? DEFAULT_PROJECT_COLOR);
  const [editorEngine, setEditorEngine] = useState<EditorEngine>(project?.editorEngine ?? "builtin");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");

  const browse = async () => {
    let chosen: string | null;
    try {
      chosen = await pickFolder();
    } catch (e) {
      console.error("Failed to open the folder picker:", e);
      return;
    }
    if (chosen === null || chosen === undefined) return;
    setPath(chosen);
    setName((current) => (current === "" ? folderName(chosen) : current));
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (saving) return;
    const trimmedName = name.trim();
    const trimmedPath = path.trim();
    if (trimmedName === "" || trimmedPath === "") {
      setError("Name and folder are required.");
      return;
    }
    setError("");
    setSaving(true);
    const badgeText = badgeToSend(badge, trimmedName);
    try {
      const saved = editing
        ? await updateProject({ id: project.id, name: trimmedName, badge: badgeText, color, editorEngine })
        : await createProject({ name: trimmedName, path: trimmedPath, badge: badgeText, color, editorEngine });
      onSaved(saved);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSaving(false);
    }
  };

  return (
    <DialogFrame
      width={480}
      title={editing ? "Edit Project" : "Add New Project"}
      subtitle="No GitHub connection required"
    >
      <form className="flex flex-col gap-4" onSubmit={submit}>
        <label className="flex flex-col gap-1.5">
          <span className={labelClass}>Project Name</span>
          <input
            className={inputClass}
            name="name"
            placeholder="My Project"
            value={name}
            autoFocus
            onChange={(e) => setName(e.target.value)}
          />
        </label>

        <div className="flex flex-col gap-1.5">
          <span className={labelClass}>Project Folder</span>
          <div className="flex flex-col gap-2 sm:flex-row">
            <div
              data-folder-path=""
              className={`flex h-11 min-w-0 shrink-0 items-center rounded-md sm:flex-1 border border-(--color-border) bg-(--color-bg-base) px-3 text-[14px] ${
                path ? "" : "text-(--color-text-muted)"
              }`}
              title={path || undefined}
            >
              <span className="truncate">{path || "No folder selected"}</span>
            </div>
            <button
              type="button"
              className="h-11 shrink-0 rounded-md border border-(--color-border) bg-(--color-bg-overlay) px-4 hover:bg-(--color-bg-elevated) disabled:opacity-50"
              disabled={editing}
              onClick={browse}
            >
              Browse...
            </button>
          </div>
        </div>

        <label className="flex flex-col gap-1.5">
          <span className={labelClass}>
            Badge <span className="text-(--color-text-muted)">(short label)</span>
          </span>
          <input
            className={inputClass}
            name="badge"
            placeholder="Go, PRJ, API..."
            value={badge}
            onChange={(e) => setBadge(limitBadge(e.target.value))}
          />
        </label>

        <label className="flex flex-col gap-1.5">
          <span className={labelClass}>Editor Engine</span>
          <SelectBox
            className={inputClass}
            name="editorEngine"
            value={editorEngine}
            onChange={(e) => setEditorEngine(e.target.value as EditorEngine)}
          >
            {EDITOR_ENGINES.map((engine) => (
              <option key={engine.value} value={engine.value}>
                {engine.label}
              </option>
            ))}
          </SelectBox>
        </label>

        <div className="flex flex-col gap-1.5">
          <span className={labelClass}>Accent Color</span>
          <div className="flex flex-wrap gap-2" role="radiogroup" aria-label="Accent Color">
            {PROJECT_COLORS.map((swatch) => (
              <button
                key={swatch}
                type="button"
                role="radio"
                aria-checked={swatch === color}
                aria-label={swatch}
                data-color={swatch}
                className="size-7 rounded-md transition-transform hover:scale-110"
                style={{
                  background: swatch,
                  outline: swatch === color ? `1px solid ${swatch}` : "none",
                  outlineOffset: 2,
                }}
                onClick={() => setColor(swatch)}
              />
            ))}
          </div>
        </div>

        <div className="rounded-md border border-(--color-border-subtle) bg-(--color-bg-overlay) px-3 py-2 text-(--color-text-secondary)">
          No Git or GitHub needed. Works with any local folder on your machine.
        </div>

        {error && <DialogError text={error} />}

        <div className="flex justify-end gap-2">
          <button type="button" className={secondaryButtonClass} onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" className={primaryButtonClass} disabled={saving}>
            {saving ? "Saving..." : editing ? "Save Project" : "Create Project"}
          </button>
        </div>
      </form>
    </DialogFrame>
  );
}
