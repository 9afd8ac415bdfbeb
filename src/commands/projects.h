// Projects: the records of the folders the user works in, their commands, and the
// folder lookup that terminals, agents and saved commands share.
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

}  // namespace commands
