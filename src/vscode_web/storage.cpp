/*
 * Builds the folder tree that the VS Code Web servers keep their data in and fills two user
 * profiles in it, one under the server data and one under the user data. Control runs from
 * vscode_web_storage, which makes the folders and looks for a desktop profile, into
 * seed_vscode_web_profile, which copies first and merges default settings last. The low-level
 * helpers report an errno or a bare error text, and their callers add the path and the action to
 * it before it leaves as std::runtime_error. No state is kept between calls: what is already on
 * disk decides what is still to be done, so a later run only fills gaps.
 */
#include "vscode_web/storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "util/errors.h"
#include "util/fd.h"
#include "util/utf8.h"

namespace vscode_web {

namespace fs = std::filesystem;

namespace {

// The servers' folders and copies of the user's profile are the user's alone.
constexpr mode_t PRIVATE_DIR_MODE = 0700;
constexpr mode_t PRIVATE_FILE_MODE = 0600;
constexpr std::size_t COPY_CHUNK = 64 * 1024;
constexpr const char* INVALID_UTF8_TEXT = "stream did not contain valid UTF-8";

using Settings = std::map<std::string, nlohmann::json>;  // ordered by key, as written

// The keys are flat dotted names, and merging compares them as whole top-level keys. A file that
// holds {"telemetry": {"telemetryLevel": "all"}} therefore still gets "telemetry.telemetryLevel"
// added.
Settings default_settings() {
  return {
      {"security.workspace.trust.enabled", false},
      {"security.workspace.trust.untrustedFiles", "open"},
      {"telemetry.telemetryLevel", "off"},
      {"update.showReleaseNotes", false},
      {"workbench.startupEditor", "none"},
      {"workbench.welcomePage.walkthroughs.openOnInstall", false},
  };
}

// The path between double quotes, quotes, backslashes and control characters escaped.
std::string quoted(const fs::path& p) {
  std::string out = "\"";
  // The bytes are taken as unsigned so that those from 0x80 up do not compare as negative, below
  // 0x20; they pass through unchanged, which keeps UTF-8 names readable.
  for (unsigned char c : p.native()) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

[[noreturn]] void fail(const std::string& what, const fs::path& p, const std::string& detail) {
  throw std::runtime_error(what + " " + quoted(p) + ": " + detail);
}

// mkdir -p with every new folder 0700; the errno of the first failure, or 0. A
// file in the folder's own place answers mkdir's EEXIST, one in a parent's place
// ENOTDIR (what making the next folder below it answers).
int create_private_dirs(const fs::path& dir) {
  fs::path partial;
  for (auto it = dir.begin(); it != dir.end(); ++it) {
    partial /= *it;
    // The root needs no mkdir, and a path ending in a slash yields an empty last element: "/a/b/"
    // is walked as "/", "a", "b", "".
    if (it->empty() || *it == "/") continue;
    if (::mkdir(partial.c_str(), PRIVATE_DIR_MODE) == 0) continue;
    // Kept aside because the stat below may overwrite errno.
    int err = errno;
    struct stat st {};
    // stat follows links, so a link to a folder counts as the folder. A folder that was there
    // before keeps its own mode.
    if (err == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // For "/a/file/b" with a regular file at "/a/file", mkdir answers EEXIST while "b" is still to
    // come, so the result is ENOTDIR; for "/a/file" alone it stays EEXIST.
    return err == EEXIST && std::next(it) != dir.end() ? ENOTDIR : err;
  }
  return 0;
}

void ensure_dirs(const std::string& what, const fs::path& dir) {
  if (int err = create_private_dirs(dir)) fail(what, dir, util::os_error_text(err));
}

// A dangling link counts as existing too, so the copying code leaves it in place.
bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Writes `text` to a new private file or replaces the content of an existing one.
void write_private(const fs::path& file, const std::string& text) {
  // The mode applies only when the file is created here; an existing file keeps the permissions it
  // has.
  util::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, PRIVATE_FILE_MODE));
  if (!fd) throw std::runtime_error(util::last_os_error());
  std::size_t done = 0;
  // write may take only part of the text, so each turn goes on from the bytes already written; an
  // interrupted call is repeated.
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(util::last_os_error());
    }
    done += static_cast<std::size_t>(n);
  }
}

void copy_contents(const fs::path& source, const fs::path& target) {
  util::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) throw std::runtime_error(util::last_os_error());
  // O_EXCL makes this fail if anything, even a link, has appeared at the target since the caller
  // looked. The source is opened first, so an unreadable one leaves no empty target behind.
  util::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PRIVATE_FILE_MODE));
  if (!out) throw std::runtime_error(util::last_os_error());
  char buf[COPY_CHUNK];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(util::last_os_error());
    }
    // One chunk may need several writes: if 40000 of 65536 bytes are taken, the next write starts
    // at offset 40000 with the remaining 25536.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(util::last_os_error());
      }
      done += w;
    }
  }
}

std::string pretty(const Settings& settings) {
  // The ordered object keeps insertion order, so the file lists its top-level keys in the map's
  // sorted order.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [k, v] : settings) out[k] = v;
  return out.dump(2) + "\n";
}

}  // namespace

