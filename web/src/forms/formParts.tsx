// Building blocks shared by the agent and saved-command forms.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { errorText, listShells, type ShellInfo } from "../api";
import { SelectBox } from "../ui/SelectBox";
import { LineIcon } from "../ui/LineIcon";

export const AUTO_SHELL: ShellInfo = { id: "auto", label: "Auto (system default)", path: null };

/** A field's box without its text size and colour, for boxes that set their own. */
export const fieldBoxClass =
  "h-[35.75px] w-full rounded-md border border-(--color-border) bg-(--color-bg-base) px-[9.75px] outline-none placeholder:text-(--color-text-muted) focus:border-(--color-accent) focus:ring-1 focus:ring-(--color-accent-dim) disabled:opacity-60";
export const inputClass = `${fieldBoxClass} text-[14px] text-(--color-text-primary)`;
/** Command lines and folders: monospace 13 px. */
export const monoFieldClass = `${fieldBoxClass} font-mono text-[13px]`;

export const noAutoCorrect = { autoCorrect: "off", autoCapitalize: "off", spellCheck: false } as const;

/** A labelled control; `group` for a row of several controls, which a label must not wrap. */
export function Field({ label, group, children }: { label: string; group?: boolean; children: ReactNode }) {
  const Tag = group ? "div" : "label";
  return (
    <Tag className="flex min-w-0 flex-col gap-[4.875px]" role={group ? "group" : undefined} aria-label={group ? label : undefined}>
      <span className="text-[12px] font-medium text-(--color-text-secondary)">{label}</span>
      {children}
    </Tag>
  );
}

export function FieldPair({ children }: { children: ReactNode }) {
  return <div className="grid grid-cols-1 gap-[13px] min-[640px]:grid-cols-2">{children}</div>;
}

export function TickRow({ title, description, checked, onChange }: { title: string; description: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <div
      role="checkbox"
      aria-checked={checked}
      aria-label={title}
      tabIndex={0}
      className="flex cursor-pointer items-center gap-3 rounded-md border border-(--color-border) bg-(--color-bg-base) px-[13px] py-[11.375px] text-[13px] hover:border-(--color-accent)"
      onClick={() => onChange(!checked)}
      onKeyDown={(e) => {
        if (e.key === " ") {
          e.preventDefault();
          onChange(!checked);
        }
      }}
    >
      <div className="min-w-0 flex-1">
        <div className="text-(--color-text-primary)">{title}</div>
        <div className="text-(--color-text-muted)">{description}</div>
      </div>
      <input type="checkbox" tabIndex={-1} readOnly checked={checked} className="h-[13px] w-[13px] accent-(--color-accent)" />
    </div>
  );
}

/**
 * The save cycle of a form: the first field takes focus on open; `save` shows `missing` when a
 * required field is empty, otherwise writes, closes on success and shows the error text on failure.
 * `open` is false once the form is gone, so late answers change no state.
 */
export function useFormSave(onClose: () => void) {
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const firstField = useRef<HTMLInputElement>(null);
  const open = useRef(true);

  useEffect(() => {
    open.current = true;
    firstField.current?.focus();
    return () => {
      open.current = false;
    };
  }, []);

  const save = async (missing: string, write: () => Promise<void>) => {
    if (missing) {
      setError(missing);
      return;
    }
    setError("");
    setBusy(true);
    try {
      await write();
      onClose();
    } catch (e) {
      if (open.current) setError(errorText(e));
    } finally {
      if (open.current) setBusy(false);
    }
  };

  return { error, busy, firstField, open, save };
}

/** The shell list of a form: loaded on open, "auto" when the stored shell is gone. */
export function useShellChoice(storedShell: string | null | undefined) {
  const [shells, setShells] = useState<ShellInfo[] | null>(null);
  const [shell, setShell] = useState(storedShell || "auto");
  useEffect(() => {
    let open = true;
    listShells().then(
      (list) => {
        if (open) setShells(list);
      },
      (error) => {
        console.error("listShells failed:", error);
        if (open) setShells([AUTO_SHELL]);
      },
    );
    return () => {
      open = false;
    };
  }, []);
  const missing = shells !== null && storedShell && !shells.some((s) => s.id === storedShell) ? storedShell : null;
  useEffect(() => {
    if (missing && shell === missing) setShell("auto");
  }, [missing, shell]);
  return { shells, shell, setShell, missing };
}

export function ShellField({ choice }: { choice: ReturnType<typeof useShellChoice> }) {
  const { shells, shell, setShell, missing } = choice;
  return (
    <Field label="Shell">
      {shells === null ? (
        <SelectBox aria-label="Shell" className={inputClass} disabled value={shell}>
          <option value={shell}>Loading…</option>
        </SelectBox>
      ) : (
        <SelectBox aria-label="Shell" className={inputClass} value={shell} onChange={(e) => setShell(e.target.value)}>
          {shells.map((s) => (
            <option key={s.id} value={s.id}>
              {s.label}
            </option>
          ))}
        </SelectBox>
      )}
      {missing && (
        <span className="text-[12px]" style={{ color: "var(--color-warning, #d4a04a)" }}>
          Previous shell <code className="font-mono">{missing}</code> not found — select another or save to switch to Auto.
        </span>
      )}
    </Field>
  );
}

export interface FormShellProps {
  icon: "agent" | "command";
  title: string;
  subtitle: string;
  error: string;
  busy: boolean;
  submitLabel: string;
  onSubmit: () => void;
  onCancel: () => void;
  children: ReactNode;
}

export function FormShell({ icon, title, subtitle, error, busy, submitLabel, onSubmit, onCancel, children }: FormShellProps) {
  return (
    <div className="fixed inset-0 z-[900] flex items-center justify-center bg-black/80">
      <form
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className="flex max-h-[calc(100vh-32px)] w-[560px] max-w-full flex-col overflow-y-auto rounded-lg border border-(--color-border) bg-(--color-bg-elevated) shadow-2xl"
        onSubmit={(e) => {
          e.preventDefault();
          if (!busy) onSubmit();
        }}
      >
        <div className="flex items-center gap-3 border-b border-(--color-border) px-[19.5px] py-[16.25px]">
          <div className="flex h-[32.5px] w-[32.5px] shrink-0 items-center justify-center rounded-md border border-(--color-border) bg-(--color-bg-base) text-(--color-accent)">
            <LineIcon name={icon} size={16.25} />
          </div>
          <div className="min-w-0">
            <h2 className="text-[17px] font-semibold">{title}</h2>
            <p className="max-w-[440px] text-[13px] text-(--color-text-muted)">{subtitle}</p>
          </div>
        </div>
        <div className="flex flex-col gap-[13px] p-[19.5px]">
          {children}
          {error && (
            <div role="alert" className="rounded-md border border-(--color-ctrl-stop)/40 px-[9.75px] py-[6.5px] text-[13px] whitespace-pre-wrap text-(--color-ctrl-stop)">
              {error}
            </div>
          )}
        </div>
        <div className="flex justify-end gap-3 border-t border-(--color-border) px-[19.5px] pt-[16.25px] pb-[16.25px]">
          <button type="button" className="px-2 text-[13px] text-(--color-text-secondary)" onClick={onCancel}>
            Cancel
          </button>
          <button
            type="submit"
            disabled={busy}
            className="rounded-md border border-(--color-accent) bg-(--color-accent) px-[13px] py-[6.5px] text-[13px] font-semibold text-black hover:bg-(--color-accent-hover) disabled:opacity-50"
          >
            {busy ? "Saving..." : submitLabel}
          </button>
        </div>
      </form>
    </div>
  );
}
