// VS Code commands: the local VS Code Web server (status, start, stop) and
// opening a project in desktop VS Code.
#pragma once
#include <filesystem>
#include <string>

#include "db/pool.h"
#include "ipc/dispatcher.h"

namespace commands {

void register_vscode_commands(ipc::CommandTable& table);

// The project's stored folder in canonical form; throws ipc::CommandError with the
// text to show when the project is gone, its folder cannot be resolved or is not
// a folder.
std::filesystem::path canonical_project_folder(db::Pool& pool, const std::string& project_id);

// Opens `folder` in desktop VS Code through the first launcher that succeeds:
// `code`, then `code-insiders` on the search path, then their usual install files.
// Throws ipc::CommandError with the not-installed text and the last failure.
void launch_vscode(const std::filesystem::path& folder);

inline constexpr const char* VSCODE_NOT_INSTALLED_TEXT =
    "Visual Studio Code is not installed or could not be located. Install VS Code and ensure its command-line "
    "launcher is available.";

}  // namespace commands
