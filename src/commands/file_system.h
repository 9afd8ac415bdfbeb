// File and folder commands confined to the registered project folders: the file
// tree, reading, writing, creating, renaming, deleting, pasting, watching and
// revealing. The guards live in commands/path_guards.h, the work on descriptors in
// src/fs.
#pragma once

#include <cstdint>

#include "ipc/dispatcher.h"

namespace commands {

// The largest file the editor opens (forced, "Open anyway"); file_system.cpp says why no larger.
inline constexpr std::uint64_t EDITOR_FORCED_LOAD_LIMIT = 134'217'728;
// The largest call the page makes is the save of such a file: its text as UTF-8
// and, around it, the command, the path and the time it expects.
inline constexpr std::uint64_t CALL_ENVELOPE_BYTES = 65'536;
inline constexpr std::uint64_t MAX_CALL_BYTES = EDITOR_FORCED_LOAD_LIMIT + CALL_ENVELOPE_BYTES;
inline constexpr const char* CALL_TOO_LARGE_TEXT =
    "The call is too large: it may carry at most 128 MB of text, the size of the largest file the editor opens.";

void register_file_system_commands(ipc::CommandTable& table);

}  // namespace commands
