// Starting, restarting and stopping the sessions of the active project:
// interactive terminals, agents and saved commands, and the error sessions
// that stand in for failed starts of agents and commands.
import * as api from "../api";
import { errorText, type Agent, type Command, type Project } from "../api";
import { useProjectStore } from "../stores/projectStore";
import { useViewStore } from "../stores/viewStore";
import {
  currentSessionFor,
  findSession,
  useSessionNoticeStore,
  useSessionStore,
  type SessionPatch,
  type SessionRecord,
} from "./sessionStore";

export function activeProject(): Project | null {
  const { projects, activeProjectId } = useProjectStore.getState();
  if (!activeProjectId) return null;
  return projects.find((p) => p.id === activeProjectId) ?? null;
}

/** Last path component without a trailing ".exe" or ".cmd"; "shell" when nothing is left. */
export function shellDisplayName(shell?: string | null): string {
  if (!shell) return "shell";
  const last = shell.replace(/\\/g, "/").split("/").pop() ?? "";
  const name = last.replace(/\.(exe|cmd)$/i, "");
  return name || "shell";
}

function showTerminal(): void {
  useViewStore.getState().setMainView("terminal");
}

function noteTerminalFailure(error: unknown): void {
  useSessionNoticeStore.getState().setTerminalError(errorText(error));
}

/** Opens an interactive terminal in the active project; a failure is shown, not thrown. */
export async function spawnNew(shell?: string | null): Promise<string | undefined> {
  const project = activeProject();
  if (!project) return undefined;
  const store = useSessionStore.getState();
  const number = store.sessions.filter((r) => r.projectId === project.id).length + 1;
  let sessionId: string;
  try {
    sessionId = await api.spawnTerminal(project.id, shell ?? null, project.path);
  } catch (error) {
    console.error("spawn terminal failed:", error);
    noteTerminalFailure(error);
    return undefined;
  }
  useSessionNoticeStore.getState().setTerminalError(null);
  useSessionStore.getState().addSession({
    sessionId,
    projectId: project.id,
    label: `${shellDisplayName(shell)} \u2014 ${number}`,
    shell: shell || "default",
    status: "running",
    kind: "terminal",
  });
  return sessionId;
}

export async function killSession(sessionId: string): Promise<void> {
  try {
    await api.killTerminal(sessionId);
  } catch (error) {
    console.error("kill terminal failed:", error);
  }
  useSessionStore.getState().removeSession(sessionId);
}

export async function restartSession(sessionId: string): Promise<void> {
  let newId: string;
  try {
    newId = await api.restartTerminal(sessionId);
  } catch (error) {
    console.error("restart terminal failed:", error);
    noteTerminalFailure(error);
    return;
  }
  useSessionNoticeStore.getState().setTerminalError(null);
  if (findSession(sessionId)) {
    useSessionStore.getState().replaceSessionId(sessionId, newId, { status: "running" });
  }
}

/** The text shown in place of a terminal when an agent or command could not start. */
export function startFailureText(
  name: string,
  executable: string,
  workingDirectory: string | null | undefined,
  error: unknown,
): string {
  const lines = [`Failed to start ${name}.`, "", `Executable: ${executable}`];
  if (workingDirectory) lines.push(`Working directory: ${workingDirectory}`);
  lines.push("", errorText(error));
  return lines.join("\n");
}

/** What a start of an agent or saved command needs to know about its record. */
interface Launch {
  kind: "agent" | "command";
  entityId: string;
  name: string;
  label: string;
  shell: string;
  autoRestart: boolean;
  /** The executable or command text, for the failure text. */
  executable: string;
  workingDirectory: string | null;
  start: () => Promise<string>;
}

function agentLaunch(agent: Agent, project: Project): Launch {
  return {
    kind: "agent",
    entityId: agent.id,
    name: agent.name,
    label: `Agent: ${agent.name}`,
    shell: agent.executable,
    autoRestart: agent.autoRestart,
    executable: agent.executable,
    workingDirectory: project.path,
    start: () => api.spawnAgent(agent.id),
  };
}

