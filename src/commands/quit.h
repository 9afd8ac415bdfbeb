// Quit commands: the page's answer to a quit request. Before the program ends
// (the Quit item, the window's close button, Close Window), the desktop asks the
// page to write what it still holds, and this says whether all of it is on disk.
#pragma once
#include "ipc/dispatcher.h"

namespace commands {
void register_quit_commands(ipc::CommandTable& table);
}
