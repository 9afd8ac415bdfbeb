// The page's side of self-update: holds the update state for the page's life, checks
// silently shortly after start-up and on request from the application menu, offers an
// update in a notice and a dialog, downloads it with a progress bar and opens the
// installer. Checking, downloading, verifying and launching are the core's work.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import {
  checkForUpdates,
  downloadUpdate,
  errorText,
  launchUpdateInstaller,
  onCheckForUpdatesMenu,
  onDownloadProgress,
  openExternal,
  type DownloadedUpdate,
  type DownloadProgress,
  type UpdateCheckResult,
} from "../api";
import { useViewStore } from "../stores/viewStore";
import { hideVsCodeWebView } from "../editor/vscode/childView";
import { confirmAction } from "../ui/nativeMenu";
import { UpdateDialog } from "./UpdateDialog";
import { UpdateNotice } from "./UpdateNotice";

/** Pause between the provider's first showing and its silent check. */
export const SILENT_CHECK_DELAY_MS = 1500;

export const READY_TO_INSTALL_TEXT = "The verified update is ready to install.";
export const INSTALLER_OPENED_TEXT = "The verified installer was opened successfully.";

export interface UpdateChecker {
  result: UpdateCheckResult | null;
  checking: boolean;
  downloading: boolean;
  progress: DownloadProgress | null;
  error: string | null;
  status: string | null;
  showUpdate: () => void;
}

/** Everything the dialog and the notice need besides the checker's state. */
export interface UpdateControls extends UpdateChecker {
  opening: boolean;
  downloaded: DownloadedUpdate | null;
  closeDialog: () => void;
  hideNotice: () => void;
  viewChangelog: () => void;
  download: () => void;
  install: () => void;
}

const UpdateContext = createContext<UpdateChecker | null>(null);

export function useUpdateChecker(): UpdateChecker {
  const value = useContext(UpdateContext);
  if (!value) throw new Error("useUpdateChecker must be used inside UpdateProvider");
  return value;
}

export function UpdateProvider({ children }: { children: ReactNode }) {
  const [result, setResult] = useState<UpdateCheckResult | null>(null);
  const [checking, setChecking] = useState(false);
  const [downloading, setDownloading] = useState(false);
  const [opening, setOpening] = useState(false);
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const [downloaded, setDownloaded] = useState<DownloadedUpdate | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [noticeShown, setNoticeShown] = useState(false);

  // The latest values for callbacks that outlive a render.
  const live = useRef({ result, downloading, opening, downloaded });
  live.current = { result, downloading, opening, downloaded };
  const busy = useRef({ downloading: false, opening: false });

  const runCheck = useCallback(async (requested: boolean) => {
    setChecking(true);
    setError(null);
    if (requested) {
      setStatus(null);
      setNoticeShown(false);
    }
    try {
      const answer = await checkForUpdates();
      setResult(answer);
      setDownloaded(null);
      setProgress(null);
      if (answer.updateAvailable) {
        if (requested) setDialogOpen(true);
        else setNoticeShown(true);
      } else if (requested) {
        setStatus(answer.message);
      }
    } catch (failure) {
      if (requested) setError(errorText(failure));
      else console.warn("Background update check failed:", errorText(failure));
    } finally {
      setChecking(false);
    }
  }, []);

  useEffect(() => {
    const unlisten: Promise<() => void>[] = [
      onDownloadProgress((payload) => setProgress(payload)),
      onCheckForUpdatesMenu(() => void runCheck(true)),
    ];
    const timer = setTimeout(() => void runCheck(false), SILENT_CHECK_DELAY_MS);
    return () => {
      clearTimeout(timer);
      for (const p of unlisten) void p.then((stop) => stop()).catch(() => {});
    };
  }, [runCheck]);

  useEffect(() => {
    useViewStore.getState().setNativeOverlayBlocker("update-modal", dialogOpen);
    if (dialogOpen) hideVsCodeWebView();
  }, [dialogOpen]);
  useEffect(() => () => useViewStore.getState().setNativeOverlayBlocker("update-modal", false), []);

  const showUpdate = useCallback(() => {
    setNoticeShown(false);
    setDialogOpen(true);
  }, []);
  const hideNotice = useCallback(() => setNoticeShown(false), []);

  const closeDialog = useCallback(() => {
    const now = live.current;
    if (now.result?.forceUpdate || now.downloading || now.opening) return;
    setDialogOpen(false);
  }, []);

  const viewChangelog = useCallback(() => {
    const url = live.current.result?.changelogUrl;
    if (!url) return;
    openExternal(url).catch((failure) => setError("Unable to open the changelog: " + errorText(failure)));
  }, []);

  const installFile = useCallback(async (file: DownloadedUpdate) => {
    if (busy.current.opening) return;
    busy.current.opening = true;
    setOpening(true);
    setError(null);
    try {
      await launchUpdateInstaller(file.path);
      setStatus(INSTALLER_OPENED_TEXT);
      if (!live.current.result?.forceUpdate) setDialogOpen(false);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      busy.current.opening = false;
      setOpening(false);
    }
  }, []);

  const install = useCallback(() => {
    const file = live.current.downloaded;
    if (file) void installFile(file);
  }, [installFile]);

  const download = useCallback(async () => {
    const checked = live.current.result;
    if (!checked?.download || busy.current.downloading) return;
    busy.current.downloading = true;
    setDownloading(true);
    setProgress({ downloadedBytes: 0, totalBytes: checked.download.fileSize, percent: 0 });
    setError(null);
    setStatus(null);
    try {
      const file = await downloadUpdate();
      setDownloaded(file);
      setProgress((p) => ({
        downloadedBytes: p?.totalBytes ?? checked.download!.fileSize,
        totalBytes: p?.totalBytes ?? checked.download!.fileSize,
        percent: 100,
      }));
      const yes = await confirmAction(`Vantorel ${file.version} was downloaded and verified. Install it now?`, {
        title: "Install Vantorel Update",
        okLabel: "Install Now",
        cancelLabel: checked.forceUpdate ? "Cancel" : "Later",
      });
      if (yes) await installFile(file);
      else setStatus(READY_TO_INSTALL_TEXT);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      busy.current.downloading = false;
      setDownloading(false);
    }
  }, [installFile]);

  const checker = useMemo<UpdateChecker>(
    () => ({ result, checking, downloading, progress, error, status, showUpdate }),
    [result, checking, downloading, progress, error, status, showUpdate],
  );
  const controls: UpdateControls = {
    ...checker,
    opening,
    downloaded,
    closeDialog,
    hideNotice,
    viewChangelog,
    download: () => void download(),
    install,
  };

  return (
    <UpdateContext.Provider value={checker}>
      {children}
      {noticeShown && result?.updateAvailable && <UpdateNotice result={result} controls={controls} />}
      {dialogOpen && result && <UpdateDialog result={result} controls={controls} />}
    </UpdateContext.Provider>
  );
}
