// The command table: every IPC command of the core, by area.
#pragma once
#include "ipc/dispatcher.h"

namespace commands {
void register_all_commands(ipc::CommandTable& table);
}
