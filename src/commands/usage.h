#pragma once
#include "ipc/dispatcher.h"

namespace commands {
void register_usage_commands(ipc::CommandTable& table);
}
