#include "commands/projects.h"

namespace commands {

std::optional<std::string> fetch_project_path(db::Pool& pool, const std::string& project_id) {
  auto row = pool.fetch_optional("SELECT path FROM projects WHERE id = ?", {project_id});
  if (!row) return std::nullopt;
  return row->text("path");
}

void register_projects_commands(ipc::CommandTable& table) {}

}  // namespace commands
