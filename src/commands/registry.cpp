/*
 * Builds the table of commands by letting each command group add its own entries to it. A group's
 * commands are in the table only if its register function is called here, so a new group needs
 * both its include and its call.
 */
#include "commands/registry.h"

#include "commands/agents.h"
#include "commands/saved_commands.h"
#include "commands/dialog.h"
#include "commands/editor.h"
#include "commands/file_system.h"
#include "commands/projects.h"
#include "commands/quit.h"
#include "commands/terminals.h"
#include "commands/update.h"
#include "commands/usage.h"
#include "commands/vscode.h"

namespace commands {

ipc::CommandTable command_table() {
  ipc::CommandTable table;
  register_terminals_commands(table);
  register_projects_commands(table);
  register_agents_commands(table);
  register_saved_commands(table);
  register_file_system_commands(table);
  register_editor_commands(table);
  register_dialog_commands(table);
  register_usage_commands(table);
  register_vscode_commands(table);
  register_update_commands(table);
  register_quit_commands(table);
  return table;
}

}  // namespace commands
