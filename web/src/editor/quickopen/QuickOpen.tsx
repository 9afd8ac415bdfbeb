// Go to a file by a few letters of its name or path: the project's listing, ranked by
// the fuzzy score, at most fifty rows drawn.

import { useEffect, useMemo, useRef, useState } from "react";
import { readDir } from "../../api";
import { basename } from "../paths";
import { FileIcon } from "../icons";
import { listEntries, rankEntries, type QuickOpenEntry } from "./fuzzy";

export function QuickOpen(props: { projectPath: string; onOpen: (path: string) => void; onClose: () => void }) {
  const { projectPath, onOpen, onClose } = props;
  const [entries, setEntries] = useState<QuickOpenEntry[]>([]);
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const list = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    let open = true;
    readDir(projectPath).then(
      (nodes) => open && setEntries(listEntries(nodes, projectPath)),
      (error) => console.error("quick open listing failed:", error),
    );
    return () => {
      open = false;
    };
  }, [projectPath]);

  const results = useMemo(() => rankEntries(entries, query), [entries, query]);
  useEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: "nearest" });
  }, [selected, results]);

  const choose = (entry: QuickOpenEntry | undefined) => {
    if (entry) onOpen(entry.path);
    onClose();
  };

  return (
    <div className="absolute inset-0 z-20" data-quick-open="" onMouseDown={onClose}>
      <div
        className="absolute left-1/2 flex -translate-x-1/2 flex-col overflow-hidden rounded-[2px] border border-(--color-border) bg-(--color-bg-surface)"
        style={{ top: "10vh", width: "min(600px, 90%)" }}
        onMouseDown={(e) => e.stopPropagation()}
      >
        <input
          autoFocus
          aria-label="Go to file"
          placeholder="Go to file…"
          spellCheck={false}
          value={query}
          className="border-b border-(--color-border-subtle) bg-(--color-bg-elevated) px-[9.75px] py-[6.5px] text-[13px] text-(--color-text-primary) outline-none"
          onChange={(e) => {
            setQuery(e.target.value);
            setSelected(0);
          }}
          onKeyDown={(e) => {
            if (e.key === "Escape") onClose();
            else if (e.key === "ArrowDown") setSelected((i) => Math.max(0, Math.min(i + 1, results.length - 1)));
            else if (e.key === "ArrowUp") setSelected((i) => Math.max(0, i - 1));
            else if (e.key === "Enter") choose(results[selected]);
            else return;
            e.preventDefault();
          }}
        />
        <div ref={list} role="listbox" className="overflow-y-auto" style={{ maxHeight: "40vh" }}>
          {results.length === 0 ? (
            <div className="px-[9.75px] py-[6.5px] text-[12px] text-(--color-text-muted)">No matching files</div>
          ) : (
            results.map((entry, i) => {
              const slash = entry.rel.lastIndexOf("/");
              return (
                <div
                  key={entry.path}
                  role="option"
                  aria-selected={i === selected}
                  data-path={entry.path}
                  className={`flex cursor-pointer items-center gap-[6.5px] px-[9.75px] py-[3.25px] text-[12px] ${
                    i === selected
                      ? "bg-(--color-accent-dim) text-(--color-text-primary)"
                      : "text-(--color-text-secondary)"
                  }`}
                  onMouseMove={() => i !== selected && setSelected(i)}
                  onClick={() => choose(entry)}
                >
                  <FileIcon node={{ name: entry.name, isDir: false, extension: entry.extension }} />
                  <span className="truncate font-medium">{basename(entry.path)}</span>
                  {slash > 0 && (
                    <span className="truncate text-[11px] text-(--color-text-muted)">{entry.rel.slice(0, slash)}</span>
                  )}
                </div>
              );
            })
          )}
        </div>
      </div>
    </div>
  );
}
