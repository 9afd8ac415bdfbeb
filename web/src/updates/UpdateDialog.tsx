// The update dialog: what is offered, the download's progress, and the buttons that
// download and install it.

import { NO_INSTALLER_TEXT } from "./UpdateAboutPanel";
import type { UpdateCheckResult } from "../api";
import type { UpdateControls } from "./UpdateProvider";

const buttonClass =
  "rounded border border-(--color-border-subtle) px-[9.75px] py-[4px] text-[11.375px] hover:bg-(--color-bg-elevated) disabled:opacity-50";
const primaryClass =
  "rounded border border-(--color-accent) bg-(--color-accent-dim) px-[9.75px] py-[4px] text-[11.375px] font-semibold disabled:opacity-50";

export function UpdateDialog({ result, controls }: { result: UpdateCheckResult; controls: UpdateControls }) {
  const { downloading, opening, progress, downloaded, status, error } = controls;
  const percent = progress ? progress.percent : 0;
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/70 p-4"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) controls.closeDialog();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-dialog-title"
        className="flex w-full max-w-[32rem] flex-col gap-[9.75px] rounded-lg border border-(--color-border) bg-(--color-bg-surface) p-[16.25px] shadow-2xl"
      >
        <h2 id="update-dialog-title" className="text-[13px] font-semibold">
          Vantorel {result.latestVersion} is available.
        </h2>
        <div className="text-[9.75px] text-(--color-text-secondary)">
          Current version: {result.currentVersion} · {result.platform} {result.architecture}
        </div>
        {!result.download && (
          <div className="rounded border border-(--color-status-idle) px-[9.75px] py-[6.5px]">{NO_INSTALLER_TEXT}</div>
        )}
        {result.notes.length > 0 && (
          <ul className="list-disc pl-5 text-[11.375px] text-(--color-text-secondary)">
            {result.notes.map((note, i) => (
              <li key={i}>{note}</li>
            ))}
          </ul>
        )}
        {downloading && progress && (
          <div className="flex flex-col gap-1" data-testid="update-progress">
            <div className="flex justify-between text-[11.375px]">
              <span>Downloading and verifying…</span>
              <span>{Math.round(percent)}%</span>
            </div>
            <div className="h-[6.5px] overflow-hidden rounded bg-(--color-bg-elevated)">
              <div
                role="progressbar"
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={Math.round(percent)}
                className="h-full bg-(--color-accent) transition-[width] duration-200"
                style={{ width: `${percent}%` }}
              />
            </div>
          </div>
        )}
        {downloaded && !downloading && (
          <div className="text-(--color-status-running)">Downloaded and SHA256 verified.</div>
        )}
        {status && <div className="text-(--color-status-running)">{status}</div>}
        {error && (
          <div role="alert" className="rounded border border-(--color-ctrl-stop) px-[9.75px] py-[6.5px] text-(--color-ctrl-stop)">
            {error}
          </div>
        )}
        <div className="flex flex-wrap justify-end gap-2">
          {!result.forceUpdate && (
            <button type="button" className={buttonClass} disabled={downloading || opening} onClick={controls.closeDialog}>
              Later
            </button>
          )}
          <button type="button" className={buttonClass} onClick={controls.viewChangelog}>
            View Changelog
          </button>
          {downloaded ? (
            <button type="button" className={primaryClass} disabled={downloading || opening} onClick={controls.install}>
              {opening ? "Opening Installer…" : "Install Now"}
            </button>
          ) : (
            <button
              type="button"
              className={primaryClass}
              disabled={!result.download || downloading}
              onClick={controls.download}
            >
              {downloading ? "Downloading…" : "Download Update"}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
