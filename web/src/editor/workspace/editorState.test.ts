// The stored tabs of a project come back once, without taking the place of what the user
// opened while they were on their way.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../../test/fakeBridge";

let bridge: FakeBridge;
let page: typeof import("./editorState") & typeof import("../tabs/tabsStore");

beforeEach(async () => {
  vi.resetModules();
  bridge = installFakeBridge();
  page = { ...(await import("./editorState")), ...(await import("../tabs/tabsStore")) };
});

/** Answers get_editor_state only when the returned function is called. */
function heldState(openFiles: string[], activeFile: string | null): () => void {
  let answer!: () => void;
  bridge.answers.set("get_editor_state", () => new Promise((resolve) => (answer = () => resolve({ openFiles, activeFile }))));
  return () => answer();
}

describe("restoring a project's tabs", () => {
  it.each([
    { what: "nothing", opened: null, shown: "/p/b.ts" },
    { what: "another file", opened: "/p/new.ts", shown: "/p/new.ts" },
    { what: "a stored file", opened: "/p/a.ts", shown: "/p/a.ts" },
  ])("shows $shown when the user opened $what before the stored tabs came", async ({ opened, shown }) => {
    const answer = heldState(["/p/a.ts", "/p/b.ts"], "/p/b.ts");
    const settled = vi.fn();
    const loading = page.loadEditorStateOnce("p", settled);
    await vi.waitFor(() => expect(bridge.namesCalled()).toContain("get_editor_state"));
    if (opened) page.useTabsStore.getState().openFile("p", opened);
    answer();
    await loading;
    const { openTabs, activeTabId } = page.useTabsStore.getState();
    expect(openTabs.map((t) => t.filePath).sort()).toEqual([...new Set(["/p/a.ts", "/p/b.ts", ...(opened ? [opened] : [])])].sort());
    expect(activeTabId).toBe(page.tabId("p", shown));
    expect(settled).toHaveBeenCalledOnce();
  });
});
