// Finding a file by a few letters: a subsequence score and the ranking of quick open.

import type { FileNode } from "../../api";
import { normalizeSlashes } from "../paths";

export const QUICK_OPEN_MAX_RESULTS = 50;
/** A match in the file's own name beats the same match in its folder path. */
const NAME_BONUS = 8;
const BOUNDARY = new Set(["/", "-", "_", "."]);

export interface QuickOpenEntry {
  path: string;
  name: string;
  rel: string;
  extension: string | null;
}

/** The score of `query` as a subsequence of `text`, or null when it is not one. */
export function fuzzyScore(query: string, text: string): number | null {
  if (query === "") return 0;
  const q = query.toLowerCase();
  const t = text.toLowerCase();
  let qi = 0;
  let score = 0;
  let lastTaken = -2;
  for (let i = 0; i < t.length && qi < q.length; i++) {
    if (t[i] !== q[qi]) continue;
    score += 1;
    if (lastTaken === i - 1) score += 5;
    if (i === 0 || BOUNDARY.has(t[i - 1]) || /\s/.test(t[i - 1])) score += 3;
    lastTaken = i;
    qi++;
  }
  return qi === q.length ? score : null;
}

/** Every file of the listing, depth first in its order; folders without children are skipped. */
export function listEntries(nodes: FileNode[], projectPath: string): QuickOpenEntry[] {
  const rootLength = normalizeSlashes(projectPath).length;
  const out: QuickOpenEntry[] = [];
  const walk = (list: FileNode[]) => {
    for (const node of list) {
      if (node.isDir) {
        if (node.children) walk(node.children);
        continue;
      }
      const rel = normalizeSlashes(node.path).slice(rootLength).replace(/^\/+/, "");
      out.push({ path: node.path, name: node.name, rel, extension: node.extension });
    }
  };
  walk(nodes);
  return out;
}

export function rankEntries(entries: QuickOpenEntry[], query: string): QuickOpenEntry[] {
  const q = query.trim();
  if (q === "") return entries.slice(0, QUICK_OPEN_MAX_RESULTS);
  const scored: { entry: QuickOpenEntry; score: number; index: number }[] = [];
  entries.forEach((entry, index) => {
    const byName = fuzzyScore(q, entry.name);
    const byRel = fuzzyScore(q, entry.rel);
    if (byName === null && byRel === null) return;
    const score = Math.max(byName === null ? -Infinity : byName + NAME_BONUS, byRel ?? -Infinity);
    scored.push({ entry, score, index });
  });
  scored.sort((a, b) => b.score - a.score || a.entry.rel.length - b.entry.rel.length || a.index - b.index);
  return scored.slice(0, QUICK_OPEN_MAX_RESULTS).map((s) => s.entry);
}

/** The breadcrumb's segments: the path below the project folder, or the whole path. */
export function breadcrumbSegments(filePath: string, projectPath: string): string[] {
  let rest = filePath;
  if (filePath.startsWith(projectPath)) {
    rest = filePath.slice(projectPath.length);
    if (rest.startsWith("/")) rest = rest.slice(1);
  }
  return normalizeSlashes(rest)
    .split("/")
    .filter((s) => s !== "");
}
