// Records exchanged with the core, with the keys the core sends.

export type EditorEngine = "builtin" | "vscodeWeb";

export interface Project {
  id: string;
  name: string;
  path: string;
  color: string;
  badge: string;
  sortOrder: number | null;
  editorEngine: EditorEngine;
  lastOpened: string | null;
  createdAt: string;
  updatedAt: string;
}

export interface Agent {
  id: string;
  projectId: string;
  name: string;
  executable: string;
  args: string[];
  envVars: Record<string, string>;
  workingDir: string | null;
  autoRestart: boolean;
  shell: string | null;
  sortOrder: number | null;
  createdAt: string;
}

export interface AgentTemplate {
  name: string;
  executable: string;
  args: string[];
  description: string | null;
}

export interface Command {
  id: string;
  projectId: string | null;
  name: string;
  command: string;
  description: string | null;
  workingDir: string | null;
  category: string;
  color: string;
  isGlobal: boolean;
  autoRestart: boolean;
  shell: string | null;
  sortOrder: number | null;
  createdAt: string;
}

export interface ShellInfo {
  id: string;
  label: string;
  path: string | null;
}

export interface BufferedPtyData {
  seq: number;
  data: string;
}

export interface PtyExitPayload {
  code: number;
}

/** What a session has written, and its exit code once its output has ended (`pty_replay`). */
export interface PtyReplay {
  chunks: BufferedPtyData[];
  exitCode: number | null;
}

/** A session the core holds, as `list_sessions` answers it. */
export interface HeldSession {
  sessionId: string;
  projectId: string | null;
  kind: "terminal" | "agent" | "command";
  program: string;
  running: boolean;
}

export interface SessionResourceUsage {
  sessionId: string;
  cpuPercent: number;
  memoryMb: number;
}

export interface FileNode {
  name: string;
  path: string;
  isDir: boolean;
  children: FileNode[] | null;
  extension: string | null;
}

export interface FileReadResult {
  content: string;
  mtimeMs: number;
  size: number;
  isBinary: boolean;
  tooLarge: boolean;
  lineEnding: "crlf" | "lf";
}

export interface WriteCheckResult {
  mtimeMs: number;
  conflict: boolean;
}

export interface FsChangePayload {
  kind: "create" | "modify" | "delete";
  path: string;
}

export interface EditorStateDto {
  openFiles: string[];
  activeFile: string | null;
}

export interface VsCodeWebStatus {
  available: boolean;
  provider: string | null;
  executable: string | null;
  source: string | null;
  message: string;
}

export interface VsCodeWebSession {
  projectId: string;
  url: string;
  port: number;
  provider: string;
}

/** A started VS Code Web server ended by itself: its port and how it ended. */
export interface VsCodeWebExitPayload {
  port: number;
  message: string;
}

export interface AgentUsage {
  connected: boolean;
  primary: string | null;
  secondary: string | null;
  limit: string | null;
  error: string | null;
}

export interface AvailableDownload {
  fileSize: number;
  installerType: string;
}

export interface UpdateCheckResult {
  currentVersion: string;
  latestVersion: string;
  minSupportedVersion: string;
  updateAvailable: boolean;
  forceUpdate: boolean;
  channel: string;
  dateUpdated: string;
  changelogUrl: string;
  notes: string[];
  platform: string;
  architecture: string;
  manifestMode: string;
  download: AvailableDownload | null;
  message: string;
}

export interface DownloadedUpdate {
  path: string;
  installerType: string;
  version: string;
}

export interface DownloadProgress {
  downloadedBytes: number;
  totalBytes: number;
  percent: number;
}

// Objects built by callers and sent unchanged.

export interface CreateProjectInput {
  name: string;
  path: string;
  badge: string;
  color: string;
  editorEngine?: EditorEngine;
}

export interface UpdateProjectInput {
  id: string;
  name?: string;
  badge?: string;
  color?: string;
  editorEngine?: EditorEngine;
}

export interface CreateAgentInput {
  projectId: string;
  name: string;
  executable: string;
  args: string[];
  envVars: Record<string, string>;
  autoRestart: boolean;
  /** Absent for the automatic shell. */
  shell?: string;
}

export type AgentFields = Partial<Omit<CreateAgentInput, "projectId">>;

export interface CreateCommandInput {
  projectId: string;
  name: string;
  command: string;
  /** Absent when empty. */
  workingDir?: string;
  /** Absent when empty. */
  description?: string;
  category: string;
  color: string;
  autoRestart: boolean;
  /** Absent for the automatic shell. */
  shell?: string;
}

export type CommandFields = Omit<CreateCommandInput, "projectId">;

export interface PtySize {
  cols: number;
  rows: number;
}
