#pragma once
#include "ipc/dispatcher.h"

namespace commands {
void register_quit_commands(ipc::CommandTable& table);
}
