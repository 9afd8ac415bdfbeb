/*
 * Answers a command with the folder the user picks, or null when none is chosen.
 */
#include "commands/dialog.h"

#include "fs/path_text.h"

namespace commands {

namespace {

base::Json open_folder_dialog(ipc::Call& c) {
  std::optional<std::string> chosen = c.app->pick_folder();  // blocks this worker only
  if (!chosen) return nullptr;
  // A path need not be valid UTF-8, but JSON text must be.
  return fs::lossy_utf8(*chosen);
}

}  // namespace

void register_dialog_commands(ipc::CommandTable& table) {
  table.add("open_folder_dialog", ipc::Mode::Async, {}, open_folder_dialog);
}

}  // namespace commands
