// File and folder commands confined to the registered project folders: the file
// tree, reading, writing, creating, renaming, deleting, pasting, watching and
// revealing. The guards live in commands/path_guards.h, the work on descriptors in
// src/fs.
#pragma once

#include "ipc/dispatcher.h"

namespace commands {

void register_file_system_commands(ipc::CommandTable& table);

}  // namespace commands
