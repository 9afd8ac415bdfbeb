#pragma once
#include "ipc/dispatcher.h"

namespace commands {
void register_dialog_commands(ipc::CommandTable& table);
}
