import { describe, expect, it } from "vitest";
import {
  clearFocusedTerminal,
  routeEditCommand,
  setFocusedTerminal,
  type EditableTerminal,
} from "./editRouting";
import { useEditRoutingFixture } from "../../test/editRoutingFixture";

const bridge = useEditRoutingFixture();

function fakeTerminal(selection = ""): EditableTerminal & { pasted: string[] } {
  let selected = selection;
  const pasted: string[] = [];
  return {
    pasted,
    hasSelection: () => selected !== "",
    getSelection: () => selected,
    clearSelection: () => (selected = ""),
    selectAll: () => (selected = "everything"),
    paste: (text) => pasted.push(text),
  };
}

function mountTerminalInput(): HTMLTextAreaElement {
  const host = document.createElement("div");
  host.className = "vanto-terminal-host";
  const input = document.createElement("textarea");
  host.appendChild(input);
  document.body.appendChild(host);
  input.focus();
  return input;
}

function mountField(value: string, start: number, end: number): HTMLInputElement {
  const field = document.createElement("input");
  field.value = value;
  document.body.appendChild(field);
  field.focus();
  field.setSelectionRange(start, end);
  return field;
}

const clipboardWrites = () =>
  bridge().calls.filter((c) => c.cmd === "plugin:clipboard-manager|write_text").map((c) => c.args.text);

describe("edit commands in a focused terminal", () => {
  it("copies a selection to the clipboard and clears it", async () => {
    const terminal = fakeTerminal("ls -la");
    mountTerminalInput();
    setFocusedTerminal(terminal, "s1");
    await routeEditCommand("copy");
    expect(clipboardWrites()).toEqual(["ls -la"]);
    expect(terminal.hasSelection()).toBe(false);
    clearFocusedTerminal(terminal);
  });

  it("sends Control-C for a copy without a selection", async () => {
    const terminal = fakeTerminal();
    mountTerminalInput();
    setFocusedTerminal(terminal, "s1");
    await routeEditCommand("copy");
    expect(bridge().calls).toEqual([{ cmd: "pty_write", args: { sessionId: "s1", data: "\u0003" } }]);
    clearFocusedTerminal(terminal);
  });

  it("pastes once when the webview's own paste event came first", async () => {
    const terminal = fakeTerminal();
    const input = mountTerminalInput();
    setFocusedTerminal(terminal, "s1");
    input.dispatchEvent(new Event("paste", { bubbles: true }));
    await routeEditCommand("paste");
    expect(terminal.pasted).toEqual([]);
    clearFocusedTerminal(terminal);
  });

  it("pastes the clipboard text through the emulator", async () => {
    const terminal = fakeTerminal();
    mountTerminalInput();
    setFocusedTerminal(terminal, "s2");
    await routeEditCommand("paste");
    expect(terminal.pasted).toEqual(["clip"]);
    clearFocusedTerminal(terminal);
  });
});

describe("edit commands in a text field", () => {
  it.each([
    ["copy", "hello world", "hello"],
    ["cut", " world", "hello"],
  ])("%s takes the selection to the clipboard", async (command, left, written) => {
    const field = mountField("hello world", 0, 5);
    const inputs: string[] = [];
    field.addEventListener("input", (e) => inputs.push((e as InputEvent).inputType));
    await routeEditCommand(command as "copy" | "cut");
    expect(clipboardWrites()).toEqual([written]);
    expect(field.value).toBe(left);
    expect(inputs).toEqual(command === "cut" ? ["deleteByCut"] : []);
  });

  it("pastes in place of the selection and announces the change", async () => {
    const field = mountField("a-b", 1, 2);
    const inputs: string[] = [];
    field.addEventListener("input", (e) => inputs.push((e as InputEvent).inputType));
    await routeEditCommand("paste");
    expect(field.value).toBe("aclipb");
    expect(inputs).toEqual(["insertFromPaste"]);
  });
});
