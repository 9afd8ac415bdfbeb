// Editor commands: the per-project editor state (open files and the active one),
// kept in the editor_state table.
#pragma once
#include "ipc/dispatcher.h"

namespace commands {
void register_editor_commands(ipc::CommandTable& table);
}
