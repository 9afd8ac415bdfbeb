/*
 * Bridges three asynchronous UI commands to the updates module, building the updater options
 * afresh for each call. Check and download return their result as JSON, while the launch command
 * takes a required path and returns null once the module has accepted it.
 */
#include "commands/update.h"

#include "updates/updater.h"

namespace commands {
namespace {

base::Json check_for_updates(ipc::Call& c) {
  return updates::check_for_updates(updates::UpdaterOptions::for_system()).to_json();
}

base::Json download_update(ipc::Call& c) {
  // The handle is copied out of the call so that the progress callback shares ownership of the app
  // instead of referring to the call.
  std::shared_ptr<base::AppHandle> app = c.app;
  auto progress = [app](const updates::DownloadProgress& p) { app->emit("update:download-progress", p.to_json()); };
  return updates::download_update(updates::UpdaterOptions::for_system(), progress).to_json();
}

// The program keeps running beside the installer it opened.
base::Json launch_update_installer(ipc::Call& c) {
  std::string path = c.args.text("path");
  std::shared_ptr<base::AppHandle> app = c.app;
  updates::Desktop desktop;
  // Both desktop callbacks report success as an empty optional and failure as the text describing
  // it.
  desktop.open_with_default_app = [app](const std::string& file) -> std::optional<std::string> {
    std::string error;
    if (app->open_file_with_default_app(file, error)) return std::nullopt;
    return error;
  };
  desktop.show_in_file_manager = [app](const std::string& file) -> std::optional<std::string> {
    if (app->reveal_in_file_manager(file)) return std::nullopt;
    return std::string("the file manager could not show its folder");
  };
  updates::launch_update_installer(updates::UpdaterOptions::for_system(), path, desktop);
  return nullptr;
}

}  // namespace

void register_update_commands(ipc::CommandTable& table) {
  table.add("check_for_updates", ipc::Mode::Async, {}, check_for_updates);
  table.add("download_update", ipc::Mode::Async, {}, download_update);
  table.add("launch_update_installer", ipc::Mode::Async, {.required = {"path"}}, launch_update_installer);
}

}  // namespace commands
