// The data folders of the VS Code Web servers under the application data folder,
// and the seeding of their user profiles from desktop VS Code's profile: missing
// items are copied, nothing is overwritten, and default settings that suit an
// embedded editor are added to settings files that lack them.
//
// Profile files can hold API keys: every folder made here is 0700 and every copied
// file 0600.
#pragma once

#include <filesystem>
#include <optional>

namespace vscode_web {

struct VsCodeWebStorage {
  std::filesystem::path server_data;
  std::filesystem::path user_data;
  std::filesystem::path extensions;
  std::filesystem::path cli_data;
};

// The desktop profile to seed from: the first of ~/.config/Code/User and
// ~/.config/Code - Insiders/User that is a folder.
std::optional<std::filesystem::path> find_source_profile();

// Creates the four folders under <app_data_dir>/vscode-web and seeds both
// profiles. Throws std::runtime_error with the text to show.
VsCodeWebStorage vscode_web_storage(const std::filesystem::path& app_data_dir);

void seed_vscode_web_profile(const VsCodeWebStorage& storage, const std::optional<std::filesystem::path>& source);

// Copies when nothing exists at `target` and `source` is a regular file.
void copy_file_if_missing(const std::filesystem::path& source, const std::filesystem::path& target);
// Copies folders and regular files; symbolic links and other entries are skipped.
void copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

// Adds the missing default settings to a profile's settings.json (created when
// missing); a file that is not strict JSON is left alone, one that is not UTF-8
// fails to be read.
void merge_default_settings(const std::filesystem::path& settings_file);

}  // namespace vscode_web
