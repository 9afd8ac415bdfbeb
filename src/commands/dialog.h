// Dialog commands: the native folder picker. It is not confined, since its
// purpose is to choose folders that belong to no project yet.
#pragma once
#include "ipc/dispatcher.h"

namespace commands {
void register_dialog_commands(ipc::CommandTable& table);
}
