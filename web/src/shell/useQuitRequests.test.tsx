import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";

/** The hook and the documents it saves as a page loaded afresh has them: nothing held for any tab. */
async function freshModules() {
  vi.resetModules();
  return { ...(await import("./useQuitRequests")), ...(await import("../editor/tabs/documents")) };
}
let { changeBuffer, openPath, useQuitRequests, QUIT_PROGRESS_MS } = await freshModules();

let bridge: FakeBridge;
const refused = vi.fn();

function Host() {
  useQuitRequests(refused);
  return null;
}

beforeEach(async () => {
  ({ changeBuffer, openPath, useQuitRequests, QUIT_PROGRESS_MS } = await freshModules());
  bridge = installFakeBridge();
  bridge.answers.set("read_file_meta", () => ({ content: "disk", mtimeMs: 1, size: 4, isBinary: false, tooLarge: false, lineEnding: "lf" }));
  refused.mockReset();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("a quit request", () => {
  it.each([
    ["writes the waiting text and lets the program end", () => ({ mtimeMs: 2, conflict: false }), true, null],
    [
      "keeps the program open when the text cannot be written, and says why",
      () => Promise.reject("Read-only file system (os error 30)"),
      false,
      "Vantorel did not quit, so that no text is lost. a.ts: The file could not be saved: Read-only file system (os error 30)",
    ],
  ])("%s", async (_name, write, ready, text) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answers.set("write_file_checked", write);
    render(<Host />);
    openPath("p", "/p/a.ts");
    await act(async () => {});
    changeBuffer("p:/p/a.ts", "typed just before quitting");
    await act(async () => bridge.emit("app:quitRequested", { requestId: 7 }));
    const calls = bridge.calls.map((c) => c.cmd).filter((c) => c === "write_file_checked" || c === "answer_quit_request");
    expect(calls).toEqual(["write_file_checked", "answer_quit_request"]);
    expect(bridge.calls.find((c) => c.cmd === "answer_quit_request")?.args).toEqual({ requestId: 7, ready });
    expect(refused.mock.calls.map((c) => c[0])).toEqual(text === null ? [] : [text]);
  });

  it("tells the desktop at once and then every second that a slow save is still under way, and stops once it answers", async () => {
    vi.useFakeTimers();
    try {
      let finish: (v: unknown) => void = () => {};
      bridge.answers.set("write_file_checked", () => new Promise((resolve) => (finish = resolve)));
      render(<Host />);
      openPath("p", "/p/big.log");
      await act(async () => {});
      changeBuffer("p:/p/big.log", "typed into a large file");
      await act(async () => bridge.emit("app:quitRequested", { requestId: 9 }));
      const notes = () => bridge.calls.filter((c) => c.cmd === "note_quit_progress");
      expect(notes().map((c) => c.args)).toEqual([{ requestId: 9 }]);
      await act(async () => vi.advanceTimersByTime(5 * QUIT_PROGRESS_MS));
      expect(notes().length).toBe(6);
      await act(async () => finish({ mtimeMs: 2, conflict: false }));
      await act(async () => vi.advanceTimersByTime(5 * QUIT_PROGRESS_MS));
      expect(notes().length).toBe(6);
      expect(bridge.calls.find((c) => c.cmd === "answer_quit_request")?.args).toEqual({ requestId: 9, ready: true });
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ["quits anyway after saying what would be lost", "Quit Anyway", true],
    ["shows the file that could not be written", "Show a.ts", false],
  ])("after a refusal %s", async (_name, pressed, quits) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answers.set("write_file_checked", () => Promise.reject("No space left on device (os error 28)"));
    bridge.answers.set("plugin:dialog|message", () => pressed);
    render(<Host />);
    openPath("p", "/p/a.ts");
    openPath("p", "/p/b.ts");
    await act(async () => {});
    changeBuffer("p:/p/a.ts", "typed just before quitting");
    await act(async () => bridge.emit("app:quitRequested", { requestId: 3 }));
    const question = bridge.calls.find((c) => c.cmd === "plugin:dialog|message")?.args;
    expect(String(question?.message)).toContain("Quitting anyway loses the unsaved text of a.ts.");
    expect(bridge.namesCalled().includes("quit_anyway")).toBe(quits);
    const { useTabsStore } = await import("../editor/tabs/tabsStore");
    expect(useTabsStore.getState().activeTabId).toBe(quits ? "p:/p/b.ts" : "p:/p/a.ts");
  });
});
