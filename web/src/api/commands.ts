// One function per core command: the command name, its argument keys and the two
// defaults live here and nowhere else. Nothing is retried, cached or reshaped.

import { invoke } from "./bridge";
import type {
  Agent,
  AgentFields,
  AgentTemplate,
  AgentUsage,
  BufferedPtyData,
  Command,
  CommandFields,
  HeldSession,
  CreateAgentInput,
  CreateCommandInput,
  CreateProjectInput,
  DownloadedUpdate,
  EditorStateDto,
  FileNode,
  FileReadResult,
  Project,
  PtyReplay,
  PtySize,
  SessionResourceUsage,
  ShellInfo,
  UpdateCheckResult,
  UpdateProjectInput,
  VsCodeWebSession,
  VsCodeWebStatus,
  WriteCheckResult,
} from "./types";

// Projects
export const getProjects = () => invoke<Project[]>("get_projects");
export const createProject = (input: CreateProjectInput) => invoke<Project>("create_project", { ...input });
export const updateProject = (input: UpdateProjectInput) => invoke<Project>("update_project", { ...input });
export const deleteProject = (id: string) => invoke<null>("delete_project", { id });
export const reorderProjects = (projectIds: string[]) => invoke<null>("reorder_projects", { projectIds });
export const setLastOpened = (id: string) => invoke<null>("set_last_opened", { id });

// VS Code
export const getVsCodeWebStatus = () => invoke<VsCodeWebStatus>("get_vscode_web_status");
export const startVsCodeWebEditor = (projectId: string, projectPath: string) =>
  invoke<VsCodeWebSession>("start_vscode_web_editor", { projectId, projectPath });
export const openProjectInVsCode = (projectId: string) => invoke<null>("open_project_in_vscode", { projectId });

// Updates
export const checkForUpdates = () => invoke<UpdateCheckResult>("check_for_updates");
export const downloadUpdate = () => invoke<DownloadedUpdate>("download_update");
export const launchUpdateInstaller = (path: string) => invoke<null>("launch_update_installer", { path });

// Files and folders
export const openFolderDialog = () => invoke<string | null>("open_folder_dialog");
export const readDir = (path: string) => invoke<FileNode[]>("read_dir", { path });
export const readFileMeta = (path: string, force: boolean = false) =>
  invoke<FileReadResult>("read_file_meta", { path, force });
export const readFileBase64 = (path: string) => invoke<string>("read_file_base64", { path });
export const writeFileChecked = (
  path: string,
  content: string,
  expectedMtimeMs: number | null,
  force: boolean = false,
) => invoke<WriteCheckResult>("write_file_checked", { path, content, expectedMtimeMs: expectedMtimeMs ?? null, force });
export const getEditorState = (projectId: string) => invoke<EditorStateDto>("get_editor_state", { projectId });
export const saveEditorState = (projectId: string, openFiles: string[], activeFile: string | null) =>
  invoke<null>("save_editor_state", { projectId, openFiles, activeFile });
export const createFile = (path: string) => invoke<null>("create_file", { path });
export const createDir = (path: string) => invoke<null>("create_dir", { path });
export const renamePath = (from: string, to: string) => invoke<null>("rename_path", { from, to });
export const deletePath = (path: string) => invoke<null>("delete_path", { path });
export const revealInFileManager = (path: string) => invoke<null>("reveal_in_file_manager", { path });
export const pastePath = (source: string, targetDir: string, moveItem: boolean) =>
  invoke<string>("paste_path", { source, targetDir, moveItem });
export const watchDir = (projectId: string, path: string) => invoke<null>("watch_dir", { projectId, path });
export const unwatchDir = (projectId: string) => invoke<null>("unwatch_dir", { projectId });

// Terminal sessions
export const spawnTerminal = (projectId: string, shell: string | null, cwd: string) =>
  invoke<string>("spawn_terminal", { projectId, shell, cwd });
export const killTerminal = (sessionId: string) => invoke<null>("kill_terminal", { sessionId });
export const restartTerminal = (sessionId: string) => invoke<string>("restart_terminal", { sessionId });
export const detectShells = () => invoke<string[]>("detect_shells");
export const ptyWrite = (sessionId: string, data: string) => invoke<null>("pty_write", { sessionId, data });
export const ptyResize = (sessionId: string, size: PtySize) => invoke<null>("pty_resize", { sessionId, ...size });
export const ptySnapshot = (sessionId: string) => invoke<BufferedPtyData[]>("pty_snapshot", { sessionId });
export const ptyReplay = (sessionId: string) => invoke<PtyReplay>("pty_replay", { sessionId });
export const listSessions = () => invoke<HeldSession[]>("list_sessions");
export const getSessionResourceUsage = (sessionIds: string[]) =>
  invoke<SessionResourceUsage[]>("get_session_resource_usage", { sessionIds });

// Agents
export const getAgents = (projectId: string) => invoke<Agent[]>("get_agents", { projectId });
export const getAgentTemplates = () => invoke<AgentTemplate[]>("get_agent_templates");
export const createAgent = (input: CreateAgentInput) => invoke<Agent>("create_agent", { ...input });
export const updateAgent = (id: string, fields: AgentFields) => invoke<Agent>("update_agent", { id, ...fields });
export const deleteAgent = (id: string) => invoke<null>("delete_agent", { id });
export const spawnAgent = (agentId: string) => invoke<string>("spawn_agent", { agentId });
export const killAgent = (sessionId: string) => invoke<null>("kill_agent", { sessionId });

// Saved commands
export const getCommands = (projectId: string) => invoke<Command[]>("get_commands", { projectId });
export const createCommand = (input: CreateCommandInput) => invoke<Command>("create_command", { ...input });
export const updateCommand = (id: string, fields: CommandFields) =>
  invoke<Command>("update_command", { id, ...fields });
export const deleteCommand = (id: string) => invoke<null>("delete_command", { id });
export const runCommand = (commandId: string, vars: Record<string, string>, cwd?: string) =>
  invoke<string>("run_command", { commandId, vars, cwd });
export const stopCommand = (sessionId: string) => invoke<null>("stop_command", { sessionId });
export const listShells = () => invoke<ShellInfo[]>("list_shells");

// Quitting
export const answerQuitRequest = (requestId: number, ready: boolean) =>
  invoke<null>("answer_quit_request", { requestId, ready });
/** The page has the quit request and its saves are still under way. */
export const noteQuitProgress = (requestId: number) => invoke<null>("note_quit_progress", { requestId });
/** Quits without asking the page again, after the user was told what would be lost. */
export const quitAnyway = () => invoke<null>("quit_anyway");

// Agent usage
export const fetchAgentUsage = (agentType: string) => invoke<AgentUsage>("fetch_agent_usage", { agentType });
