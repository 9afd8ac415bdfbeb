import { describe, expect, it, vi } from "vitest";
import { pastePrimary, PrimarySelectionWriter } from "./primarySelection";

describe("the PRIMARY selection of the terminals", () => {
  it("is written once per new selection, the newest one while a write is under way", async () => {
    const finishers: Array<() => void> = [];
    const write = vi.fn(() => new Promise<void>((resolve) => finishers.push(resolve)));
    const writer = new PrimarySelectionWriter(write);
    // A selection dragged over three words, then the same one again, then nothing.
    for (const text of ["one", "one two", "one two three", "one two three", ""]) writer.offer(text);
    expect(write.mock.calls).toEqual([["one"]]);
    finishers.shift()!();
    await vi.waitFor(() => expect(write).toHaveBeenCalledTimes(2));
    expect(write).toHaveBeenLastCalledWith("one two three");
    finishers.shift()!();
    await Promise.resolve();
    writer.offer("one two three");
    expect(write).toHaveBeenCalledTimes(2);
  });

  it("goes on after a failed write", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const write = vi.fn().mockRejectedValueOnce("no display").mockResolvedValue(null);
    const writer = new PrimarySelectionWriter(write);
    writer.offer("a");
    writer.offer("b");
    await vi.waitFor(() => expect(write.mock.calls).toEqual([["a"], ["b"]]));
  });

  it.each([
    { case: "its text", read: () => Promise.resolve("make test\n"), pasted: ["make test\n"] },
    { case: "nothing when it is empty", read: () => Promise.resolve(""), pasted: [] },
    { case: "nothing when it cannot be read", read: () => Promise.reject("no display"), pasted: [] },
  ])("pastes $case", async ({ read, pasted }) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const paste = vi.fn();
    await pastePrimary(paste, read);
    expect(paste.mock.calls.map(([text]) => text)).toEqual(pasted);
  });
});
