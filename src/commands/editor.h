#pragma once
#include "ipc/dispatcher.h"

namespace commands {
void register_editor_commands(ipc::CommandTable& table);
}
