// Shown in place of a terminal for an agent or command that could not start.
import { LineIcon } from "../ui/LineIcon";
import { kindOf, type SessionRecord } from "./sessionStore";

export function SessionErrorView({ record }: { record: SessionRecord }) {
  const kind = kindOf(record);
  return (
    <div className="flex h-full flex-col gap-[9.75px] bg-(--color-bg-base) p-[13px] font-mono text-[11.375px] text-(--color-text-primary)" role="alert">
      <div className="flex items-center gap-[6.5px] text-(--color-ctrl-stop)">
        <LineIcon name={kind} size={13} />
        <span className="font-bold">Unable to start {kind}</span>
      </div>
      <pre className="min-h-0 overflow-auto border border-(--color-border) p-[9.75px] break-words whitespace-pre-wrap">{record.error}</pre>
      <div className="text-[9.75px] text-(--color-text-muted)">
        Check the executable path, working directory, PATH, and authentication for this CLI.
      </div>
    </div>
  );
}
