// The program's own updater: where the update manifest comes from and how it is
// loaded, what it means for this system (the update check), the verified download
// of the installer into a private per-user folder, and the launch of a downloaded
// installer after it has been verified again. Failures are UpdateError, whose text
// is one sentence for the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "updates/https_client.h"
#include "updates/manifest.h"

namespace updates {

class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// This system's keys in the manifest.
inline constexpr const char* kPlatform = "linux";
inline constexpr const char* kArchitecture = "x64";

inline constexpr const char* kNoInstallerText = "No installer is available for your OS/architecture yet.";
inline constexpr const char* kVerificationFailedText =
    "Update verification failed. The downloaded file may be corrupted or unsafe.";

// How an installer is handed to the desktop. Each answers nothing on success or
// the failure's description.
struct Desktop {
  // Opens a file with the desktop's default application for its type.
  std::function<std::optional<std::string>(const std::string& path)> open_with_default_app;
  // Shows the file's folder in the file manager.
  std::function<std::optional<std::string>(const std::string& path)> show_in_file_manager;
};

struct UpdaterOptions {
  HttpOptions manifest_http;  // the manifest: 10 s to connect, 120 s for the whole exchange
  // The installer: 10 s to connect, 120 s to the headers; 30 s without a byte, or
  // less than 1 KiB/s on average over 60 s, fails.
  HttpOptions download_http;
  std::filesystem::path update_root;  // the private download folder
  std::string current_version;
  // Environment lookup (tests give their own).
  std::function<std::optional<std::string>(const char* name)> getenv;

  // The program's own settings.
  static UpdaterOptions for_system();
};

// The private per-user download folder: $XDG_CACHE_HOME (or ~/.cache) / Vantorel / updates.
std::filesystem::path update_temp_root();

// The value of an environment variable when it is set, valid UTF-8 and not blank;
// for UPDATE_MANIFEST_URL the default manifest URL otherwise.
std::optional<std::string> configured_value(const UpdaterOptions& o, const char* name);
ManifestSourceConfig manifest_source(const UpdaterOptions& o);
void require_https(const std::string& address, const std::string& label);
LoadedManifest load_manifest(const UpdaterOptions& o);

const DownloadEntry* selected_download(const UpdateManifest& m);
UpdateCheckResult build_check_result(const LoadedManifest& loaded, const std::string& current_version);
UpdateCheckResult check_for_updates(const UpdaterOptions& o);

std::string download_filename(const std::string& address);
// Downloads and verifies this system's installer; `progress` gets every chunk's
// running count. One download at a time: a second call meanwhile fails.
DownloadedUpdate download_update(const UpdaterOptions& o, const std::function<void(const DownloadProgress&)>& progress);

// Verifies the file at `path` again against the current manifest and hands it to
// the desktop by its type. The program keeps running.
void launch_update_installer(const UpdaterOptions& o, const std::string& path, const Desktop& desktop);

#ifdef VANTOREL_TEST_HOOKS
// Certificate authorities that the program's own update requests trust in place of
// the system's store. Only in the test build, whose hooks call it so that the
// end-to-end suite can serve updates locally.
void trust_test_authority(const std::string& ca_file);
#endif

}  // namespace updates
