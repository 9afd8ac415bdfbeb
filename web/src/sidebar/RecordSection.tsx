// The sidebar section of a project's agents or of its saved commands: one row per
// record, showing the state of the record's current session, with the record's
// start, restart, stop, edit and delete actions.
import type { Agent, Command } from "../api";
import { restartPending, usePendingRestartStore } from "../sessions/autoRestart";
import { formatResourceUsage, type ResourceMap } from "../sessions/resourceUsage";
import { SessionRow } from "./SessionRow";
import { currentSessionFor, type SessionRecord } from "../sessions/sessionStore";
import type { LineIconName } from "../ui/LineIcon";
import { EmptyRow, SectionError, SidebarSection } from "./SidebarSection";

export type RecordKind = "agent" | "command";

/** What a section shows and does for one kind of record. */
export interface RecordActions<T extends Agent | Command> {
  start: (record: T) => void;
  restart: (record: T) => void;
  stop: (record: T) => void;
  edit: (record: T) => void;
  remove: (record: T) => void;
}

/** The fixed texts of each kind's section. */
export const RECORD_SECTIONS: Record<RecordKind, { title: string; icon: LineIconName; addLabel: string; emptyText: string }> = {
  agent: { title: "Agents", icon: "agent", addLabel: "Add Agent", emptyText: "No agents yet" },
  command: { title: "Commands", icon: "command", addLabel: "Add Command", emptyText: "No commands yet" },
};

export interface RecordSectionProps<T extends Agent | Command> {
  kind: RecordKind;
  records: T[];
  sessions: SessionRecord[];
  usage: ResourceMap;
  activeSessionId: string | null;
  open: boolean;
  onToggle: () => void;
  error: string | null;
  onDismissError: () => void;
  onAdd: () => void;
  /** A click on a row with a session: show that session. */
  onShow: (sessionId: string | undefined) => void;
  actions: RecordActions<T>;
}

export function RecordSection<T extends Agent | Command>(props: RecordSectionProps<T>) {
  const { kind, records, sessions, usage, activeSessionId, actions } = props;
  const texts = RECORD_SECTIONS[kind];
  const pendingRestarts = usePendingRestartStore((s) => s.pending);
  return (
    <SidebarSection
      title={texts.title}
      icon={texts.icon}
      count={records.length}
      open={props.open}
      onToggle={props.onToggle}
      addLabel={texts.addLabel}
      onAdd={props.onAdd}
    >
      <SectionError text={props.error} onDismiss={props.onDismissError} />
      {records.length === 0 && <EmptyRow text={texts.emptyText} />}
      {records.map((record) => {
        const current = currentSessionFor(sessions, kind, record.id);
        return (
          <SessionRow
            key={record.id}
            label={record.name}
            status={current?.status ?? "stopped"}
            restartPending={restartPending(pendingRestarts, kind, record.id)}
            usageText={formatResourceUsage(current ? usage.get(current.sessionId) : undefined)}
            isActive={!!current && current.sessionId === activeSessionId}
            addLabel={texts.addLabel}
            editTitle="Edit"
            deleteTitle="Delete"
            onClick={() => props.onShow(current?.sessionId)}
            onAdd={props.onAdd}
            onStart={() => actions.start(record)}
            onRestart={() => actions.restart(record)}
            onStop={() => actions.stop(record)}
            onEdit={() => actions.edit(record)}
            onDelete={() => actions.remove(record)}
          />
        );
      })}
    </SidebarSection>
  );
}
