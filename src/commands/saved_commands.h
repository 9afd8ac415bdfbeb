// Saved commands: named command lines kept for one project or for all (records,
// lookup, listing, editing), filling in their variables, confining where they
// run, and running them in terminal sessions; also the shell list offered to the
// web UI.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/session_start.h"
#include "commands/shell_line.h"
#include "db/pool.h"
#include "ipc/dispatcher.h"

namespace commands {

void register_saved_commands(ipc::CommandTable& table);

struct Command {
  std::string id;
  std::optional<std::string> project_id;
  std::string name;
  std::optional<std::string> description;
  std::string command;
  std::optional<std::string> working_dir;
  std::string category;
  std::string color;
  bool is_global = false;
  bool auto_restart = false;
  std::optional<std::string> shell;
  std::int64_t sort_order = 0;
  std::string created_at;

  base::Json to_json() const;
};

Command command_from_row(const db::Row& row);
// Throws db::Error (the no-rows text for an unknown id).
Command fetch_command(db::Pool& pool, const std::string& id);

// Replaces every "{{name}}" whose name is in `vars` by its value, in one pass
// from left to right (inserted values are not searched again), then em dashes by
// "--" and en dashes by "-".
std::string fill_command_line(const std::string& text, const std::vector<std::pair<std::string, std::string>>& vars);

// Throws ipc::CommandError when `cwd` lies in no allowed project folder: the
// command's own project, or any registered project for a command without one.
void ensure_cwd_allowed(db::Pool& pool, const std::optional<std::string>& project_id, const std::string& cwd);

// Everything `run_command` decides before it locks the session manager.
SessionStart prepare_command_run(db::Pool& pool, const std::string& command_id,
                                 const std::vector<std::pair<std::string, std::string>>& vars,
                                 const std::optional<std::string>& cwd, const ExecutableLookup& lookup);

}  // namespace commands
