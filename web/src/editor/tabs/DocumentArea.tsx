// What the shown tab holds: the code editor, the large-file notice, the binary view or
// an image preview, or a waiting text.

import { useEffect, useRef, useState } from "react";
import { errorText, readFileBase64 } from "../../api";
import { basename } from "../paths";
import { CodeEditor, LARGE_FILE_BYTES, type CodeEditorHandle } from "../code";
import {
  bufferOf,
  changeBuffer,
  editorMade,
  editorTakesKeyboard,
  openLargeFile,
  saveTab,
  setShownEditor,
  useDocumentStore,
} from "./documents";
import type { EditorTab } from "./tabsStore";

export const IMAGE_MIME_TYPES: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  bmp: "image/bmp",
  ico: "image/x-icon",
  avif: "image/avif",
};

export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

const waitText = "flex h-full items-center justify-center text-[9.75px] text-(--color-text-muted)";

export function DocumentArea(props: { tab: EditorTab | null; hasTabs: boolean; fontSize: number }) {
  const { tab } = props;
  const doc = useDocumentStore((s) => (tab ? s.docs[tab.id] : undefined));
  const meta = doc?.meta;

  if (!tab) return <div className={waitText}>{props.hasTabs ? "Loading…" : "Open a file from the explorer"}</div>;
  if (meta?.tooLarge) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 p-4 text-center text-[13px] text-(--color-text-secondary)">
        <p>This file is large ({formatFileSize(meta.size)}) and was not opened to keep the editor responsive.</p>
        <button
          type="button"
          className="rounded-[2px] border border-(--color-border-subtle) bg-(--color-bg-elevated) px-2 py-0.5 text-[11px] hover:text-(--color-text-primary)"
          // A press leaves the keyboard where it is; the file's editor takes it once it is made.
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => void openLargeFile(tab.id)}
        >
          Open anyway
        </button>
        {doc?.openError ? <p className="text-[11px] text-(--color-ctrl-stop)">{doc.openError}</p> : null}
      </div>
    );
  }
  if (meta?.isBinary) return <BinaryFileView key={tab.id} path={tab.filePath} size={meta.size} />;
  if (doc?.hasBuffer) {
    return (
      <div className="vanto-monaco-shell h-full">
        <ShownEditor
          key={tab.id}
          tab={tab}
          fontSize={props.fontSize}
          lineEnding={meta?.lineEnding ?? "lf"}
          large={(meta?.size ?? 0) > LARGE_FILE_BYTES}
        />
      </div>
    );
  }
  return <div className={waitText}>Loading…</div>;
}

function ShownEditor(props: { tab: EditorTab; fontSize: number; lineEnding: "lf" | "crlf"; large: boolean }) {
  const { tab } = props;
  const handle = useRef<CodeEditorHandle | null>(null);
  const [takeKeyboard] = useState(() => editorTakesKeyboard(tab.id));
  useEffect(() => editorMade(tab.id), [tab.id]);
  useEffect(
    () =>
      setShownEditor(tab.id, {
        applyExternalContent: (text) => handle.current?.applyExternalContent(text),
        focus: () => handle.current?.focus(),
      }),
    [tab.id],
  );
  return (
    <CodeEditor
      ref={handle}
      tabId={tab.id}
      filePath={tab.filePath}
      content={() => bufferOf(tab.id) ?? ""}
      isDirty={tab.isDirty}
      takeKeyboard={takeKeyboard}
      large={props.large}
      fontSize={props.fontSize}
      lineEnding={props.lineEnding}
      onChange={(text) => changeBuffer(tab.id, text)}
      onSave={() => void saveTab(tab.id)}
    />
  );
}

function BinaryFileView({ path, size }: { path: string; size: number }) {
  const name = basename(path);
  const dot = name.lastIndexOf(".");
  const extension = (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
  const mime = IMAGE_MIME_TYPES[extension];
  const [preview, setPreview] = useState<{ data?: string; error?: string } | null>(null);
  useEffect(() => {
    if (!mime) return;
    let current = true;
    readFileBase64(path).then(
      (data) => current && setPreview({ data }),
      (error) => current && setPreview({ error: errorText(error) }),
    );
    return () => {
      current = false;
    };
  }, [path, mime]);
  const caption = <p className="text-[11px] text-(--color-text-muted)">{`${name} · ${formatFileSize(size)}`}</p>;
  if (!mime) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-1 p-4 text-[13px] text-(--color-text-secondary)">
        <p>This is a binary file and can't be shown in the editor.</p>
        {caption}
      </div>
    );
  }
  return (
    <div className="flex h-full flex-col items-center justify-center gap-1 p-4 text-[13px] text-(--color-text-secondary)">
      {preview === null ? (
        <p>Loading preview…</p>
      ) : preview.error !== undefined ? (
        <p>{`Could not preview image: ${preview.error}`}</p>
      ) : (
        <img
          src={`data:${mime};base64,${preview.data}`}
          alt={name}
          className="max-w-full object-contain"
          style={{ maxHeight: "70%" }}
        />
      )}
      {caption}
    </div>
  );
}
