import { describe, expect, it } from "vitest";
import type { FileNode } from "../../api";
import { breadcrumbSegments, fuzzyScore, listEntries, rankEntries, type QuickOpenEntry } from "./fuzzy";

const file = (path: string): FileNode => {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return { name, path, isDir: false, children: null, extension: dot > 0 ? name.slice(dot + 1) : null };
};
const folder = (path: string, children: FileNode[] | null): FileNode => ({
  name: path.slice(path.lastIndexOf("/") + 1),
  path,
  isDir: true,
  children,
  extension: null,
});

describe("the fuzzy score", () => {
  it.each([
    ["", "anything", 0],
    ["ab", "ab", 10],
    ["AB", "ab", 10],
    ["ab", "xaxb", 2],
    ["mt", "main.ts", 8],
    ["ba", "ab", null],
    ["abc", "ab", null],
    ["s", "a s", 4],
  ])("of %s in %s is %s", (query, text, expected) => expect(fuzzyScore(query, text)).toBe(expected));
});

describe("the quick-open list", () => {
  const listing = [
    folder("/p/src", [folder("/p/src/lib", [file("/p/src/lib/deep.ts")]), file("/p/src/main.ts")]),
    folder("/p/far", null),
    file("/p/README.md"),
  ];

  it("walks the listing depth first and skips folders without children", () => {
    expect(listEntries(listing, "/p").map((e) => e.rel)).toEqual(["src/lib/deep.ts", "src/main.ts", "README.md"]);
  });

  const entry = (rel: string): QuickOpenEntry => ({ path: `/p/${rel}`, name: rel.slice(rel.lastIndexOf("/") + 1), rel, extension: null });

  it.each([
    ["an empty query keeps list order", "", ["b/ab", "ab", "x/ba"], ["b/ab", "ab", "x/ba"]],
    ["a name match beats a path-only match", "ab", ["a/xb", "q/ab"], ["q/ab", "a/xb"]],
    ["equal scores put the shorter path first", "ab", ["long/ab", "s/ab"], ["s/ab", "long/ab"]],
    ["letters in the wrong order only match through the path", "ab", ["a/ba", "x/ba"], ["a/ba"]],
    ["a file named by the query beats a folder named by it", "main", ["main-docs/notes.md", "mobile/app/main.ts"], ["mobile/app/main.ts", "main-docs/notes.md"]],
  ])("%s", (_name, query, rels, expected) => {
    expect(rankEntries(rels.map(entry), query).map((e) => e.rel)).toEqual(expected);
  });

  it("draws at most fifty results", () => {
    const many = Array.from({ length: 80 }, (_, i) => entry(`f${i}.ts`));
    expect(rankEntries(many, "")).toHaveLength(50);
    expect(rankEntries(many, "f")).toHaveLength(50);
  });
});

describe("the breadcrumb", () => {
  it.each([
    ["/p/src/lib/a.ts", "/p", ["src", "lib", "a.ts"]],
    ["/p/a.ts", "/p", ["a.ts"]],
    ["/q/a.ts", "/p", ["q", "a.ts"]],
    ["C:\\p\\src\\a.ts", "C:\\p", ["src", "a.ts"]],
  ])("of %s under %s", (path, root, expected) => expect(breadcrumbSegments(path, root)).toEqual(expected));
});
