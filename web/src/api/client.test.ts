import { afterEach, beforeEach, describe, expect, it } from "vitest";
import * as api from "./index";
import type { BridgeEvent } from "./bridge";

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

let calls: Call[];
let handlers: Map<string, (e: BridgeEvent) => void>;
let answer: (cmd: string) => Promise<unknown>;

beforeEach(() => {
  calls = [];
  handlers = new Map();
  answer = () => Promise.resolve(null);
  window.__VANTOREL__ = {
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      return answer(cmd);
    },
    listen: (event, handler) => {
      handlers.set(event, handler);
      return Promise.resolve(() => handlers.delete(event));
    },
  };
});

afterEach(() => {
  delete window.__VANTOREL__;
});

async function sent(run: () => Promise<unknown>): Promise<Call> {
  await run();
  expect(calls).toHaveLength(1);
  return calls[0];
}

// Which commands and keys the client uses is checked against the core's command
// table by the command contract test of the unit tests. What that cannot see is
// how the functions fill the keys: the order of their parameters, their defaults,
// optional values left out rather than sent as undefined, nested objects flattened
// into the arguments, and the desktop layer's own (plugin) calls.
// [function call, command name, exact argument object sent]
const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ["readFileMeta without force", () => api.readFileMeta("/f"), "read_file_meta", { path: "/f", force: false }],
  ["readFileMeta with force", () => api.readFileMeta("/f", true), "read_file_meta", { path: "/f", force: true }],
  [
    "writeFileChecked with a time and no force",
    () => api.writeFileChecked("/f", "x", 12.5),
    "write_file_checked",
    { path: "/f", content: "x", expectedMtimeMs: 12.5, force: false },
  ],
  [
    "writeFileChecked with null time",
    () => api.writeFileChecked("/f", "x", null, true),
    "write_file_checked",
    { path: "/f", content: "x", expectedMtimeMs: null, force: true },
  ],
  [
    "writeFileChecked with a zero time",
    () => api.writeFileChecked("/f", "x", 0),
    "write_file_checked",
    { path: "/f", content: "x", expectedMtimeMs: 0, force: false },
  ],
  [
    "saveEditorState",
    () => api.saveEditorState("1", ["/a"], null),
    "save_editor_state",
    { projectId: "1", openFiles: ["/a"], activeFile: null },
  ],
  ["renamePath", () => api.renamePath("/a", "/b"), "rename_path", { from: "/a", to: "/b" }],
  [
    "pastePath",
    () => api.pastePath("/a", "/d", true),
    "paste_path",
    { source: "/a", targetDir: "/d", moveItem: true },
  ],
  ["watchDir", () => api.watchDir("1", "/p"), "watch_dir", { projectId: "1", path: "/p" }],
  [
    "startVsCodeWebEditor",
    () => api.startVsCodeWebEditor("1", "/p"),
    "start_vscode_web_editor",
    { projectId: "1", projectPath: "/p" },
  ],
  [
    "spawnTerminal with the default shell",
    () => api.spawnTerminal("1", null, "/p"),
    "spawn_terminal",
    { projectId: "1", shell: null, cwd: "/p" },
  ],
  ["ptyWrite", () => api.ptyWrite("s", "ls\r"), "pty_write", { sessionId: "s", data: "ls\r" }],
  [
    "ptyResize sends one flat object",
    () => api.ptyResize("s", { cols: 80, rows: 24 }),
    "pty_resize",
    { sessionId: "s", cols: 80, rows: 24 },
  ],
  [
    "createAgent with the automatic shell",
    () =>
      api.createAgent({
        projectId: "1",
        name: "a",
        executable: "claude",
        args: [],
        envVars: { K: "v" },
        autoRestart: false,
        shell: undefined,
      }),
    "create_agent",
    { projectId: "1", name: "a", executable: "claude", args: [], envVars: { K: "v" }, autoRestart: false },
  ],
  [
    "updateAgent sends the id beside the fields",
    () => api.updateAgent("a1", { name: "b", shell: "/bin/bash" }),
    "update_agent",
    { id: "a1", name: "b", shell: "/bin/bash" },
  ],
  [
    "createCommand leaves empty optional keys out",
    () =>
      api.createCommand({
        projectId: "1",
        name: "c",
        command: "make",
        category: "general",
        color: "#4c8cf5",
        autoRestart: true,
      }),
    "create_command",
    { projectId: "1", name: "c", command: "make", category: "general", color: "#4c8cf5", autoRestart: true },
  ],
  [
    "updateCommand sends the id beside the fields",
    () =>
      api.updateCommand("c1", {
        name: "c",
        command: "make",
        workingDir: "/p",
        description: "d",
        category: "build",
        color: "#fff",
        autoRestart: false,
        shell: "zsh",
      }),
    "update_command",
    {
      id: "c1",
      name: "c",
      command: "make",
      workingDir: "/p",
      description: "d",
      category: "build",
      color: "#fff",
      autoRestart: false,
      shell: "zsh",
    },
  ],
  [
    "runCommand without a cwd",
    () => api.runCommand("c1", { name: "x" }),
    "run_command",
    { commandId: "c1", vars: { name: "x" } },
  ],
  [
    "runCommand with a cwd",
    () => api.runCommand("c1", {}, "/p"),
    "run_command",
    { commandId: "c1", vars: {}, cwd: "/p" },
  ],
  ["appVersion", () => api.appVersion(), "plugin:app|version", {}],
  ["openExternal", () => api.openExternal("https://x.test/"), "plugin:shell|open", { path: "https://x.test/" }],
  [
    "clipboardWriteText",
    () => api.clipboardWriteText("hi"),
    "plugin:clipboard-manager|write_text",
    { text: "hi" },
  ],
  ["clipboardReadText", () => api.clipboardReadText(), "plugin:clipboard-manager|read_text", {}],
  [
    "messageDialog",
    () => api.messageDialog("Sure?", { title: "T", kind: "warning", buttons: { ok: "Yes", cancel: "No" } }),
    "plugin:dialog|message",
    { message: "Sure?", title: "T", kind: "warning", buttons: { ok: "Yes", cancel: "No" } },
  ],
  [
    "popupMenu",
    () =>
      api.popupMenu(
        [{ kind: "item", id: "0", text: "Add Project", accelerator: undefined, enabled: true }, { kind: "separator" }],
        10,
        20,
      ),
    "plugin:menu|popup",
    { items: [{ kind: "item", id: "0", text: "Add Project", enabled: true }, { kind: "separator" }], x: 10, y: 20 },
  ],
  ["startWindowDragging", () => api.startWindowDragging(), "plugin:window|start_dragging", {}],
];

