// A file or folder icon in the tree, the tabs and quick open: the coloured drawing while
// the icon plug-in capability is on, a one-character mark otherwise.

import icons from "virtual:file-icons";
import { useCapability } from "../plugins";
import { DEFAULT_FILE_ICON } from "./iconKeys";
import { fileIconKey, type IconNode } from "./fileIconKey";

export interface FileIconProps {
  node: IconNode;
  open?: boolean;
  className?: string;
}

const BOX = "inline-flex h-[1.25rem] w-[1.25rem] shrink-0 items-center justify-center";

export function FileIcon({ node, open = false, className = "" }: FileIconProps) {
  const coloured = useCapability("vscodeIcons");
  if (!coloured) {
    const mark = node.isDir ? (open ? "v" : ">") : ".";
    return (
      <span
        aria-hidden="true"
        data-icon-mark={mark}
        className={`${BOX} [font-family:var(--font-mono)] text-xs text-[var(--color-text-muted)] ${className}`}
      >
        {mark}
      </span>
    );
  }
  const key = fileIconKey(node, open);
  const drawing = icons[key] ?? icons[DEFAULT_FILE_ICON];
  return (
    <svg
      aria-hidden="true"
      data-icon={key}
      className={`${BOX} ${className}`}
      viewBox={`0 0 ${drawing.width} ${drawing.height}`}
      xmlns="http://www.w3.org/2000/svg"
      dangerouslySetInnerHTML={{ __html: drawing.body }}
    />
  );
}
