// Usage commands: an agent tool's usage of the last seven days, read from its
// local data; problems come back inside the record rather than as errors.
#pragma once
#include "ipc/dispatcher.h"

namespace commands {
void register_usage_commands(ipc::CommandTable& table);
}
