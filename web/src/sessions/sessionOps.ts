// Starting, restarting and stopping the sessions of the active project:
// interactive terminals, agents and saved commands, and the error sessions
// that stand in for failed starts of agents and commands.
import * as api from "../api";
import { errorText, type Agent, type Command, type Project } from "../api";
import { useProjectStore } from "../stores/projectStore";
import { useViewStore } from "../stores/viewStore";
import { endUnwantedCopy, takeOverSessions } from "./autoRestart";
import { catchKeysForNewTerminal } from "./earlyInput";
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

/** Shows why a terminal of the project could not start, or clears it (null). */
function noteTerminalFailure(projectId: string, error: unknown | null): void {
  useSessionNoticeStore.getState().setTerminalError(projectId, error === null ? null : errorText(error));
}

/** Opens an interactive terminal in the active project; a failure is shown, not thrown. */
export async function spawnNew(shell?: string | null): Promise<string | undefined> {
  const project = activeProject();
  if (!project) return undefined;
  const store = useSessionStore.getState();
  const number = store.sessions.filter((r) => r.projectId === project.id).length + 1;
  // What is typed from now on is the new terminal's, once it is there.
  const handKeysTo = catchKeysForNewTerminal();
  let sessionId: string;
  try {
    sessionId = await api.spawnTerminal(project.id, shell ?? null, project.path);
  } catch (error) {
    handKeysTo(null);
    console.error("spawn terminal failed:", error);
    noteTerminalFailure(project.id, error);
    return undefined;
  }
  handKeysTo(sessionId);
  noteTerminalFailure(project.id, null);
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
  const projectId = findSession(sessionId)?.projectId;
  let newId: string;
  try {
    newId = await api.restartTerminal(sessionId);
  } catch (error) {
    console.error("restart terminal failed:", error);
    if (projectId) noteTerminalFailure(projectId, error);
    return;
  }
  if (projectId) noteTerminalFailure(projectId, null);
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

/** Puts the session in the place of the record's current one, read afresh, or adds it. */
function placeSession(launch: Launch, sessionId: string, fields: SessionPatch): void {
  const store = useSessionStore.getState();
  const current = currentSessionFor(store.sessions, launch.kind, launch.entityId);
  if (current) store.replaceSessionId(current.sessionId, sessionId, fields);
  else store.addSession({ ...(fields as Omit<SessionRecord, "sessionId">), sessionId });
  useSessionStore.getState().setActive(sessionId);
}

function placeErrorSession(launch: Launch, project: Project, error: unknown): void {
  const sessionId = `${launch.kind}-error-${launch.entityId}-${Date.now()}`;
  placeSession(launch, sessionId, {
    ...liveFields(launch, project),
    status: "stopped",
    autoRestart: false,
    error: startFailureText(launch.name, launch.executable, launch.workingDirectory, error),
  });
  showTerminal();
}

/**
 * Starts the agent or command and puts its session in place. When the user has
 * started, stopped or deleted it again meanwhile (`isCurrent` turned false), the
 * new copy is ended and nothing changes: there is one session per record.
 */
async function launchSession(launch: Launch, project: Project, isCurrent: () => boolean): Promise<boolean> {
  let sessionId: string;
  try {
    sessionId = await launch.start();
  } catch (error) {
    console.error(`${launch.kind} start failed:`, error);
    if (isCurrent()) placeErrorSession(launch, project, error);
    return false;
  }
  if (!isCurrent()) {
    await endUnwantedCopy(launch.kind, sessionId);
    return false;
  }
  placeSession(launch, sessionId, liveFields(launch, project));
  return true;
}

async function start(launch: Launch, project: Project): Promise<void> {
  showTerminal();
  await launchSession(launch, project, takeOverSessions(launch.kind, launch.entityId));
}

/** Ends the current session of the record, which stays in the store, stopped. */
async function endSession(kind: "agent" | "command", entityId: string): Promise<SessionRecord | undefined> {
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

async function stopSession(kind: "agent" | "command", entityId: string): Promise<void> {
  takeOverSessions(kind, entityId);
  await endSession(kind, entityId);
}

async function restart(launch: Launch, project: Project): Promise<void> {
  const current = currentSessionFor(useSessionStore.getState().sessions, launch.kind, launch.entityId);
  if (!current) return start(launch, project);
  const isCurrent = takeOverSessions(launch.kind, launch.entityId);
  await endSession(launch.kind, launch.entityId);
  if (!isCurrent()) return;
  if (await launchSession(launch, project, isCurrent)) showTerminal();
}

/** "Auto-restart on exit" turned off in the record's form: its session is not started again. */
export function autoRestartTurnedOff(kind: "agent" | "command", entityId: string): void {
  const current = currentSessionFor(useSessionStore.getState().sessions, kind, entityId);
  if (current?.autoRestart) useSessionStore.getState().updateSession(current.sessionId, { autoRestart: false });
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
