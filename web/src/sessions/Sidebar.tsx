// The sidebar of the active project: its identity and summed figures, its
// agents, terminals and saved commands with their controls, and its settings.
import { useCallback, useEffect, useMemo, useState } from "react";
import { deleteAgent, deleteCommand, errorText, getAgents, getCommands, type Agent, type Command, type Project } from "../api";
import { useProjectStore } from "../stores/projectStore";
import { useViewStore } from "../stores/viewStore";
import { AgentForm, type SaveOptions } from "./AgentForm";
import { CommandForm } from "./CommandForm";
import { PageDialogHost, confirmQuestion, promptText } from "./pageDialogs";
import { AutoRestartWatcher } from "./autoRestart";
import { formatResourceUsage, RESOURCE_POLL_INTERVAL_MS, sumResourceUsage, useResourceUsage } from "./resourceUsage";
import { restartAgent, restartCommand, runCommand, startAgent, stopAgent, stopCommand } from "./sessionOps";
import { SessionRow } from "./SessionRow";
import { currentSessionFor, kindOf, useSessionStore } from "./sessionStore";
import { EmptyRow, SectionError, SidebarSection } from "./SidebarSection";
import { hideVsCodeWebView, LineIcon, showContextMenu, UpdateAboutPanel } from "./shared";
import { TerminalNotice } from "./TerminalArea";
import { requestTerminalFocus } from "./terminalFocus";
import { useSessions } from "./useSessions";

export interface SidebarProps {
  onAddProject: () => void;
  onEditProject: (project: Project) => void;
  onRemoveProject: (project: Project) => void;
}

type OpenForm =
  | { kind: "add-agent" }
  | { kind: "edit-agent"; agent: Agent }
  | { kind: "add-command" }
  | { kind: "edit-command"; command: Command }
  | null;

type SectionKey = "agents" | "terminals" | "commands" | "settings";

/** Runs the automatic-restart watcher for as long as the page lives. */
function useAutoRestart(): void {
  useEffect(() => {
    const watcher = new AutoRestartWatcher();
    return () => watcher.dispose();
  }, []);
}

