/*
 * Turns a path sent with a command into a descriptor confined to a registered project folder. A
 * guard first resolves the path, or its lexical parent when the target may not exist yet, and
 * tests the result against the project roots, which are read from the database on every call. The
 * Allowed it returns then feeds the openers, which walk down from the root again. Callers end up
 * with an open folder and a bare name, so later steps do not depend on the full path still meaning
 * the same thing.
 */
#include "commands/path_guards.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "fs/file_io.h"
#include "fs/path_text.h"
#include "ipc/dispatcher.h"
#include "state/app_state.h"
#include "util/errors.h"

namespace commands {

using fs::SysError;
using ipc::CommandError;

namespace {

constexpr const char* NUL_TEXT = "path must not contain a NUL character";

bool is_root(const std::vector<std::string>& roots, const std::string& resolved) {
  return std::find(roots.begin(), roots.end(), resolved) != roots.end();
}

// Needs `resolved` to be `root` itself or to lie under it. With root "/home/a", "/home/a/b/c"
// gives "b/c". The root "/" already ends in its separator, so only one character is dropped and
// "/etc" gives "etc".
std::string rel_of(const std::string& resolved, const std::string& root) {
  if (resolved.size() == root.size()) return "";
  return resolved.substr(root == "/" ? 1 : root.size() + 1);
}

}  // namespace

std::optional<std::string> resolve(const std::string& path, int& err) {
  // Given a null buffer, realpath allocates the result, which is why it is freed below. It fails
  // when any component is missing, so a path about to be created cannot be resolved whole.
  char* out = ::realpath(path.c_str(), nullptr);
  if (!out) {
    err = errno;
    return std::nullopt;
  }
  std::string s(out);
  std::free(out);
  return s;
}

std::string resolve_or_throw(const std::string& path) {
  int err = 0;
  auto r = resolve(path, err);
  if (!r) {
    // This returns normally when no undecodable name explains the failure, and the plain system
    // error follows.
    if (err == ENOENT) refuse_undecodable_name(path);
    throw SysError(err);
  }
  return *r;
}

void refuse_undecodable_name(const std::string& path) {
  constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD
  if (path.find(REPLACEMENT) == std::string::npos) return;
  // Walks down to the first component that is not there and looks for a name in
  // its folder that reads as that component once made valid.
  std::string dir = path.front() == '/' ? "/" : ".";
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    std::string next = fs::join(dir, part);
    struct stat st;
    // lstat, so that a link with a missing target still counts as a component that is there.
    if (::lstat(next.c_str(), &st) == 0) {
      dir = next;
      continue;
    }
    // Only a missing component that holds U+FFFD can be a replaced name; anything else is left to
    // the caller's own error.
    if (errno != ENOENT || part.find(REPLACEMENT) == std::string::npos) return;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
      std::string_view raw = e->d_name;
      // A name with the bytes 61 FF reads as "a" and U+FFFD once made valid, which is the form the
      // page sends back.
      if (!fs::is_valid_utf8(raw) && fs::lossy_utf8(raw) == part) {
        found = true;
        break;
      }
    }
    ::closedir(d);
    if (found)
      throw CommandError("The name \"" + part + "\" is not valid UTF-8 and cannot be handled here. Rename it in a terminal.");
    return;
  }
}

// The system calls take the path as a C string, which ends at the first NUL: "/p/a", NUL, "b"
// would be looked up as "/p/a".
void refuse_nul(const std::string& path) {
  if (util::has_nul(path)) throw CommandError(NUL_TEXT);
}

std::vector<std::string> canonical_project_roots(state::AppState& st) {
  std::vector<std::string> roots;
  for (const auto& row : st.pool->fetch_all("SELECT path FROM projects")) {
    std::string stored = row.text("path");
    // Resolving such a row would cut it at the NUL and register a different folder as a root.
    if (util::has_nul(stored)) continue;
    int err = 0;
    // A folder that is missing at the moment is left out, so one absent project does not block the
    // commands of the others.
    if (auto r = resolve(stored, err)) roots.push_back(*r);
  }
  return roots;
}