std::optional<fs::path> find_source_profile() {
  const char* home = std::getenv("HOME");
  if (!home) home = std::getenv("USERPROFILE");
  if (!home) return std::nullopt;
  for (const char* rel : {".config/Code/User", ".config/Code - Insiders/User"}) {
    fs::path candidate = fs::path(home) / rel;
    std::error_code ec;
    // The error code overload makes a missing or unreachable folder count as no match instead of
    // throwing. With no match at all, seeding writes default settings only.
    if (fs::is_directory(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

void copy_file_if_missing(const fs::path& source, const fs::path& target) {
  if (exists_no_follow(target)) return;
  std::error_code ec;
  // This check follows links, so a linked settings file is copied as its content. It comes before
  // the parent is made, so a missing source leaves no empty folder such as globalStorage.
  if (!fs::is_regular_file(source, ec)) return;
  fs::path parent = target.parent_path();
  if (int err = create_private_dirs(parent)) fail("Unable to create directory", parent, util::os_error_text(err));
  try {
    copy_contents(source, target);
  } catch (const std::exception& e) {
    throw std::runtime_error("Unable to copy " + quoted(source) + " to " + quoted(target) + ": " + e.what());
  }
}

// Works depth first and makes each target folder before reading its source, so empty folders are
// copied as well. Files already in the target stay as they are; the first failure throws and
// leaves what was copied so far.
void copy_dir_recursive(const fs::path& source, const fs::path& target) {
  if (int err = create_private_dirs(target)) fail("Unable to create directory", target, util::os_error_text(err));
  DIR* dir = ::opendir(source.c_str());
  if (!dir) fail("Unable to read directory", source, util::last_os_error());
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on every turn because the calls in the loop body may have set it.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) throw std::runtime_error("Unable to read directory entry: " + util::last_os_error());
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    fs::path from = source / name;
    struct stat st {};
    // lstat does not follow links, so a link back to a parent folder cannot make the recursion
    // endless.
    if (::lstat(from.c_str(), &st) != 0) fail("Unable to read file type for", from, util::last_os_error());
    if (S_ISDIR(st.st_mode)) copy_dir_recursive(from, target / name);
    else if (S_ISREG(st.st_mode)) copy_file_if_missing(from, target / name);
  }
}

void merge_default_settings(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    fs::path parent = file.parent_path();
    if (int err = create_private_dirs(parent))
      fail("Unable to create VS Code Web settings directory", parent, util::os_error_text(err));
    try {
      write_private(file, pretty(default_settings()));
    } catch (const std::exception& e) {
      fail("Unable to write VS Code Web settings file", file, e.what());
    }
    return;
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  if (!in || !(text << in.rdbuf())) {
    // An empty file reads as a failed insertion: that is text that does not parse.
    if (in && st.st_size == 0) return;
    fail("Unable to read VS Code Web settings file", file, util::last_os_error());
  }
  // Read as text: bytes that are not UTF-8 are a failure to read, not text that
  // does not parse.
  if (!util::utf8::is_valid(text.str())) fail("Unable to read VS Code Web settings file", file, INVALID_UTF8_TEXT);
  // The two flags turn off exceptions and comment support. A settings file with // comments is
  // thus discarded here and stays untouched, where a rewrite would have lost them.
  nlohmann::json parsed = nlohmann::json::parse(text.str(), nullptr, false, false);
  if (parsed.is_discarded()) return;
  Settings settings;
  if (parsed.is_object())
    for (auto& [k, v] : parsed.items()) settings[k] = v;
  bool added = false;
  // emplace does nothing for a key that is present, so the user's value wins whatever it is:
  // "telemetry.telemetryLevel": "all" stays "all".
  for (auto& [k, v] : default_settings())
    if (settings.emplace(k, v).second) added = true;
  // With nothing to add, the file is not rewritten and keeps its own key order and layout.
  if (!added) return;
  try {
    write_private(file, pretty(settings));
  } catch (const std::exception& e) {
    fail("Unable to update VS Code Web settings file", file, e.what());
  }
}

void seed_vscode_web_profile(const VsCodeWebStorage& storage, const std::optional<fs::path>& source) {
  for (const fs::path& target : {storage.server_data / "data" / "User", storage.user_data / "User"}) {
    ensure_dirs("Unable to create VS Code Web profile directory", target);
    if (source) {
      for (const char* name : {"settings.json", "keybindings.json", "tasks.json", "mcp.json", "chatLanguageModels.json"})
        copy_file_if_missing(*source / name, target / name);
      std::error_code ec;
      // The snippets folder is copied as a whole or not at all: once anything of that name exists
      // in the target, snippets added to the desktop profile later are not brought over.
      if (!exists_no_follow(target / "snippets") && fs::is_directory(*source / "snippets", ec))
        copy_dir_recursive(*source / "snippets", target / "snippets");
      copy_file_if_missing(*source / "globalStorage" / "storage.json", target / "globalStorage" / "storage.json");
    }
    // Must follow the copying. Run first, it would create settings.json, and the user's own file
    // would then be skipped as already present.
    merge_default_settings(target / "settings.json");
  }
}

VsCodeWebStorage vscode_web_storage(const fs::path& app_data_dir) {
  if (app_data_dir.empty()) throw std::runtime_error("Unable to resolve Vantorel data directory: no data folder");
  fs::path root = app_data_dir / "vscode-web";
  VsCodeWebStorage s{root / "server-data", root / "user-data", root / "extensions", root / "cli-data"};
  // Missing parents, including the application data folder itself, are made on the way with the
  // same private mode.
  for (const fs::path* dir : {&s.server_data, &s.user_data, &s.extensions, &s.cli_data})
    ensure_dirs("Unable to create VS Code Web data directory", *dir);
  seed_vscode_web_profile(s, find_source_profile());
  return s;
}

}  // namespace vscode_web
