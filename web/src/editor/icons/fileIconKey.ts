// Which icon a file-tree entry shows: folders by name (and whether they are open),
// files by name first, then by extension.

import {
  DEFAULT_FILE_ICON,
  DEFAULT_FOLDER_ICON,
  DEFAULT_OPEN_FOLDER_ICON,
  EXTENSION_ICONS,
  FILE_NAME_ICONS,
  FOLDER_ICONS,
  ICON_KEYS,
} from "./iconKeys";

export interface IconNode {
  name: string;
  isDir: boolean;
  extension?: string | null;
}

const KNOWN = new Set(ICON_KEYS);

export function fileIconKey(node: IconNode, open = false): string {
  const name = node.name.toLowerCase();
  if (node.isDir) {
    const key = FOLDER_ICONS[name] ?? DEFAULT_FOLDER_ICON;
    if (!open) return key;
    return KNOWN.has(`${key}-opened`) ? `${key}-opened` : DEFAULT_OPEN_FOLDER_ICON;
  }
  return FILE_NAME_ICONS[name] ?? EXTENSION_ICONS[(node.extension ?? "").toLowerCase()] ?? DEFAULT_FILE_ICON;
}

/**
 * The node the tab strip shows for a path: its last segment, never a folder, and the
 * text after the last "." as the extension (the whole name when it has no ".").
 */
export function iconNodeForPath(path: string): IconNode {
  const name = path.replace(/\\/g, "/").split("/").pop() ?? path;
  return { name, isDir: false, extension: name.split(".").pop() ?? "" };
}
