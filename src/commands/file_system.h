#pragma once
#include "ipc/dispatcher.h"

namespace commands {
void register_file_system_commands(ipc::CommandTable& table);
}