export function commandShellField(text: string): string {
  const first = text.trim().split(/\s+/)[0];
  return first || "command";
}

function commandLaunch(command: Command, project: Project): Launch {
  const cwd = command.workingDir || project.path;
  return {
    kind: "command",
    entityId: command.id,
    name: command.name,
    label: `Command: ${command.name}`,
    shell: commandShellField(command.command),
    autoRestart: command.autoRestart,
    executable: command.command,
    workingDirectory: cwd,
    start: () => api.runCommand(command.id, {}, cwd),
  };
}

function liveFields(launch: Launch, project: Project): SessionPatch {
  return {
    projectId: project.id,
    label: launch.label,
    shell: launch.shell,
    status: "running",
    kind: launch.kind,
    entityId: launch.entityId,
    autoRestart: launch.autoRestart,
    error: undefined,
  };
}

function placeSession(previous: SessionRecord | undefined, sessionId: string, fields: SessionPatch): void {
  const store = useSessionStore.getState();
  if (previous && findSession(previous.sessionId)) {
    store.replaceSessionId(previous.sessionId, sessionId, fields);
  } else {
    store.addSession({ ...(fields as Omit<SessionRecord, "sessionId">), sessionId });
  }
  useSessionStore.getState().setActive(sessionId);
}

function placeErrorSession(launch: Launch, project: Project, previous: SessionRecord | undefined, error: unknown): void {
  const sessionId = `${launch.kind}-error-${launch.entityId}-${Date.now()}`;
  placeSession(previous, sessionId, {
    ...liveFields(launch, project),
    status: "stopped",
    autoRestart: false,
    error: startFailureText(launch.name, launch.executable, launch.workingDirectory, error),
  });
  showTerminal();
}

async function start(launch: Launch, project: Project): Promise<void> {
  showTerminal();
  const previous = currentSessionFor(useSessionStore.getState().sessions, launch.kind, launch.entityId);
  let sessionId: string;
  try {
    sessionId = await launch.start();
  } catch (error) {
    console.error(`${launch.kind} start failed:`, error);
    placeErrorSession(launch, project, previous, error);
    return;
  }
  placeSession(previous, sessionId, liveFields(launch, project));
}

async function stopSession(kind: "agent" | "command", entityId: string): Promise<SessionRecord | undefined> {
  const current = currentSessionFor(useSessionStore.getState().sessions, kind, entityId);
  if (!current) return undefined;
  useSessionStore.getState().updateSession(current.sessionId, { autoRestart: false });
  try {
    if (kind === "agent") await api.killAgent(current.sessionId);
    else await api.stopCommand(current.sessionId);
  } catch (error) {
    console.error(`${kind} stop failed:`, error);
  }
  useSessionStore.getState().setStatus(current.sessionId, "stopped");
  return current;
}

async function restart(launch: Launch, project: Project): Promise<void> {
  const current = currentSessionFor(useSessionStore.getState().sessions, launch.kind, launch.entityId);
  if (!current) return start(launch, project);
  await stopSession(launch.kind, launch.entityId);
  let sessionId: string;
  try {
    sessionId = await launch.start();
  } catch (error) {
    console.error(`${launch.kind} restart failed:`, error);
    placeErrorSession(launch, project, current, error);
    return;
  }
  placeSession(current, sessionId, liveFields(launch, project));
  showTerminal();
}

export async function startAgent(agent: Agent): Promise<void> {
  const project = activeProject();
  if (project) await start(agentLaunch(agent, project), project);
}

export async function restartAgent(agent: Agent): Promise<void> {
  const project = activeProject();
  if (project) await restart(agentLaunch(agent, project), project);
}

export async function stopAgent(agent: Agent): Promise<void> {
  await stopSession("agent", agent.id);
}

export async function runCommand(command: Command): Promise<void> {
  const project = activeProject();
  if (project) await start(commandLaunch(command, project), project);
}

export async function restartCommand(command: Command): Promise<void> {
  const project = activeProject();
  if (project) await restart(commandLaunch(command, project), project);
}

export async function stopCommand(command: Command): Promise<void> {
  await stopSession("command", command.id);
}
