// The shown file's path below the project folder, as a row of segments.

import { Fragment } from "react";
import { breadcrumbSegments } from "./fuzzy";

export function Breadcrumb({ filePath, projectPath }: { filePath: string; projectPath: string }) {
  const segments = breadcrumbSegments(filePath, projectPath);
  return (
    <div
      data-breadcrumb=""
      className="flex shrink-0 items-center gap-1 overflow-hidden border-b border-(--color-border-subtle) bg-(--color-bg-surface) px-[9.75px] py-0.5 text-[12px] whitespace-nowrap text-(--color-text-muted) select-none"
    >
      {segments.map((segment, i) => (
        <Fragment key={i}>
          {i > 0 && <span className="text-[10px]">›</span>}
          <span className={i === segments.length - 1 ? "font-medium text-(--color-text-secondary)" : undefined}>
            {segment}
          </span>
        </Fragment>
      ))}
    </div>
  );
}
