// The updater's records: the built-in source profiles, the published update
// manifest with one installer entry per system, and the records that go to the web
// UI. Reading is strict: a missing or repeated key or a value of the wrong JSON type
// rejects the whole document; keys this program does not know are ignored.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"

namespace updates {

using base::Json;

// A document that breaks the reading rules; what() describes the fault.
class ManifestReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ManifestSourceConfig {
  std::string mode;
  std::optional<std::string> local_path;
  std::string url;
};

struct UpdateConfigFile {
  ManifestSourceConfig development;
  ManifestSourceConfig production;
};

struct DownloadEntry {
  std::string url;
  std::string sha256;
  std::uint64_t file_size = 0;
  std::string installer_type;
};

struct UpdateManifest {
  std::string app;
  std::string latest_version;
  std::string min_supported_version;
  std::string channel;
  std::string date_updated;
  std::string changelog_url;
  bool force_update = false;
  std::vector<std::string> notes;
  // OS key -> architecture key -> entry, in key order (the check's order is not defined).
  std::map<std::string, std::map<std::string, DownloadEntry>> downloads;
};

struct LoadedManifest {
  UpdateManifest manifest;
  ManifestSourceConfig source;
};

UpdateConfigFile read_update_config(const std::string& text);
UpdateManifest read_manifest(const std::string& bytes);

struct AvailableDownload {
  std::uint64_t file_size = 0;
  std::string installer_type;
};

struct UpdateCheckResult {
  std::string current_version;
  std::string latest_version;
  std::string min_supported_version;
  bool update_available = false;
  bool force_update = false;
  std::string channel;
  std::string date_updated;
  std::string changelog_url;
  std::vector<std::string> notes;
  std::string platform;
  std::string architecture;
  std::string manifest_mode;
  std::optional<AvailableDownload> download;
  std::string message;

  Json to_json() const;
};

struct DownloadProgress {
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  double percent = 0;

  // percent = written / total x 100, capped at 100; 0 for a total of 0.
  static DownloadProgress of(std::uint64_t written, std::uint64_t total);
  Json to_json() const;
};

struct DownloadedUpdate {
  std::string path;
  std::string installer_type;
  std::string version;

  Json to_json() const;
};

}  // namespace updates