export function Sidebar({ onAddProject, onEditProject, onRemoveProject }: SidebarProps) {
  useAutoRestart();
  const project = useProjectStore((s) => s.projects.find((p) => p.id === s.activeProjectId) ?? null);
  const activeProjectId = project?.id ?? null;
  const sessions = useSessionStore((s) => s.sessions);
  const { projectSessions, activeSessionId, spawnNew, kill, restart, setActive } = useSessions();
  const setMainView = useViewStore((s) => s.setMainView);
  const setBlocker = useViewStore((s) => s.setNativeOverlayBlocker);

  const [agents, setAgents] = useState<Agent[]>([]);
  const [commands, setCommands] = useState<Command[]>([]);
  const [form, setForm] = useState<OpenForm>(null);
  const [open, setOpen] = useState<Record<SectionKey, boolean>>({ agents: true, terminals: true, commands: true, settings: false });
  const [errors, setErrors] = useState<Partial<Record<SectionKey, string>>>({});

  const usage = useResourceUsage(
    projectSessions.map((r) => r.sessionId),
    RESOURCE_POLL_INTERVAL_MS,
  );

  useEffect(() => {
    if (!activeProjectId) return;
    const stillShown = () => useProjectStore.getState().activeProjectId === activeProjectId;
    getAgents(activeProjectId).then(
      (list) => stillShown() && setAgents(list),
      (e) => console.error("get agents failed:", e),
    );
    getCommands(activeProjectId).then(
      (list) => stillShown() && setCommands(list),
      (e) => console.error("get commands failed:", e),
    );
    setErrors({});
  }, [activeProjectId]);

  useEffect(() => {
    setBlocker("sidebar-modal", form !== null);
    if (form) hideVsCodeWebView();
  }, [form, setBlocker]);
  useEffect(() => () => setBlocker("sidebar-modal", false), [setBlocker]);

  const openForm = useCallback(
    (next: OpenForm) => {
      setBlocker("sidebar-modal", true);
      hideVsCodeWebView();
      setForm(next);
    },
    [setBlocker],
  );

  const showSessions = (sessionId: string | undefined) => {
    if (!sessionId) return;
    setActive(sessionId);
    setMainView("terminal");
    requestTerminalFocus(sessionId);
  };
  const setError = (key: SectionKey, text: string | null) =>
    setErrors((prev) => ({ ...prev, [key]: text ?? undefined }));

  const terminals = useMemo(() => projectSessions.filter((r) => kindOf(r) === "terminal"), [projectSessions]);

  if (!project) {
    return (
      <div
        className="flex h-full flex-col items-center justify-center gap-4 overflow-hidden bg-(--color-bg-surface)"
        onContextMenu={(e) => void showContextMenu(e, [{ text: "Add Project", action: onAddProject }])}
      >
        <div className="text-(--color-text-muted)">No project selected</div>
        <UpdateAboutPanel />
        <PageDialogHost />
      </div>
    );
  }

  const deleteAgentRow = async (agent: Agent) => {
    if (!(await confirmQuestion(`Delete agent "${agent.name}"?`))) return;
    await stopAgent(agent);
    const current = currentSessionFor(useSessionStore.getState().sessions, "agent", agent.id);
    if (current) useSessionStore.getState().removeSession(current.sessionId);
    try {
      await deleteAgent(agent.id);
      setAgents((list) => list.filter((a) => a.id !== agent.id));
      setError("agents", null);
    } catch (e) {
      console.error("delete agent failed:", e);
      setError("agents", errorText(e));
    }
  };

  const deleteCommandRow = async (command: Command) => {
    if (!(await confirmQuestion(`Delete command "${command.name}"?`))) return;
    await stopCommand(command);
    const current = currentSessionFor(useSessionStore.getState().sessions, "command", command.id);
    if (current) useSessionStore.getState().removeSession(current.sessionId);
    try {
      await deleteCommand(command.id);
      setCommands((list) => list.filter((c) => c.id !== command.id));
      setError("commands", null);
    } catch (e) {
      console.error("delete command failed:", e);
      setError("commands", errorText(e));
    }
  };

  const newTerminal = async () => {
    await spawnNew();
    setMainView("terminal");
  };

  const toggle = (key: SectionKey) => setOpen((prev) => ({ ...prev, [key]: !prev[key] }));
  const projectTotal = sumResourceUsage(
    projectSessions.map((r) => r.sessionId),
    usage,
  );

  const agentSaved = async (agent: Agent, { autoStart }: SaveOptions, isNew: boolean) => {
    setAgents((list) => (isNew ? [...list, agent] : list.map((a) => (a.id === agent.id ? agent : a))));
    if (autoStart) await (isNew ? startAgent(agent) : restartAgent(agent));
  };
  const commandSaved = async (command: Command, { autoStart }: SaveOptions, isNew: boolean) => {
    setCommands((list) => (isNew ? [...list, command] : list.map((c) => (c.id === command.id ? command : c))));
    if (autoStart) await (isNew ? runCommand(command) : restartCommand(command));
  };

  return (
    <>
    <div
      className="flex h-full flex-col overflow-hidden bg-(--color-bg-surface)"
      onContextMenu={(e) => void showContextMenu(e, [{ text: "Add Project", action: onAddProject }])}
    >
      <div className="border-b border-(--color-border) px-[9.75px] py-[8.125px]">
        <div className="flex items-center gap-[6.5px]">
          <LineIcon name="project" size={13} />
          <span
            className="inline-flex h-[16.25px] min-w-[20px] items-center justify-center rounded px-1 text-[10px] font-bold text-white"
            style={{ background: project.color }}
          >
            {project.badge.slice(0, 3)}
          </span>
          <span className="min-w-0 flex-1 truncate text-[11.375px] font-semibold">{project.name}</span>
        </div>
        <div className="truncate text-[10px] text-(--color-text-muted)" title={project.path}>
          {project.path}
        </div>
        <div className="font-mono text-[10px] whitespace-pre text-(--color-text-muted)" data-testid="project-usage">
          {formatResourceUsage(projectTotal)}
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto py-1">
        <SidebarSection
          title="Agents"
          icon="agent"
          count={agents.length}
          open={open.agents}
          onToggle={() => toggle("agents")}
          addLabel="Add Agent"
          onAdd={() => openForm({ kind: "add-agent" })}
        >
          <SectionError text={errors.agents ?? null} onDismiss={() => setError("agents", null)} />
          {agents.length === 0 && <EmptyRow text="No agents yet" />}
          {agents.map((agent) => {
            const current = currentSessionFor(sessions, "agent", agent.id);
            return (
              <SessionRow
                key={agent.id}
                label={agent.name}
                status={current?.status ?? "stopped"}
                usageText={formatResourceUsage(current ? usage.get(current.sessionId) : undefined)}
                isActive={!!current && current.sessionId === activeSessionId}
                addLabel="Add Agent"
                editTitle="Edit"
                deleteTitle="Delete"
                onClick={() => showSessions(current?.sessionId)}
                onAdd={() => openForm({ kind: "add-agent" })}
                onStart={() => void startAgent(agent)}
                onRestart={() => void restartAgent(agent)}
                onStop={() => void stopAgent(agent)}
                onEdit={() => openForm({ kind: "edit-agent", agent })}
                onDelete={() => void deleteAgentRow(agent)}
              />
            );
          })}
        </SidebarSection>
        <SidebarSection
          title="Terminals"
          icon="terminal"
          count={terminals.length}
          open={open.terminals}
          onToggle={() => toggle("terminals")}
          addLabel="New Terminal"
          onAdd={() => void newTerminal()}
        >
          <TerminalNotice />
          {terminals.length === 0 && <EmptyRow text="No terminals" />}
          {terminals.map((record) => (
            <SessionRow
              key={record.sessionId}
              label={record.label}
              status={record.status}
              usageText={formatResourceUsage(usage.get(record.sessionId))}
              isActive={record.sessionId === activeSessionId}
              addLabel="Add Terminal"
              editTitle="Rename terminal"
              deleteTitle="Delete terminal"
              onClick={() => showSessions(record.sessionId)}
              onAdd={() => void newTerminal()}
              onRestart={() => void restart(record.sessionId)}
              onStop={() => void kill(record.sessionId)}
              onEdit={async () => {
                const answer = await promptText("Terminal name:", record.label);
                if (answer && answer.trim()) useSessionStore.getState().updateSession(record.sessionId, { label: answer.trim() });
              }}
              onDelete={async () => {
                if (await confirmQuestion("Delete this terminal session?")) await kill(record.sessionId);
              }}
            />
          ))}
        </SidebarSection>
        <SidebarSection
          title="Commands"
          icon="command"
          count={commands.length}
          open={open.commands}
          onToggle={() => toggle("commands")}
          addLabel="Add Command"
          onAdd={() => openForm({ kind: "add-command" })}
        >
          <SectionError text={errors.commands ?? null} onDismiss={() => setError("commands", null)} />
          {commands.length === 0 && <EmptyRow text="No commands yet" />}
          {commands.map((command) => {
            const current = currentSessionFor(sessions, "command", command.id);
            return (
              <SessionRow
                key={command.id}
                label={command.name}
                status={current?.status ?? "stopped"}
                usageText={formatResourceUsage(current ? usage.get(current.sessionId) : undefined)}
                isActive={!!current && current.sessionId === activeSessionId}
                addLabel="Add Command"
                editTitle="Edit"
                deleteTitle="Delete"
                onClick={() => showSessions(current?.sessionId)}
                onAdd={() => openForm({ kind: "add-command" })}
                onStart={() => void runCommand(command)}
                onRestart={() => void restartCommand(command)}
                onStop={() => void stopCommand(command)}
                onEdit={() => openForm({ kind: "edit-command", command })}
                onDelete={() => void deleteCommandRow(command)}
              />
            );
          })}
        </SidebarSection>
        <SidebarSection title="Settings" icon="settings" open={open.settings} onToggle={() => toggle("settings")}>
          <div className="flex flex-col gap-1 pr-[9.75px]">
            <button
              type="button"
              className="flex items-center gap-2 rounded px-[6.5px] py-[3px] text-left text-[13px] text-(--color-text-secondary) hover:bg-(--color-bg-elevated)"
              onClick={() => onEditProject(project)}
            >
              <LineIcon name="settings" /> Edit Project
            </button>
            <button
              type="button"
              className="flex items-center gap-2 rounded px-[6.5px] py-[3px] text-left text-[13px] text-(--color-text-secondary) hover:bg-(--color-bg-elevated)"
              onClick={() => onRemoveProject(project)}
            >
              <LineIcon name="project" /> Remove Project
            </button>
            <UpdateAboutPanel />
          </div>
        </SidebarSection>
      </div>
    </div>
      {form?.kind === "add-agent" || form?.kind === "edit-agent" ? (
        <AgentForm
          projectId={project.id}
          agent={form.kind === "edit-agent" ? form.agent : undefined}
          onClose={() => setForm(null)}
          onCreated={(agent, options) => agentSaved(agent, options, true)}
          onUpdated={(agent, options) => agentSaved(agent, options, false)}
        />
      ) : null}
      {form?.kind === "add-command" || form?.kind === "edit-command" ? (
        <CommandForm
          projectId={project.id}
          commandItem={form.kind === "edit-command" ? form.command : undefined}
          onClose={() => setForm(null)}
          onCreated={(command, options) => commandSaved(command, options, true)}
          onUpdated={(command, options) => commandSaved(command, options, false)}
        />
      ) : null}
      <PageDialogHost />
    </>
  );
}
