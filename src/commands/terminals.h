// Terminal commands: shell detection, opening and restarting terminals, input,
// size, replay, stopping (kill_terminal, stop_command and kill_agent, one
// operation under three names, all registered here) and resource usage.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ipc/dispatcher.h"

namespace commands {

void register_terminals_commands(ipc::CommandTable& table);

// The default shell: SHELL when it names an existing entry, else the first
// existing candidate, else "/bin/sh".
std::string detect_shell();
// Every existing candidate shell, in candidate order.
std::vector<std::string> detect_shells();

// True when `path` is `folder` or lies below it, compared by whole components.
bool is_within_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace commands
