// The form that creates or edits an agent of the active project.
import { useEffect, useState } from "react";
import { createAgent, getAgentTemplates, updateAgent, type Agent, type AgentFields, type AgentTemplate } from "../api";
import { SelectBox } from "../ui/SelectBox";
import { joinArguments, splitArguments } from "./argumentLine";
import { Field, FieldPair, FormShell, inputClass, noAutoCorrect, ShellField, TickRow, useFormSave, useShellChoice } from "./formParts";

export interface SaveOptions {
  autoStart: boolean;
}

export interface AgentFormProps {
  projectId: string;
  agent?: Agent;
  onClose: () => void;
  onCreated: (agent: Agent, options: SaveOptions) => Promise<void> | void;
  onUpdated: (agent: Agent, options: SaveOptions) => Promise<void> | void;
}

export function AgentForm({ projectId, agent, onClose, onCreated, onUpdated }: AgentFormProps) {
  const [name, setName] = useState(agent ? agent.name : "Codex");
  const [executable, setExecutable] = useState(agent ? agent.executable : "codex");
  const [argsText, setArgsText] = useState(agent ? joinArguments(agent.args) : "");
  const [autoStart, setAutoStart] = useState(false);
  const [autoRestart, setAutoRestart] = useState(agent ? agent.autoRestart : false);
  const [templates, setTemplates] = useState<AgentTemplate[]>([]);
  const form = useFormSave(onClose);
  const choice = useShellChoice(agent?.shell);
  const open = form.open;

  useEffect(() => {
    getAgentTemplates().then(
      (list) => {
        if (open.current) setTemplates(list);
      },
      (e) => console.error("getAgentTemplates failed:", e),
    );
  }, [open]);

  const submit = () =>
    form.save(!name.trim() || !executable.trim() ? "Name and executable are required." : "", async () => {
      const fields: AgentFields = {
        name: name.trim(),
        executable: executable.trim(),
        args: argsText.trim() ? splitArguments(argsText) : [],
        envVars: agent ? agent.envVars : {},
        autoRestart,
        shell: choice.shell !== "auto" ? choice.shell : undefined,
      };
      if (agent) {
        const saved = await updateAgent(agent.id, fields);
        await onUpdated(saved, { autoStart });
      } else {
        const saved = await createAgent({ ...fields, projectId } as Parameters<typeof createAgent>[0]);
        await onCreated(saved, { autoStart });
      }
    });

  return (
    <FormShell
      icon="agent"
      title={agent ? "Edit Agent" : "Add Agent"}
      subtitle="Configure the executable and arguments used to start this project agent."
      error={form.error}
      busy={form.busy}
      submitLabel={agent ? "Save Agent" : "Create Agent"}
      onSubmit={() => void submit()}
      onCancel={onClose}
    >
      {!agent && templates.length > 0 && (
        <Field label="Template">
          <SelectBox
            className={inputClass}
            defaultValue=""
            onChange={(e) => {
              const t = templates.find((x) => x.name === e.target.value);
              if (!t) return;
              setName(t.name);
              setExecutable(t.executable);
              setArgsText(t.args.join(" "));
            }}
          >
            <option value="" disabled>
              Select a template
            </option>
            {templates.map((t) => (
              <option key={t.name} value={t.name}>
                {t.name}
              </option>
            ))}
          </SelectBox>
        </Field>
      )}
      <FieldPair>
        <Field label="Name">
          <input ref={form.firstField} className={inputClass} value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
        <Field label="Executable">
          <input className={inputClass} placeholder="codex" {...noAutoCorrect} value={executable} onChange={(e) => setExecutable(e.target.value)} />
        </Field>
      </FieldPair>
      <Field label="Arguments">
        <input className={inputClass} placeholder="optional flags" {...noAutoCorrect} value={argsText} onChange={(e) => setArgsText(e.target.value)} />
      </Field>
      <ShellField choice={choice} />
      <TickRow
        title="Start after save"
        description="Launch this agent immediately after the configuration is saved."
        checked={autoStart}
        onChange={setAutoStart}
      />
      <TickRow
        title="Auto-restart on exit"
        description="Re-spawn this agent automatically if it exits or crashes."
        checked={autoRestart}
        onChange={setAutoRestart}
      />
    </FormShell>
  );
}
