import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";

/** The hook and the documents it saves as a page loaded afresh has them: nothing held for any tab. */
async function freshModules() {
  vi.resetModules();
  return { ...(await import("./useQuitRequests")), ...(await import("../editor/tabs/documents")) };
}
let { changeBuffer, openPath, useQuitRequests } = await freshModules();

let bridge: FakeBridge;
const refused = vi.fn();

function Host() {
  useQuitRequests(refused);
  return null;
}

beforeEach(async () => {
  ({ changeBuffer, openPath, useQuitRequests } = await freshModules());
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
});
