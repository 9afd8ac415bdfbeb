/*
 * Tries a chain of places in a fixed order and stops at the first hit, reading the environment and
 * the disk anew on each call. Candidates count when they are regular files, except on the search
 * path, where pty::resolve_executable decides. A miss in one place moves the search on without an
 * error; only the end of the chain throws. get_status turns that exception into a record, so its
 * caller sees the same text as a failed start.
 */
#include "vscode_web/resolve.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "pty/path_resolver.h"
#include "util/text.h"
#include "util/utf8.h"

namespace vscode_web {

namespace fs = std::filesystem;

namespace {

// A missing or unreadable path answers false through the error code instead of throwing, so the
// search goes on.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // links followed
}

// File names are arbitrary bytes, while the JSON library refuses to write invalid UTF-8, hence the
// lossy decoding.
std::string path_text(const fs::path& p) { return util::utf8::decode_lossy(p.native()); }

// The link names the running binary whatever the working directory or argv[0].
std::optional<fs::path> program_folder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace

SearchPlaces default_search_places() {
  SearchPlaces places;
  // A program at /opt/app/run gives /opt/app/resources; whether the folder exists is not checked
  // here.
  if (auto dir = program_folder()) places.resource_dir = *dir / "resources";
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) places.working_dir = cwd;
  places.installed_vscode = {"/usr/share/code/bin/code", "/usr/share/code-insiders/bin/code-insiders",
                             "/snap/bin/code"};
  return places;
}

std::string infer_provider(const fs::path& executable) {
  std::string name = executable.filename().string();
  name = util::ascii_lower(name);
  // Windows launchers of the same programs.
  for (const char* suffix : {".exe", ".cmd"})
    if (name.size() > 4 && name.ends_with(suffix)) name.resize(name.size() - 4);
  // Compared whole, since "code" is also part of both other names. "Code-Insiders.cmd" arrives
  // here as "code-insiders".
  if (name == "code" || name == "code-insiders") return PROVIDER_VSCODE;
  // Must come before the next test: "openvscode-server" itself contains "code-server".
  if (name.find("openvscode-server") != std::string::npos) return PROVIDER_OPENVSCODE;
  if (name.find("code-server") != std::string::npos) return PROVIDER_CODE_SERVER;
  return PROVIDER_OPENVSCODE;
}

std::string expand_home(const std::string& text) {
  if (text != "~" && !text.starts_with("~/")) return text;
  const char* home = std::getenv("HOME");
  if (!home) home = std::getenv("USERPROFILE");
  if (!home) return text;
  if (text == "~") return home;
  std::string rest = text.substr(2);
  // With an empty home "~/bin/x" becomes the relative "bin/x", and "~" above becomes empty.
  if (!*home) return rest;
  return (fs::path(home) / rest).string();
}

std::string not_installed_message(const SearchPlaces& places) {
  std::string shipped = places.resource_dir ? path_text(*places.resource_dir / "vscode-web" / "bin")
                                            : std::string("resources/vscode-web/bin beside the program");
  std::string installed;
  for (std::size_t i = 0; i < places.installed_vscode.size(); ++i) {
    // Three places read "a, b or c": the last one is joined by " or ", those between by a comma.
    if (i > 0) installed += i + 1 == places.installed_vscode.size() ? " or " : ", ";
    installed += path_text(places.installed_vscode[i]);
  }
  std::string text =
      "Local VS Code Web is not installed. Vantorel does not download it at runtime. Set VANTOREL_VSCODE_WEB to a "
      "local openvscode-server or code-server executable, put one in " +
      shipped + ", or install openvscode-server or code-server in PATH. Desktop VS Code's serve-web is also used when "
      "code is in PATH";
  if (!installed.empty()) text += " or installed as " + installed;
  return text + ".";
}

ResolvedVsCodeWeb resolve_vscode_web_executable(const SearchPlaces& places) {
  if (const char* value = std::getenv(ENV_EXECUTABLE); value && util::utf8::is_valid(value)) {
    std::string expanded = expand_home(value);
    // An unusable value is not an error; the search falls through to the shipped copies.
    if (!expanded.empty() && is_file(expanded)) return {expanded, infer_provider(expanded), SOURCE_ENV};
  }

  std::vector<fs::path> roots;
  if (places.resource_dir) roots.push_back(*places.resource_dir / "vscode-web");
  if (places.working_dir) {
    roots.push_back(*places.working_dir / "src" / "resources" / "vscode-web");
    roots.push_back(*places.working_dir / "resources" / "vscode-web");
  }
  // The folder outranks the name: a code-server in an earlier root wins over an openvscode-server
  // in a later one.
  for (const auto& root : roots) {
    for (const char* name : {"openvscode-server", "code-server"}) {
      fs::path candidate = root / "bin" / name;
      if (is_file(candidate)) return {path_text(candidate), infer_provider(candidate), SOURCE_BUNDLED};
    }
  }

  // The provider follows from the name searched for, not from the path found. Desktop VS Code
  // comes last, after both dedicated servers.
  const std::pair<const char*, const char*> on_path[] = {
      {"openvscode-server", PROVIDER_OPENVSCODE}, {"code-server", PROVIDER_CODE_SERVER}, {"code", PROVIDER_VSCODE}};
  // A throw means this name was not found, so the next is tried.
  for (const auto& [name, provider] : on_path) {
    try {
      std::string found = pty::resolve_executable(name);
      return {util::utf8::decode_lossy(found), provider, SOURCE_PATH};
    } catch (const std::exception&) {
    }
  }

  for (const auto& installed : places.installed_vscode)
    if (is_file(installed)) return {path_text(installed), PROVIDER_VSCODE, SOURCE_INSTALLED};

  throw std::runtime_error(not_installed_message(places));
}

nlohmann::ordered_json get_status(const SearchPlaces& places) {
  nlohmann::ordered_json out;
  try {
    // Resolved before any key is set, so a throw leaves the record empty and both branches write
    // the same keys in the same order.
    ResolvedVsCodeWeb r = resolve_vscode_web_executable(places);
    out["available"] = true;
    out["provider"] = r.provider;
    out["executable"] = r.executable;
    out["source"] = r.source;
    out["message"] = AVAILABLE_MESSAGE;
  } catch (const std::exception& e) {
    out["available"] = false;
    out["provider"] = nullptr;
    out["executable"] = nullptr;
    out["source"] = nullptr;
    out["message"] = e.what();
  }
  return out;
}

}  // namespace vscode_web