// Expects an already resolved path, since the roots it is compared with are in resolved form.
Allowed ensure_path_under_project_root(state::AppState& st, const std::string& resolved) {
  Allowed a;
  a.roots = canonical_project_roots(st);
  const std::string* root = fs::root_containing(a.roots, resolved);
  if (!root) throw CommandError(OUTSIDE_PROJECTS_TEXT);
  a.root = *root;
  a.resolved = resolved;
  return a;
}

Allowed ensure_existing_path_allowed(state::AppState& st, const std::string& path) {
  refuse_nul(path);
  return ensure_path_under_project_root(st, resolve_or_throw(path));
}

Allowed ensure_target_parent_allowed(state::AppState& st, const std::string& path) {
  refuse_nul(path);
  auto parent = fs::lexical_parent(path);
  if (!parent) throw CommandError(NO_PARENT_TEXT);
  return ensure_path_under_project_root(st, resolve_or_throw(*parent));
}

fs::Fd open_allowed(const std::string& root, const std::string& resolved, int flags, mode_t mode) {
  int err = 0;
  fs::Fd fd = fs::open_beneath(root, rel_of(resolved, root), flags, mode, err);
  if (!fd) {
    if (err == ELOOP || err == EXDEV) throw CommandError(OUTSIDE_PROJECTS_TEXT);
    throw SysError(err);
  }
  return fd;
}

fs::Fd open_allowed(const Allowed& a, int flags) { return open_allowed(a.root, a.resolved, flags); }

std::string EntryRef::path() const { return fs::join(dir_path, name); }

// Resolves only the folder and leaves the last component unfollowed: "/p/link" gives the folder
// "/p" and the name "link", wherever the link leads.
EntryRef entry_of(const std::string& path, const Allowed& allowed, const char* root_text) {
  std::string dir_text, name;
  if (auto n = fs::file_name(path)) {
    dir_text = resolve_or_throw(*fs::lexical_parent(path));
    name = *n;
  } else {
    // Ends in "..": the entry is the resolved folder itself.
    auto p = fs::lexical_parent(allowed.resolved);
    auto nm = fs::file_name(allowed.resolved);
    if (!p || !nm) throw CommandError(root_text);  // the file-system root
    dir_text = *p;
    name = *nm;
  }
  std::string entry = fs::join(dir_text, name);
  struct stat st;
  // The roots are resolved folders, so a match that is no longer a directory on disk, such as a
  // link put in its place, does not count as the project folder.
  if (is_root(allowed.roots, entry) && ::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw CommandError(root_text);
  // The folder is tested on its own because `allowed` may describe the target of a link, and the
  // link itself can sit in another project or outside them all.
  const std::string* root = fs::root_containing(allowed.roots, dir_text);
  if (!root) throw CommandError(OUTSIDE_PROJECTS_TEXT);
  EntryRef e;
  e.dir = open_allowed(*root, dir_text, O_RDONLY | O_DIRECTORY);
  e.dir_path = dir_text;
  e.name = name;
  return e;
}

FileSlot slot_of_resolved(const Allowed& a) {
  std::string rel = rel_of(a.resolved, a.root);
  if (rel.empty()) throw SysError(EISDIR);  // the project folder itself
  auto parent = fs::lexical_parent(a.resolved);
  FileSlot s;
  // A non-empty `rel` means at least one component below the root, so the parent and the name
  // exist and the parent is still the root or inside it.
  s.dir = open_allowed(a.root, *parent, O_RDONLY | O_DIRECTORY);
  s.name = *fs::file_name(a.resolved);
  return s;
}

FileSlot new_entry_slot(state::AppState& st, const std::string& path, std::optional<std::string>& name) {
  Allowed parent = ensure_target_parent_allowed(st, path);
  FileSlot s;
  s.dir = open_allowed(parent, O_RDONLY | O_DIRECTORY);
  name = fs::file_name(path);
  // Without a name the slot's own name stays empty, so the caller has to look at `name` before
  // using the slot.
  if (name) s.name = *name;
  return s;
}

struct stat save_in_slot(const FileSlot& s, const std::string& content, bool must_exist) {
  try {
    return fs::save_file(s.dir.get(), s.name, content, must_exist);
  } catch (const SysError& e) {
    if (e.code() == ELOOP) throw CommandError(OUTSIDE_PROJECTS_TEXT);  // swapped since the check
    throw;
  }
}

}  // namespace commands
