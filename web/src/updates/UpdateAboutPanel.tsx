// The About block at the end of the sidebar: the program's version and what the last
// update check found.

import { useUpdateChecker } from "./UpdateProvider";

export const NO_INSTALLER_TEXT = "No installer is available for your OS/architecture yet.";

export function UpdateAboutPanel() {
  const { result, checking, downloading, progress, error, status, showUpdate } = useUpdateChecker();
  return (
    <div className="mt-2 flex flex-col gap-1 border-t border-(--color-border-subtle)/40 pt-2 text-[9.75px]" data-testid="about-panel">
      <div className="font-semibold">About Vantorel</div>
      {result ? (
        <>
          <div>Current: {result.currentVersion}</div>
          <div>Latest: {result.latestVersion}</div>
          <div>
            Platform: {result.platform} · {result.architecture}
          </div>
          <div>Updated: {result.dateUpdated}</div>
          <div>Source: {result.manifestMode === "local" ? "Local Testing" : "Production"}</div>
          {result.notes.length > 0 && (
            <ul className="list-disc pl-4">
              {result.notes.map((note, i) => (
                <li key={i}>{note}</li>
              ))}
            </ul>
          )}
          {!result.download && <div className="text-(--color-status-idle)">{NO_INSTALLER_TEXT}</div>}
        </>
      ) : (
        <div>Update information has not been loaded.</div>
      )}
      {downloading && progress && <div>Downloading: {Math.round(progress.percent)}%</div>}
      {checking && <div>Checking for updates…</div>}
      {status && <div className="text-(--color-status-running)">{status}</div>}
      {error && (
        <div role="alert" className="text-(--color-ctrl-stop)">
          {error}
        </div>
      )}
      {result?.updateAvailable && (
        <button
          type="button"
          className="self-start rounded border border-(--color-accent) px-[5px] py-[2px] hover:bg-(--color-bg-elevated)"
          onClick={showUpdate}
        >
          View Update
        </button>
      )}
    </div>
  );
}
