/*
 * Declares a registration step that is handed the command table.
 */
#pragma once
#include "ipc/dispatcher.h"

namespace commands {
void register_commands_commands(ipc::CommandTable& table);
}
