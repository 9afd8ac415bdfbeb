// The bar across the bottom of the window. Its texts are fixed; only the folder follows
// the selected project.

export function StatusBar({ projectPath }: { projectPath: string | null }) {
  return (
    <footer className="flex h-(--height-statusbar) shrink-0 items-center justify-between gap-4 border-t border-(--color-border) bg-(--color-bg-surface) px-3 text-[11px] text-(--color-text-muted) select-none">
      <div className="flex min-w-0 items-center gap-4">
        <span className="font-(family-name:--font-ui-sign)">⎇ main</span>
        {projectPath !== null && (
          <span className="max-w-[200px] truncate" data-status-path="">
            {projectPath}
          </span>
        )}
      </div>
      <div className="flex items-center gap-4">
        <span>UTF-8</span>
        <span>Ln 1 · Col 1</span>
      </div>
    </footer>
  );
}
