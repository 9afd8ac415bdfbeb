import { describe, expect, it } from "vitest";
import { badgeToSend, folderName, limitBadge } from "./formLogic";

describe("the project form's helpers", () => {
  it.each([
    ["", "analytics", "ANA"],
    ["   ", "  shop  ", "SHO"],
    [" Go ", "whatever", "Go"],
    ["", "ab", "AB"],
    ["", "😀bc de", "😀BC"],
  ])("badge %j with name %j sends %j", (badge, name, sent) => {
    expect(badgeToSend(badge, name)).toBe(sent);
  });

  it.each([
    ["ABCDE", "ABCD"],
    ["ABC", "ABC"],
    ["😀😀😀😀😀", "😀😀😀😀"],
    ["👨‍👩‍👧‍👦xyzw", "👨‍👩‍👧‍👦xyz"],
  ])("the badge field keeps %j as %j", (typed, kept) => {
    expect(limitBadge(typed)).toBe(kept);
  });

  it.each([
    ["/home/me/shop", "shop"],
    ["C:\\Users\\me\\shop", "shop"],
    ["/home/me/shop/", ""],
    ["shop", "shop"],
  ])("the folder %j is named %j", (path, name) => {
    expect(folderName(path)).toBe(name);
  });
});
