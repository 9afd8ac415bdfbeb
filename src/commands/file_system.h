// File and folder commands confined to the registered project folders: the guards,
// the file tree, reading, writing, creating, renaming, deleting, pasting, watching
// and revealing.
#pragma once

#include <string>
#include <vector>

#include "ipc/dispatcher.h"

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

// The next name to try after `name` is taken ("report.pdf" -> "report copy.pdf").
std::string next_copy_name(const std::string& name, bool is_dir);
// The line ending that dominates `text`: "crlf" or "lf".
const char* dominant_line_ending(const std::string& text);
std::string base64_encode(const std::string& bytes);
bool looks_binary(const std::string& bytes);

void register_file_system_commands(ipc::CommandTable& table);

}  // namespace commands
