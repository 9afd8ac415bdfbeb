// Which VS Code Web server program this machine offers, of which kind (provider)
// and where it was found, decided afresh on every request; and the status record
// the web UI reads before every start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vscode_web {

inline constexpr const char* PROVIDER_VSCODE = "vscode";
inline constexpr const char* PROVIDER_CODE_SERVER = "code-server";
inline constexpr const char* PROVIDER_OPENVSCODE = "openvscode-server";

inline constexpr const char* ENV_EXECUTABLE = "VANTOREL_VSCODE_WEB";
inline constexpr const char* SOURCE_ENV = "VANTOREL_VSCODE_WEB";
inline constexpr const char* SOURCE_BUNDLED = "bundled resource";
inline constexpr const char* SOURCE_PATH = "PATH";
inline constexpr const char* SOURCE_INSTALLED = "installed VS Code serve-web";

inline constexpr const char* AVAILABLE_MESSAGE = "Local VS Code Web server is available offline.";

struct ResolvedVsCodeWeb {
  std::string executable;
  std::string provider;
  std::string source;
};

// Where shipped copies may live. The resource folder is missing when it cannot be
// found; the working directory likewise.
struct SearchPlaces {
  std::optional<std::filesystem::path> resource_dir;
  std::optional<std::filesystem::path> working_dir;
  // Installed desktop VS Code programs offering "serve-web", in order.
  std::vector<std::filesystem::path> installed_vscode;
};

// The places of this process: the resource folder beside the program, the
// working directory and the usual Linux install places of desktop VS Code.
SearchPlaces default_search_places();

// The provider of an executable found by its location: by its file name,
// lower-cased and without ".exe" or ".cmd": "code" or "code-insiders" is desktop
// VS Code, a name holding "code-server" (but not "openvscode-server") is
// code-server, anything else OpenVSCode Server.
std::string infer_provider(const std::filesystem::path& executable);

// "~" alone or followed by "/" is replaced by the home folder (HOME, else
// USERPROFILE; a set but empty variable counts); anything else is unchanged.
std::string expand_home(const std::string& text);

// The first hit of: the environment variable, the shipped copies, the search path,
// the installed desktop VS Code. Throws std::runtime_error with the not-installed
// text when nothing is found.
ResolvedVsCodeWeb resolve_vscode_web_executable(const SearchPlaces& places);

// Why no server was found, naming the places looked at, one line.
std::string not_installed_message(const SearchPlaces& places);

// The status record, keys available, provider, executable, source, message.
nlohmann::ordered_json get_status(const SearchPlaces& places);

}  // namespace vscode_web
