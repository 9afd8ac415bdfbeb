import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UpdateCheckResult } from "../api";
import { useViewStore } from "../stores/viewStore";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { UpdateAboutPanel } from "./UpdateAboutPanel";
import { SILENT_CHECK_DELAY_MS, UpdateProvider, useUpdateChecker } from "./UpdateProvider";

let bridge: FakeBridge;

function checkResult(fields: Partial<UpdateCheckResult> = {}): UpdateCheckResult {
  return {
    currentVersion: "26.6.1",
    latestVersion: "26.7.0",
    minSupportedVersion: "26.0.0",
    updateAvailable: true,
    forceUpdate: false,
    channel: "stable",
    dateUpdated: "2026-07-01",
    changelogUrl: "https://example.com/changes",
    notes: ["Faster terminals"],
    platform: "linux",
    architecture: "x64",
    manifestMode: "production",
    download: { fileSize: 1000, installerType: "AppImage" },
    message: "Vantorel 26.7.0 is available.",
    ...fields,
  };
}

const flush = () => act(async () => {});
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const queryButton = (name: string) => screen.queryByRole("button", { name });
const dialogAlert = () => within(screen.getByRole("dialog")).getByRole("alert").textContent;
const about = () => screen.getByTestId("about-panel").textContent ?? "";

async function renderProvider() {
  render(
    <UpdateProvider>
      <UpdateAboutPanel />
    </UpdateProvider>,
  );
  await flush();
}

async function menuCheck() {
  await act(async () => bridge.emit("menu:checkForUpdates", null));
  await flush();
}

/** Answers the install question with `label` and records the question. */
function answerQuestion(label: string) {
  bridge.answers.set("plugin:dialog|message", () => label);
}

