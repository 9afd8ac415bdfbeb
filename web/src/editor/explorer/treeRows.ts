// The explorer's tree as the flat list of rows that are on screen when scrolled to them:
// only expanded folders contribute their children, so a large tree costs what is open.

import type { FileNode } from "../../api";
import { normalizeSlashes } from "../paths";

export type CreationKind = "file" | "folder";

export interface PendingCreation {
  parentDirPath: string;
  kind: CreationKind;
}

export type TreeRow =
  | { kind: "node"; node: FileNode; depth: number }
  | { kind: "pending"; creation: PendingCreation; depth: number };

export function flattenTree(
  nodes: FileNode[],
  expanded: Record<string, boolean>,
  pending: PendingCreation | null,
  rootPath: string,
): TreeRow[] {
  const rows: TreeRow[] = [];
  if (pending && pending.parentDirPath === rootPath) rows.push({ kind: "pending", creation: pending, depth: 0 });
  const walk = (list: FileNode[], depth: number) => {
    for (const node of list) {
      rows.push({ kind: "node", node, depth });
      if (!node.isDir || !expanded[node.path]) continue;
      if (pending && pending.parentDirPath === node.path) {
        rows.push({ kind: "pending", creation: pending, depth: depth + 1 });
      }
      if (node.children) walk(node.children, depth + 1);
    }
  };
  walk(nodes, 0);
  return rows;
}

/** The folders to expand so that the active file's row can be seen. */
export function ancestorFolders(activePath: string, rootPath: string): string[] {
  const root = normalizeSlashes(rootPath);
  const path = normalizeSlashes(activePath);
  if (!path.startsWith(root)) return [];
  const segments = path.slice(root.length).replace(/^\/+/, "").split("/");
  const out: string[] = [];
  for (let i = 1; i < segments.length; i++) out.push(`${root}/${segments.slice(0, i).join("/")}`);
  return out;
}

/** Why a new name is refused before any file command runs, or null when it is fine. */
export function refusedName(name: string): string | null {
  if (name === "." || name === "..") return `"${name}" is not a valid name.`;
  if (/[/\\]/.test(name)) return "A name cannot contain a slash or a backslash.";
  if (name.includes("\0")) return "A name cannot contain a NUL character.";
  return null;
}

/** The reveal item's label, after the system the page runs on. */
export function revealInFileManagerLabel(nav: Navigator | undefined = globalThis.navigator): string {
  if (!nav) return "Reveal in File Manager";
  const uaData = (nav as Navigator & { userAgentData?: { platform?: string } }).userAgentData;
  const text = [uaData?.platform ?? "", nav.platform ?? "", nav.userAgent ?? ""].join(" ");
  if (/mac|iphone|ipad|ipod/i.test(text)) return "Reveal in Finder";
  if (/win/i.test(text)) return "Reveal in File Explorer";
  return "Reveal in File Manager";
}
