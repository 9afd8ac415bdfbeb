// Stand-ins for the code editor and the file icons until their modules are in place.
// Every user of either imports it from here, so the swap is one file.

import { forwardRef, useImperativeHandle, useRef, type CSSProperties } from "react";
import type { FileNode } from "../../api";

export interface CodeEditorHandle {
  applyExternalContent(text: string): void;
  focus(): void;
}

export interface CodeEditorProps {
  filePath: string;
  content: string;
  tabId: string;
  isDirty: boolean;
  fontSize?: number;
  readOnly?: boolean;
  lineEnding?: "lf" | "crlf";
  onChange: (text: string) => void;
  onSave: () => void;
}

export const CodeEditor = forwardRef<CodeEditorHandle, CodeEditorProps>(function CodeEditor(props, ref) {
  const area = useRef<HTMLTextAreaElement | null>(null);
  useImperativeHandle(ref, () => ({
    applyExternalContent: (text) => {
      if (area.current && area.current.value !== text) area.current.value = text;
    },
    focus: () => area.current?.focus(),
  }));
  return (
    <textarea
      ref={area}
      className="h-full w-full resize-none bg-(--color-bg-base) p-2 font-mono text-(--color-text-primary) outline-none"
      style={{ fontSize: props.fontSize ?? 14 }}
      defaultValue={props.content}
      readOnly={props.readOnly}
      spellCheck={false}
      onChange={(e) => props.onChange(e.target.value)}
      onKeyDown={(e) => {
        if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "s") {
          e.preventDefault();
          props.onSave();
        }
      }}
    />
  );
});

const iconStyle: CSSProperties = { width: "1.25rem", height: "1.25rem" };

export function FileIcon({ node, open }: { node: Pick<FileNode, "name" | "isDir" | "extension">; open?: boolean }) {
  return (
    <span
      aria-hidden
      className="inline-flex shrink-0 items-center justify-center font-mono text-xs text-(--color-text-muted)"
      style={iconStyle}
    >
      {node.isDir ? (open ? "v" : ">") : "."}
    </span>
  );
}
