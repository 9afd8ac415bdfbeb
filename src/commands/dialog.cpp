#include "commands/dialog.h"

namespace commands {

void register_dialog_commands(ipc::CommandTable& table) {}

}  // namespace commands
