// Projects: the folders the user registers in the workspace (records, listing
// order, editing, reordering, deletion), and the folder lookup that terminals,
// agents and saved commands share.
#pragma once
#include <optional>
#include <string>

#include "db/pool.h"
#include "ipc/dispatcher.h"

namespace commands {

void register_projects_commands(ipc::CommandTable& table);

// The stored folder of a project ("SELECT path FROM projects WHERE id = ?"), as
// stored; no value when no project has the id. Database failures throw db::Error.
std::optional<std::string> fetch_project_path(db::Pool& pool, const std::string& project_id);

// "vscodeWeb" for exactly "vscode_web" or "vscodeWeb", "builtin" for anything else.
std::string normalize_editor_engine(const std::optional<std::string>& engine);

// One row of `projects` as the web UI receives it.
base::Json project_from_row(const db::Row& row);

}  // namespace commands
