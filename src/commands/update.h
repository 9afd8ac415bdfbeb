// Update commands: checking the manifest for a newer version, downloading and
// verifying its installer (with progress events), and handing the verified
// installer to the desktop while the program keeps running.
#pragma once
#include "ipc/dispatcher.h"

namespace commands {
void register_update_commands(ipc::CommandTable& table);
}
