import { describe, expect, it } from "vitest";
import type { FileNode } from "../../api";
import { ancestorFolders, flattenTree, refusedName, revealInFileManagerLabel } from "./treeRows";

const node = (path: string, children: FileNode[] | null = null, isDir = children !== null): FileNode => ({
  name: path.slice(path.lastIndexOf("/") + 1),
  path,
  isDir,
  children,
  extension: null,
});

describe("the explorer's rows", () => {
  const tree = [node("/p/src", [node("/p/src/lib", [node("/p/src/lib/x.ts")]), node("/p/src/a.ts")]), node("/p/b.ts")];
  const rows = (expanded: Record<string, boolean>, pending: Parameters<typeof flattenTree>[2] = null) =>
    flattenTree(tree, expanded, pending, "/p").map((r) => (r.kind === "node" ? `${r.depth}:${r.node.path}` : `${r.depth}:+`));

  it.each([
    ["all collapsed", {}, null, ["0:/p/src", "0:/p/b.ts"]],
    ["one folder open", { "/p/src": true }, null, ["0:/p/src", "1:/p/src/lib", "1:/p/src/a.ts", "0:/p/b.ts"]],
    ["an open folder under a closed one", { "/p/src/lib": true }, null, ["0:/p/src", "0:/p/b.ts"]],
    ["a creation at the root", {}, { parentDirPath: "/p", kind: "file" as const }, ["0:+", "0:/p/src", "0:/p/b.ts"]],
    [
      "a creation in a folder",
      { "/p/src": true },
      { parentDirPath: "/p/src", kind: "folder" as const },
      ["0:/p/src", "1:+", "1:/p/src/lib", "1:/p/src/a.ts", "0:/p/b.ts"],
    ],
  ])("with %s", (_name, expanded, pending, expected) => expect(rows(expanded, pending)).toEqual(expected));

  it("lists only the open rows of a folder of 50,000 entries", () => {
    const big = node("/p/big", Array.from({ length: 50_000 }, (_, i) => node(`/p/big/f${i}`)));
    expect(flattenTree([big], {}, null, "/p")).toHaveLength(1);
    expect(flattenTree([big], { "/p/big": true }, null, "/p")).toHaveLength(50_001);
  });

  it.each([
    ["/p/a/b/c.ts", "/p", ["/p/a", "/p/a/b"]],
    ["/p/c.ts", "/p", []],
    ["/q/a/c.ts", "/p", []],
  ])("expands the folders above %s", (path, root, expected) => expect(ancestorFolders(path, root)).toEqual(expected));

  it.each([
    [".", true],
    ["..", true],
    ["a/b", true],
    ["a\\b", true],
    ["a\0b", true],
    ["...", false],
    [".env", false],
  ])("refuses the name %j: %s", (name, refused) => expect(refusedName(name) !== null).toBe(refused));

  it.each([
    [{ platform: "MacIntel", userAgent: "" }, "Reveal in Finder"],
    [{ platform: "Win32", userAgent: "" }, "Reveal in File Explorer"],
    [{ platform: "Linux x86_64", userAgent: "Mozilla/5.0 (X11; Linux x86_64)" }, "Reveal in File Manager"],
  ])("labels the reveal item for %o as %s", (nav, expected) =>
    expect(revealInFileManagerLabel(nav as Navigator | undefined)).toBe(expected),
  );
});
