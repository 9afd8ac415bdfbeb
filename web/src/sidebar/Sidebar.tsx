// The sidebar of the active project: its identity and summed figures, its
// agents, terminals and saved commands with their controls, and its settings.
import { useCallback, useEffect, useMemo, useState } from "react";
import { deleteAgent, deleteCommand, errorText, getAgents, getCommands, type Agent, type Command, type Project } from "../api";
import { useProjectStore } from "../stores/projectStore";
import { useViewStore } from "../stores/viewStore";
import { firstCharacters } from "../text/characters";
import { AgentForm, type SaveOptions } from "../forms/AgentForm";
import { CommandForm } from "../forms/CommandForm";
import { PageDialogHost, confirmQuestion, promptText } from "../dialogs/pageDialogs";
import { RecordSection, type RecordKind } from "./RecordSection";
import {
  formatResourceUsage,
  RESOURCE_POLL_INTERVAL_MS,
  runningSessionIds,
  sumResourceUsage,
  useResourceUsage,
} from "../sessions/resourceUsage";
import {
  autoRestartTurnedOff,
  restartAgent,
  restartCommand,
  runCommand,
  startAgent,
  stopAgent,
  stopCommand,
} from "../sessions/sessionOps";
import { SessionRow } from "./SessionRow";
import { currentSessionFor, kindOf, useSessionStore } from "../sessions/sessionStore";
import { EmptyRow, SidebarSection } from "./SidebarSection";
import { hideVsCodeWebView } from "../editor/vscode/childView";
import { LineIcon } from "../ui/LineIcon";
import { showContextMenu } from "../ui/nativeMenu";
import { UpdateAboutPanel } from "../updates/UpdateAboutPanel";
import { TerminalNotice } from "../sessions/TerminalArea";
import { requestTerminalFocus } from "../sessions/terminalFocus";
import { useSessions } from "../sessions/useSessions";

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

/** Characters of the project's badge shown in the header, whole characters as in the rail. */
const HEADER_BADGE_CHARS = 3;

type SectionKey = "agents" | "terminals" | "commands" | "settings";

/** How the sidebar deletes each kind of record. */
const RECORD_OPS = {
  agent: { remove: deleteAgent, question: (name: string) => `Delete agent "${name}"?` },
  command: { remove: deleteCommand, question: (name: string) => `Delete command "${name}"?` },
} as const;

const sectionOf = (kind: RecordKind): SectionKey => (kind === "agent" ? "agents" : "commands");

export function Sidebar({ onAddProject, onEditProject, onRemoveProject }: SidebarProps) {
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

  const usage = useResourceUsage(runningSessionIds(projectSessions), RESOURCE_POLL_INTERVAL_MS);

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

  /** Asks, stops the record's session, drops it from the store, then deletes the record. */
  const deleteRecord = async (kind: RecordKind, record: Agent | Command) => {
    const ops = RECORD_OPS[kind];
    if (!(await confirmQuestion(ops.question(record.name)))) return;
    await (kind === "agent" ? stopAgent(record as Agent) : stopCommand(record as Command));
    const current = currentSessionFor(useSessionStore.getState().sessions, kind, record.id);
    if (current) useSessionStore.getState().removeSession(current.sessionId);
    try {
      await ops.remove(record.id);
      if (kind === "agent") setAgents((list) => list.filter((a) => a.id !== record.id));
      else setCommands((list) => list.filter((c) => c.id !== record.id));
      setError(sectionOf(kind), null);
    } catch (e) {
      console.error(`delete ${kind} failed:`, e);
      setError(sectionOf(kind), errorText(e));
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

  const saved = <T extends Agent | Command>(list: T[], record: T, isNew: boolean): T[] =>
    isNew ? [...list, record] : list.map((r) => (r.id === record.id ? record : r));
  /** An edit that turns "Auto-restart on exit" off also ends the restarts of the running session. */
  const keepAutoRestart = (kind: RecordKind, record: Agent | Command, isNew: boolean) => {
    if (!isNew && !record.autoRestart) autoRestartTurnedOff(kind, record.id);
  };
  const agentSaved = async (agent: Agent, { autoStart }: SaveOptions, isNew: boolean) => {
    setAgents((list) => saved(list, agent, isNew));
    keepAutoRestart("agent", agent, isNew);
    if (autoStart) await (isNew ? startAgent(agent) : restartAgent(agent));
  };
  const commandSaved = async (command: Command, { autoStart }: SaveOptions, isNew: boolean) => {
    setCommands((list) => saved(list, command, isNew));
    keepAutoRestart("command", command, isNew);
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
            {firstCharacters(project.badge, HEADER_BADGE_CHARS)}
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
        <RecordSection
          kind="agent"
          records={agents}
          sessions={sessions}
          usage={usage}
          activeSessionId={activeSessionId}
          open={open.agents}
          onToggle={() => toggle("agents")}
          error={errors.agents ?? null}
          onDismissError={() => setError("agents", null)}
          onAdd={() => openForm({ kind: "add-agent" })}
          onShow={showSessions}
          actions={{
            start: (agent) => void startAgent(agent),
            restart: (agent) => void restartAgent(agent),
            stop: (agent) => void stopAgent(agent),
            edit: (agent) => openForm({ kind: "edit-agent", agent }),
            remove: (agent) => void deleteRecord("agent", agent),
          }}
        />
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
        <RecordSection
          kind="command"
          records={commands}
          sessions={sessions}
          usage={usage}
          activeSessionId={activeSessionId}
          open={open.commands}
          onToggle={() => toggle("commands")}
          error={errors.commands ?? null}
          onDismissError={() => setError("commands", null)}
          onAdd={() => openForm({ kind: "add-command" })}
          onShow={showSessions}
          actions={{
            start: (command) => void runCommand(command),
            restart: (command) => void restartCommand(command),
            stop: (command) => void stopCommand(command),
            edit: (command) => openForm({ kind: "edit-command", command }),
            remove: (command) => void deleteRecord("command", command),
          }}
        />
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
