// The command table: every IPC command of the core, by area.
#pragma once
#include "ipc/dispatcher.h"

namespace commands {
// Start-up hands this table to the dispatcher.
ipc::CommandTable command_table();
}
