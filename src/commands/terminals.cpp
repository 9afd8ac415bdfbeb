#include "commands/terminals.h"

namespace commands {

void register_terminals_commands(ipc::CommandTable& table) {}

}  // namespace commands
