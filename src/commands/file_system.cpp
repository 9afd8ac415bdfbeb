#include "commands/file_system.h"

namespace commands {

void register_file_system_commands(ipc::CommandTable& table) {}

}  // namespace commands
