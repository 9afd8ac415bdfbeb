// The count of input a view's page was given, which the window's input queue asks
// for while events wait: what it counts, when it answers, and the view the page
// promised the keyboard to.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { awaitKeyboard, keyboardArrived } from "../../src/editor/vscode/childView";
import { runPageScript } from "./load";

const seen = () => window.__vantorelInputSeen!();

describe("input_count.js", () => {
  beforeEach(() => {
    delete window.__vantorelInputSeen;
    document.body.innerHTML = "";
    runPageScript("input_count");
  });
  afterEach(() => vi.restoreAllMocks());

  it("counts key presses and releases and button presses and releases, wherever in the page they are", async () => {
    const target = document.body.appendChild(document.createElement("textarea"));
    for (const type of ["keydown", "keyup", "keydown"]) target.dispatchEvent(new KeyboardEvent(type, { bubbles: true }));
    // Stopped by the page: counted all the same, in the capture phase.
    target.addEventListener("mousedown", (e) => e.stopPropagation());
    for (const type of ["mousedown", "mouseup"]) target.dispatchEvent(new MouseEvent(type, { bubbles: false }));
    expect(await seen()).toMatchObject({ keys: 3, buttons: 2, framed: false });
  });

  it("answers with the count it had when asked, once the page has drawn twice", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    let answer: unknown = null;
    void seen().then((a) => (answer = a));
    window.dispatchEvent(new KeyboardEvent("keydown"));  // after the question: not in its answer
    await Promise.resolve();
    expect(answer).toBeNull();
    frames.shift()!(0);
    await Promise.resolve();
    expect(answer).toBeNull();
    frames.shift()!(0);
    await vi.waitFor(() => expect(answer).toMatchObject({ keys: 0 }));
  });

  it("says whether the page has the keyboard, and the view it is promised to, as they are when it answers", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    const focus = vi.spyOn(document, "hasFocus").mockReturnValue(false);
    const answer = seen();
    // The page learns of its focus, and makes its promise, after the events that caused them.
    focus.mockReturnValue(true);
    awaitKeyboard("vscode-web-editor-p3");
    frames.shift()!(0);
    frames.shift()!(0);
    expect(await answer).toMatchObject({ focused: true, awaits: "vscode-web-editor-p3" });
    keyboardArrived("vscode-web-editor-p3");
  });

  it("answers at once while the page is hidden, which draws nothing", async () => {
    vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    const raf = vi.spyOn(window, "requestAnimationFrame");
    expect(await seen()).toMatchObject({ keys: 0, buttons: 0 });
    expect(raf).not.toHaveBeenCalled();
  });

  it("says when the keyboard is in a frame of the page, whose input it cannot count", async () => {
    const frame = document.createElement("iframe");
    vi.spyOn(document, "activeElement", "get").mockReturnValue(frame);
    expect((await seen()).framed).toBe(true);
  });

  it("tells the view the page promised the keyboard to, until it is withdrawn", async () => {
    expect((await seen()).awaits).toBe("");
    awaitKeyboard("vscode-web-editor-p3");
    expect((await seen()).awaits).toBe("vscode-web-editor-p3");
    keyboardArrived("vscode-web-editor-p1");  // another view's: the promise stands
    expect((await seen()).awaits).toBe("vscode-web-editor-p3");
    keyboardArrived("vscode-web-editor-p3");
    expect((await seen()).awaits).toBe("");
  });

  it("counts only in the top frame of a page", () => {
    delete window.__vantorelInputSeen;
    vi.spyOn(window, "top", "get").mockReturnValue({} as Window);
    runPageScript("input_count");
    expect(window.__vantorelInputSeen).toBeUndefined();
  });
});
