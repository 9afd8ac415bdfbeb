#pragma once
#include "ipc/dispatcher.h"

namespace commands {
void register_update_commands(ipc::CommandTable& table);
}
