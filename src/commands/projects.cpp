#include "commands/projects.h"

namespace commands {

void register_projects_commands(ipc::CommandTable& table) {}

}  // namespace commands
