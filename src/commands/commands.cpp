/*
 * An empty registration step: it adds no commands to the table.
 */
#include "commands/commands.h"

namespace commands {

void register_commands_commands(ipc::CommandTable& table) {}

}  // namespace commands
