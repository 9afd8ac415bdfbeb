#pragma once
#include "ipc/dispatcher.h"

namespace commands {
void register_agents_commands(ipc::CommandTable& table);
}
