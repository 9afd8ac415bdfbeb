// Path texts as the explorer, the tabs and quick open compare them: every helper turns
// backslashes into forward slashes first, and none of them touches the file system.

export function normalizeSlashes(path: string): string {
  return path.replace(/\\/g, "/");
}

export function basename(path: string): string {
  const p = normalizeSlashes(path);
  const slash = p.lastIndexOf("/");
  return slash < 0 ? path : p.slice(slash + 1);
}

export function dirname(path: string): string {
  const p = normalizeSlashes(path);
  const slash = p.lastIndexOf("/");
  const parent = slash < 0 ? "" : p.slice(0, slash);
  return parent === "" ? "/" : parent;
}

export function isSameOrUnder(path: string, root: string): boolean {
  const p = normalizeSlashes(path);
  const r = normalizeSlashes(root);
  return p === r || p.startsWith(`${r}/`);
}

/** The path moved from `oldPath` to `newPath`, or null when it lies elsewhere. */
export function rebasePath(path: string, oldPath: string, newPath: string): string | null {
  if (path === oldPath || normalizeSlashes(path) === normalizeSlashes(oldPath)) return newPath;
  if (isSameOrUnder(path, oldPath)) return newPath + normalizeSlashes(path).slice(oldPath.length);
  return null;
}

export function relativeToRoot(path: string, root: string): string {
  const p = normalizeSlashes(path);
  const r = normalizeSlashes(root).replace(/\/+$/, "");
  if (p === r) return basename(p);
  if (p.startsWith(`${r}/`)) return p.slice(r.length + 1);
  return p;
}
