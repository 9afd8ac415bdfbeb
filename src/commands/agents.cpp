#include "commands/agents.h"

namespace commands {

void register_agents_commands(ipc::CommandTable& table) {}

}  // namespace commands