describe("the command client", () => {
  it.each(cases)("%s sends its command with exactly these arguments", async (_name, run, cmd, args) => {
    const call = await sent(run);
    expect(call.cmd).toBe(cmd);
    expect(call.args).toStrictEqual(args);
    expect(Object.keys(call.args)).toEqual(Object.keys(args));
  });

  it("rejects with the core's error text unchanged", async () => {
    const text = "error returned from database: (code: 2067) UNIQUE constraint failed: projects.path";
    answer = () => Promise.reject(text);
    await expect(api.createProject({ name: "a", path: "/p", badge: "A", color: "#fff" })).rejects.toBe(text);
  });

  it("resolves with the core's answer unchanged", async () => {
    const records = [{ seq: 1, data: "a" }];
    answer = () => Promise.resolve(records);
    await expect(api.ptySnapshot("s")).resolves.toBe(records);
  });

  it("rejects every call when the desktop bridge is missing", async () => {
    delete window.__VANTOREL__;
    await expect(api.getProjects()).rejects.toBe("The desktop bridge is not available.");
    await expect(api.onPtyExit("s", () => {})).rejects.toBe("The desktop bridge is not available.");
  });
});

describe("the event subscriptions", () => {
  it("hands a pty data handler the text first and the sequence number second", async () => {
    const got: unknown[][] = [];
    await api.onPtyData("s1", (...args) => {
      got.push(args);
    });
    handlers.get("pty:data:s1")!({ event: "pty:data:s1", payload: { seq: 7, data: "hello" } });
    expect(got).toEqual([["hello", 7]]);
  });

  it.each([
    ["pty exit", "pty:exit:s1", (h: (v: unknown) => void) => api.onPtyExit("s1", h), { code: 3 }, 3],
    [
      "folder change",
      "fs:change:p1",
      (h: (v: unknown) => void) => api.onFsChange("p1", h),
      { kind: "create", path: "/p/a" },
      { kind: "create", path: "/p/a" },
    ],
    [
      "download progress",
      "update:download-progress",
      (h: (v: unknown) => void) => api.onDownloadProgress(h),
      { downloadedBytes: 1, totalBytes: 2, percent: 50 },
      { downloadedBytes: 1, totalBytes: 2, percent: 50 },
    ],
    [
      "update menu",
      "menu:checkForUpdates",
      (h: (v: unknown) => void) => api.onCheckForUpdatesMenu(h),
      null,
      { event: "menu:checkForUpdates", payload: null },
    ],
    [
      "menu event by name",
      "menu:copy",
      (h: (v: unknown) => void) => api.onMenuEvent("menu:copy", h),
      null,
      { event: "menu:copy", payload: null },
    ],
  ])("the %s subscription listens to %s and hands on its value", async (_n, event, subscribe, payload, expected) => {
    const got: unknown[] = [];
    const unlisten = await subscribe((v) => got.push(v));
    handlers.get(event)!({ event, payload });
    expect(got).toEqual([expected]);
    unlisten();
    expect(handlers.has(event)).toBe(false);
  });

  it("rejects the subscription when listening fails", async () => {
    window.__VANTOREL__!.listen = () => Promise.reject("listen failed");
    await expect(api.onFsChange("p", () => {})).rejects.toBe("listen failed");
  });
});

describe("errorText", () => {
  it.each([
    ["an error object", new Error("boom"), "boom"],
    ["a plain text", "project not found", "project not found"],
    ["an object with a message", { message: "m" }, "m"],
    ["a number", 42, "42"],
  ])("turns %s into display text", (_n, value, text) => {
    expect(api.errorText(value)).toBe(text);
  });
});
