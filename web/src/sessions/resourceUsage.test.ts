import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../api", async (importOriginal) => {
  const actual = await importOriginal<Record<string, unknown>>();
  return { ...actual, getSessionResourceUsage: vi.fn() };
});

import * as api from "../api";
import {
  formatResourceUsage,
  pollSet,
  runningSessionIds,
  startResourcePolling,
  sumResourceUsage,
  type PageVisibility,
  type ResourceMap,
} from "./resourceUsage";
import { quietConsole } from "../../test/sessionFixtures";

const client = vi.mocked(api);
const usage = (sessionId: string, cpuPercent: number, memoryMb: number) => ({ sessionId, cpuPercent, memoryMb });

beforeEach(() => {
  vi.resetAllMocks();
  vi.useFakeTimers();
  quietConsole();
});
afterEach(() => vi.useRealTimers());

describe("resource usage texts", () => {
  it.each([
    [undefined, "CPU 0.0%  MEM 0 MB"],
    [usage("s", 12.345, 99.5), "CPU 12.3%  MEM 100 MB"],
    [usage("s", 0, 0.4), "CPU 0.0%  MEM 0 MB"],
  ])("formats %j as %j", (record, text) => {
    expect(formatResourceUsage(record)).toBe(text);
  });

  it("sums the given sessions into a project record, a missing one counting as zero", () => {
    const map: ResourceMap = new Map([
      ["a", usage("a", 1.5, 10)],
      ["b", usage("b", 2, 20.25)],
      ["x", usage("x", 50, 50)],
    ]);
    expect(sumResourceUsage(["a", "b", "gone"], map)).toEqual(usage("project", 3.5, 30.25));
  });

  it("polls the distinct, non-empty ids in sorted order", () => {
    expect(pollSet(["b", "", "a", "b"])).toEqual(["a", "b"]);
  });

  it("measures only the sessions whose program runs", () => {
    const record = (sessionId: string, status: "running" | "stopped", error?: string) =>
      ({ sessionId, projectId: "p1", label: sessionId, shell: "bash", status, error });
    expect(
      runningSessionIds([
        record("live", "running"),
        record("ended", "stopped"),
        record("agent-error-1", "stopped", "Failed to start Codex."),
      ]),
    ).toEqual(["live"]);
  });
});

describe("resource usage polling", () => {
  it("polls at once and on every interval, replacing the whole map", async () => {
    const maps: ResourceMap[] = [];
    client.getSessionResourceUsage
      .mockResolvedValueOnce([usage("a", 1, 1), usage("b", 2, 2)])
      .mockResolvedValueOnce([usage("b", 3, 3)]);
    const stop = startResourcePolling(["a", "b"], 2500, (m) => maps.push(m));
    await vi.advanceTimersByTimeAsync(0);
    expect(client.getSessionResourceUsage).toHaveBeenCalledWith(["a", "b"]);
    await vi.advanceTimersByTimeAsync(2500);
    stop();
    expect(maps.map((m) => [...m.keys()])).toEqual([["a", "b"], ["b"]]);
  });

  it("passes an answer on only when its figures differ from the last one", async () => {
    const maps: ResourceMap[] = [];
    client.getSessionResourceUsage
      .mockResolvedValueOnce([usage("a", 1, 1)])
      .mockResolvedValueOnce([usage("a", 1, 1)])
      .mockResolvedValueOnce([usage("a", 1, 2)])
      .mockResolvedValueOnce([usage("a", 1, 2), usage("b", 0, 0)]);
    const stop = startResourcePolling(["a", "b"], 2500, (m) => maps.push(m));
    await vi.advanceTimersByTimeAsync(3 * 2500);
    stop();
    expect(maps.map((m) => [...m.values()])).toEqual([
      [usage("a", 1, 1)],
      [usage("a", 1, 2)],
      [usage("a", 1, 2), usage("b", 0, 0)],
    ]);
  });

  it("empties the map for no ids, and no timer runs after, without asking the core", async () => {
    const maps: ResourceMap[] = [];
    const stop = startResourcePolling([], 2500, (m) => maps.push(m));
    await vi.advanceTimersByTimeAsync(2 * 2500);
    expect(vi.getTimerCount()).toBe(0);
    stop();
    expect(maps).toEqual([new Map()]);
    expect(client.getSessionResourceUsage).not.toHaveBeenCalled();
  });

  it("measures nothing and runs no timer while the page is hidden, and measures at once when it shows again", async () => {
    let hidden = false;
    let changed = () => {};
    const visibility: PageVisibility = {
      hidden: () => hidden,
      watch: (cb) => {
        changed = cb;
        return () => (changed = () => {});
      },
    };
    client.getSessionResourceUsage.mockResolvedValue([usage("a", 1, 1)]);
    const stop = startResourcePolling(["a"], 2500, () => {}, visibility);
    await vi.advanceTimersByTimeAsync(0);
    hidden = true;
    changed();
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(4 * 2500);
    expect(client.getSessionResourceUsage).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1000);
    hidden = false;
    changed();
    await vi.advanceTimersByTimeAsync(0);
    expect(client.getSessionResourceUsage).toHaveBeenCalledTimes(2);
    // The interval starts again from the moment the page showed.
    await vi.advanceTimersByTimeAsync(2499);
    expect(client.getSessionResourceUsage).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(client.getSessionResourceUsage).toHaveBeenCalledTimes(3);
    stop();
    changed();
    await vi.advanceTimersByTimeAsync(2500);
    expect(client.getSessionResourceUsage).toHaveBeenCalledTimes(3);
  });

  it("keeps the last map when a poll fails and drops answers after the stop", async () => {
    const maps: ResourceMap[] = [];
    let late: (v: ReturnType<typeof usage>[]) => void = () => {};
    client.getSessionResourceUsage
      .mockRejectedValueOnce("ps failed")
      .mockReturnValueOnce(new Promise((resolve) => (late = resolve)));
    const stop = startResourcePolling(["a"], 2500, (m) => maps.push(m));
    await vi.advanceTimersByTimeAsync(2500);
    stop();
    late([usage("a", 1, 1)]);
    await vi.advanceTimersByTimeAsync(0);
    expect(maps).toEqual([]);
    expect(console.error).toHaveBeenCalled();
  });
});
