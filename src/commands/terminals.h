#pragma once
#include "ipc/dispatcher.h"

namespace commands {
void register_terminals_commands(ipc::CommandTable& table);
}
