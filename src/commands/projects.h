#pragma once
#include "ipc/dispatcher.h"

namespace commands {
void register_projects_commands(ipc::CommandTable& table);
}
