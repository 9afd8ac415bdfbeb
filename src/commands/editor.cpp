#include "commands/editor.h"

namespace commands {

void register_editor_commands(ipc::CommandTable& table) {}

}  // namespace commands
