// The guards of the file commands: every path they act on lies under a registered
// project folder once resolved, and is opened beneath that folder so that a link
// swapped in after the check cannot lead out of it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "fs/beneath.h"

namespace state {
struct AppState;
}

namespace commands {

inline constexpr const char* OUTSIDE_PROJECTS_TEXT = "path is outside all registered project folders";
inline constexpr const char* NO_PARENT_TEXT = "path has no parent directory";

// What a guard that said yes found: the resolved form of the path it tested, the
// project root that contains it and the root set of this call.
struct Allowed {
  std::string resolved;
  std::string root;
  std::vector<std::string> roots;
};

// Every stored project folder that resolves, in query order.
std::vector<std::string> canonical_project_roots(state::AppState& st);
// Throws with the guard's text when `resolved` lies under no project root.
Allowed ensure_path_under_project_root(state::AppState& st, const std::string& resolved);
Allowed ensure_existing_path_allowed(state::AppState& st, const std::string& path);
// Tests the lexical parent of `path`; `resolved` is that parent's resolved form.
Allowed ensure_target_parent_allowed(state::AppState& st, const std::string& path);

// Refuses a path holding a NUL character.
void refuse_nul(const std::string& path);
// A name that is not valid UTF-8 reaches the page with U+FFFD in its place, so the
// path the page sends back names nothing. Refuses such a path with a text that says
// so; does nothing for any other path.
void refuse_undecodable_name(const std::string& path);
// The resolved form of `path`, or none with `err` set. resolve_or_throw tells a
// missing entry from one whose name cannot be handled.
std::optional<std::string> resolve(const std::string& path, int& err);
std::string resolve_or_throw(const std::string& path);

// Opens a resolved path beneath its root; a link met on the way means the path
// changed since it was checked, and is refused as outside.
fs::Fd open_allowed(const std::string& root, const std::string& resolved, int flags, mode_t mode = 0);
fs::Fd open_allowed(const Allowed& a, int flags);

// An entry named by its folder (opened beneath a root) and its own name, so that
// the entry itself is acted on: a link is renamed or removed as the link.
struct EntryRef {
  fs::Fd dir;
  std::string dir_path;  // resolved
  std::string name;
  std::string path() const;
};
// A registered project folder itself is refused with `root_text`: these commands
// never remove or move one away.
EntryRef entry_of(const std::string& path, const Allowed& allowed, const char* root_text);

// The folder and name of a file, with the folder opened beneath its root.
struct FileSlot {
  fs::Fd dir;
  std::string name;
};
FileSlot slot_of_resolved(const Allowed& a);
// The folder (opened beneath its root) and name where a new entry goes; `name` is
// none when the path ends in "..".
FileSlot new_entry_slot(state::AppState& st, const std::string& path, std::optional<std::string>& name);

// fs::save_file into a slot; a link swapped in where the file was is refused as outside.
struct stat save_in_slot(const FileSlot& s, const std::string& content, bool must_exist);

}  // namespace commands
