import { describe, expect, it } from "vitest";
import { basename, dirname, isSameOrUnder, normalizeSlashes, rebasePath, relativeToRoot } from "./paths";

describe("the path helpers", () => {
  it.each([
    ["C:\\work\\a.txt", "C:/work/a.txt"],
    ["/plain/path", "/plain/path"],
  ])("normalizeSlashes(%s) is %s", (path, expected) => expect(normalizeSlashes(path)).toBe(expected));

  it.each([
    ["/p/src/main.ts", "main.ts", "/p/src"],
    ["C:\\p\\main.ts", "main.ts", "C:/p"],
    ["main.ts", "main.ts", "/"],
    ["/top", "top", "/"],
  ])("basename and dirname of %s", (path, base, dir) => {
    expect(basename(path)).toBe(base);
    expect(dirname(path)).toBe(dir);
  });

  it.each([
    ["/p/a", "/p/a", true],
    ["/p/a/b.ts", "/p/a", true],
    ["\\p\\a\\b.ts", "/p/a", true],
    ["/p/ab", "/p/a", false],
    ["/p", "/p/a", false],
  ])("isSameOrUnder(%s, %s) is %s", (path, root, expected) => expect(isSameOrUnder(path, root)).toBe(expected));

  it.each([
    ["/p/old", "/p/old", "/p/new", "/p/new"],
    ["/p/old/x/y.ts", "/p/old", "/p/new", "/p/new/x/y.ts"],
    ["/p/older/y.ts", "/p/old", "/p/new", null],
    ["/q/y.ts", "/p/old", "/p/new", null],
  ])("rebasePath(%s) from %s to %s is %s", (path, from, to, expected) => expect(rebasePath(path, from, to)).toBe(expected));

  it.each([
    ["/p/src/a.ts", "/p", "src/a.ts"],
    ["/p/src/a.ts", "/p/", "src/a.ts"],
    ["/p", "/p/", "p"],
    ["/elsewhere/a.ts", "/p", "/elsewhere/a.ts"],
    ["C:\\p\\a.ts", "C:\\p", "a.ts"],
  ])("relativeToRoot(%s, %s) is %s", (path, root, expected) => expect(relativeToRoot(path, root)).toBe(expected));
});
