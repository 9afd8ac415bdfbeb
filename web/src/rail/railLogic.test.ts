import { describe, expect, it } from "vitest";
import { dropIndexFor, dropMovesProject, moveToIndex, railBadgeText } from "./railLogic";

describe("the rail's badge text", () => {
  it.each([
    ["ABCD", "ABC"],
    ["GO", "GO"],
    ["", ""],
    ["😀😀😀😀", "😀😀😀"],
    ["👩‍💻AB", "👩‍💻AB"],
    ["🇩🇪🇫🇷🇮🇹🇪🇸", "🇩🇪🇫🇷🇮🇹"],
    ["éßüx", "éßü"],
    ["e\u0301fgh", "e\u0301fg"],
  ])("shows %j as %j", (badge, shown) => {
    expect(railBadgeText(badge)).toBe(shown);
  });
});

describe("where a dragged project lands", () => {
  // Three items of 30 px, starting at 0, 34 and 68 (middles at 15, 49 and 83).
  const items = [0, 34, 68].map((top) => ({ top, height: 30 }));

  it.each([
    [-10, 0],
    [14, 0],
    [16, 1],
    [49, 2],
    [50, 2],
    [84, 3],
    [500, 3],
  ])("a pointer at %i gives drop index %i", (y, index) => {
    expect(dropIndexFor(y, items)).toBe(index);
  });

  it.each([
    ["its own position", 1, 1, false],
    ["the position right after it", 1, 2, false],
    ["a position above it", 1, 0, true],
    ["the end of the list", 0, 3, true],
    ["no drop index", 0, null, false],
  ])("a drop at %s moves the project: %s", (_name, from, drop, moves) => {
    expect(dropMovesProject(from, drop)).toBe(moves);
  });

  it.each([
    ["the second to just below the first", "b", 1, null],
    ["the second to just above the third", "b", 2, null],
    ["the first below the last", "a", 3, ["b", "c", "a"]],
    ["the last above the first", "c", 0, ["c", "a", "b"]],
    ["the first to above the third", "a", 2, ["b", "a", "c"]],
    ["the last past the end, clamped", "c", 9, null],
    ["the first to a negative index, clamped", "b", -5, ["b", "a", "c"]],
    ["an unknown project", "x", 0, null],
  ])("moving %s gives %j", (_name, id, index, expected) => {
    expect(moveToIndex(["a", "b", "c"], id, index)).toEqual(expected);
  });
});