beforeEach(() => {
  bridge = installFakeBridge();
  useViewStore.setState({ nativeOverlayBlockers: {}, nativeOverlayBlocked: false, nativeOverlayAvoiders: {} });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("update checks", () => {
  it("checks silently once after start-up and offers a found update in a notice", async () => {
    vi.useFakeTimers();
    bridge.answers.set("check_for_updates", () => checkResult());
    await renderProvider();
    expect(about()).toContain("Update information has not been loaded.");
    expect(bridge.namesCalled()).not.toContain("check_for_updates");
    await act(async () => vi.advanceTimersByTime(SILENT_CHECK_DELAY_MS));
    await flush();
    expect(bridge.namesCalled().filter((n) => n === "check_for_updates")).toHaveLength(1);
    const notice = screen.getByRole("status");
    expect(notice.textContent).toContain("Vantorel 26.7.0 is available.");
    expect(notice.textContent).toContain("linux · x64");
    // The VS Code Web view is laid out clear of it.
    expect(notice.hasAttribute("data-native-overlay-avoid")).toBe(true);
    expect(useViewStore.getState().nativeOverlayAvoiders["update-notice"]).toBe(true);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(about()).toContain("Current: 26.6.1");
    expect(about()).toContain("Platform: linux · x64");
    expect(about()).toContain("Source: Production");

    fireEvent.click(button("Review Update"));
    expect(screen.queryByRole("status")).toBeNull();
    expect(useViewStore.getState().nativeOverlayAvoiders["update-notice"]).toBeUndefined();
    expect(screen.getByRole("dialog").textContent).toContain("Current version: 26.6.1 · linux x64");
    expect(useViewStore.getState().nativeOverlayBlockers["update-modal"]).toBe(true);
    fireEvent.click(button("Later"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(useViewStore.getState().nativeOverlayBlocked).toBe(false);
  });

  it("a silent failure only warns; a requested one shows its text in the About panel", async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    bridge.answers.set("check_for_updates", () => Promise.reject("Unable to connect to the update server: refused"));
    await renderProvider();
    await act(async () => vi.advanceTimersByTime(SILENT_CHECK_DELAY_MS));
    await flush();
    expect(warn).toHaveBeenCalledWith("Background update check failed:", "Unable to connect to the update server: refused");
    expect(screen.queryByRole("alert")).toBeNull();
    await menuCheck();
    expect(screen.getByRole("alert").textContent).toBe("Unable to connect to the update server: refused");
    warn.mockRestore();
  });

  it("a requested check without an update shows the core's message in the About panel only", async () => {
    bridge.answers.set("check_for_updates", () =>
      checkResult({ updateAvailable: false, latestVersion: "26.6.1", message: "Vantorel is up to date." }),
    );
    await renderProvider();
    await menuCheck();
    expect(about()).toContain("Vantorel is up to date.");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(queryButton("View Update")).toBeNull();
  });

  it("without an installer for this system the dialog and the panel say so and nothing downloads", async () => {
    bridge.answers.set("check_for_updates", () =>
      checkResult({ download: null, message: "No installer is available for your OS/architecture yet." }),
    );
    await renderProvider();
    await menuCheck();
    expect(screen.getByRole("dialog").textContent).toContain("No installer is available for your OS/architecture yet.");
    expect(about()).toContain("No installer is available for your OS/architecture yet.");
    expect(button("Download Update").disabled).toBe(true);
  });
});

describe("download and install", () => {
  it("moves the bar with progress events, verifies, asks and opens the installer", async () => {
    bridge.answers.set("check_for_updates", () => checkResult());
    let finish!: (v: unknown) => void;
    bridge.answers.set("download_update", () => new Promise((resolve) => (finish = resolve)));
    answerQuestion("Install Now");
    await renderProvider();
    await menuCheck();
    fireEvent.click(button("Download Update"));
    await flush();
    expect(button("Downloading…").disabled).toBe(true);
    expect(button("Later").disabled).toBe(true);
    await act(async () => bridge.emit("update:download-progress", { downloadedBytes: 400, totalBytes: 1000, percent: 40.4 }));
    expect(screen.getByTestId("update-progress").textContent).toContain("40%");
    expect((screen.getByRole("progressbar") as HTMLElement).style.width).toBe("40.4%");
    expect(about()).toContain("Downloading: 40%");
    // The backdrop does not close the dialog during a download.
    fireEvent.mouseDown(screen.getByRole("dialog").parentElement!);
    expect(screen.queryByRole("dialog")).not.toBeNull();

    await act(async () => finish({ path: "/home/u/.cache/Vantorel/updates/26.7.0/app.AppImage", installerType: "AppImage", version: "26.7.0" }));
    await flush();
    const question = bridge.calls.find((c) => c.cmd === "plugin:dialog|message")!;
    expect(question.args).toMatchObject({
      message: "Vantorel 26.7.0 was downloaded and verified. Install it now?",
      title: "Install Vantorel Update",
      kind: "info",
      buttons: { ok: "Install Now", cancel: "Later" },
    });
    const launch = bridge.calls.find((c) => c.cmd === "launch_update_installer")!;
    expect(launch.args).toEqual({ path: "/home/u/.cache/Vantorel/updates/26.7.0/app.AppImage" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(about()).toContain("The verified installer was opened successfully.");
  });

  it("shows 100 % while the question is open; declining keeps the dialog with Install Now", async () => {
    bridge.answers.set("check_for_updates", () => checkResult());
    let answer!: (v: string) => void;
    bridge.answers.set("download_update", () => {
      bridge.emit("update:download-progress", { downloadedBytes: 10, totalBytes: 1000, percent: 1 });
      return { path: "/p/app.AppImage", installerType: "AppImage", version: "26.7.0" };
    });
    bridge.answers.set("plugin:dialog|message", () => new Promise((resolve) => (answer = resolve)));
    await renderProvider();
    await menuCheck();
    fireEvent.click(button("Download Update"));
    await flush();
    expect(screen.getByTestId("update-progress").textContent).toContain("100%");
    await act(async () => answer("Later"));
    await flush();
    const dialog = screen.getByRole("dialog").textContent ?? "";
    expect(dialog).toContain("Downloaded and SHA256 verified.");
    expect(dialog).toContain("The verified update is ready to install.");
    expect(screen.queryByTestId("update-progress")).toBeNull();
    expect(bridge.namesCalled()).not.toContain("launch_update_installer");

    bridge.answers.set("launch_update_installer", () => Promise.reject("The installer could not be opened: no handler"));
    fireEvent.click(button("Install Now"));
    await flush();
    expect(dialogAlert()).toBe("The installer could not be opened: no handler");
    expect(button("Install Now").disabled).toBe(false);
  });

  it("a failed download shows its text and offers the download again", async () => {
    bridge.answers.set("check_for_updates", () => checkResult());
    bridge.answers.set("download_update", () =>
      Promise.reject("Update verification failed. The downloaded file may be corrupted or unsafe."),
    );
    await renderProvider();
    await menuCheck();
    fireEvent.click(button("Download Update"));
    await flush();
    expect(dialogAlert()).toBe(
      "Update verification failed. The downloaded file may be corrupted or unsafe.",
    );
    expect(button("Download Update").disabled).toBe(false);
  });

  it("a forced update cannot be put off", async () => {
    bridge.answers.set("check_for_updates", () => checkResult({ forceUpdate: true }));
    bridge.answers.set("download_update", () => ({ path: "/p/a.deb", installerType: "deb", version: "26.7.0" }));
    answerQuestion("Install Now");
    await renderProvider();
    await menuCheck();
    expect(queryButton("Later")).toBeNull();
    fireEvent.mouseDown(screen.getByRole("dialog").parentElement!);
    expect(screen.queryByRole("dialog")).not.toBeNull();
    fireEvent.click(button("Download Update"));
    await flush();
    const question = bridge.calls.find((c) => c.cmd === "plugin:dialog|message")!;
    expect(question.args.buttons).toEqual({ ok: "Install Now", cancel: "Cancel" });
    // Opened, and still shown.
    expect(bridge.namesCalled()).toContain("launch_update_installer");
    expect(screen.getByRole("dialog").textContent).toContain("The verified installer was opened successfully.");
  });

  it("a failed changelog link is reported", async () => {
    bridge.answers.set("check_for_updates", () => checkResult());
    bridge.answers.set("plugin:shell|open", () => Promise.reject("refused"));
    await renderProvider();
    await menuCheck();
    fireEvent.click(button("View Changelog"));
    await flush();
    expect(dialogAlert()).toBe("Unable to open the changelog: refused");
  });
});

it("the checker cannot be used outside its provider", () => {
  const Probe = () => {
    useUpdateChecker();
    return null;
  };
  const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
  expect(() => render(<Probe />)).toThrow("useUpdateChecker must be used inside UpdateProvider");
  quiet.mockRestore();
});
