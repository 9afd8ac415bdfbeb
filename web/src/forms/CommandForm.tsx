// The form that creates or edits a saved command of the active project.
import { useState } from "react";
import { createCommand, openFolderDialog, updateCommand, type Command, type CommandFields } from "../api";
import type { SaveOptions } from "./AgentForm";
import { Field, FieldPair, FormShell, inputClass, monoFieldClass, noAutoCorrect, ShellField, TickRow, useFormSave, useShellChoice } from "./formParts";

export interface CommandFormProps {
  projectId: string;
  commandItem?: Command;
  onClose: () => void;
  onCreated: (command: Command, options: SaveOptions) => Promise<void> | void;
  onUpdated: (command: Command, options: SaveOptions) => Promise<void> | void;
}

export function CommandForm({ projectId, commandItem, onClose, onCreated, onUpdated }: CommandFormProps) {
  const item = commandItem;
  const [name, setName] = useState(item ? item.name : "Dev server");
  const [description, setDescription] = useState(item?.description ?? "");
  const [commandText, setCommandText] = useState(item ? item.command : "npm run dev");
  const [workingDir, setWorkingDir] = useState(item?.workingDir ?? "");
  const [autoStart, setAutoStart] = useState(false);
  const [autoRestart, setAutoRestart] = useState(item ? item.autoRestart : false);
  const form = useFormSave(onClose);
  const choice = useShellChoice(item?.shell);
  const open = form.open;

  const browse = () => {
    openFolderDialog().then(
      (path) => {
        if (path && open.current) setWorkingDir(path);
      },
      () => {},
    );
  };

  const submit = () =>
    form.save(!name.trim() || !commandText.trim() ? "Name and command are required." : "", async () => {
      const fields: CommandFields = {
        name: name.trim(),
        command: commandText.trim(),
        workingDir: workingDir.trim() || undefined,
        description: description.trim() || undefined,
        category: item?.category ?? "general",
        color: item?.color ?? "#4c8cf5",
        autoRestart,
        shell: choice.shell !== "auto" ? choice.shell : undefined,
      };
      if (item) {
        const saved = await updateCommand(item.id, fields);
        await onUpdated(saved, { autoStart });
      } else {
        const saved = await createCommand({ projectId, ...fields });
        await onCreated(saved, { autoStart });
      }
    });

  const folder = workingDir.trim();
  return (
    <FormShell
      icon="command"
      title={item ? "Edit Command" : "Add Command"}
      subtitle="Define a reusable command, choose where it runs, and optionally start it after save."
      error={form.error}
      busy={form.busy}
      submitLabel={item ? "Save Command" : "Create Command"}
      onSubmit={() => void submit()}
      onCancel={onClose}
    >
      <FieldPair>
        <Field label="Name">
          <input ref={form.firstField} className={inputClass} value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
        <Field label="Description">
          <input className={inputClass} placeholder="optional" value={description} onChange={(e) => setDescription(e.target.value)} />
        </Field>
      </FieldPair>
      <Field label="Command">
        <input
          className={`${monoFieldClass} text-(--color-text-primary)`}
          placeholder="npm run dev"
          {...noAutoCorrect}
          value={commandText}
          onChange={(e) => setCommandText(e.target.value)}
        />
      </Field>
      <ShellField choice={choice} />
      <Field label="Working Directory" group>
        <div className="flex gap-2">
          <div
            className={`${monoFieldClass} flex min-w-0 flex-1 items-center truncate ${folder ? "text-(--color-text-primary)" : "text-(--color-text-muted)"}`}
            title={folder || "Project folder"}
            data-testid="working-directory"
          >
            {folder || "Project folder"}
          </div>
          {folder && (
            <button type="button" title="Use project folder" className="px-2 text-[13px] text-(--color-text-secondary)" onClick={() => setWorkingDir("")}>
              Clear
            </button>
          )}
          <button type="button" className="rounded-md border border-(--color-border) px-3 text-[13px]" onClick={browse}>
            Browse...
          </button>
        </div>
      </Field>
      <TickRow
        title="Start after save"
        description="Run this command immediately after the configuration is saved."
        checked={autoStart}
        onChange={setAutoStart}
      />
      <TickRow
        title="Auto-restart on exit"
        description="Re-run this command automatically if it exits or crashes."
        checked={autoRestart}
        onChange={setAutoRestart}
      />
    </FormShell>
  );
}
