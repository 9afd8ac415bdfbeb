#include "commands/usage.h"

namespace commands {

void register_usage_commands(ipc::CommandTable& table) {}

}  // namespace commands
