// Processor and memory use of sessions' process trees, from one listing of all
// processes by `ps` for all sessions measured at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pty/manager.h"

namespace pty {

// A process listing that has not finished by then is killed.
constexpr auto PROCESS_LISTING_LIMIT = std::chrono::seconds(10);

struct ProcessRow {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  double cpu = 0;  // percent, as ps prints it
  double rss = 0;  // KiB, as ps prints it
};

// One row per line "pid ppid %cpu rss"; malformed lines are skipped.
std::vector<ProcessRow> parse_process_rows(std::string_view listing);

struct TreeUsage {
  double cpu = 0;
  double rss = 0;
};
// Sums the rows of `root` and of every process below it, each process once.
TreeUsage sum_process_tree(const std::vector<ProcessRow>& rows, std::uint32_t root);

// `ps -axo pid= -o ppid= -o %cpu= -o rss=` in the C locale; nothing when it
// cannot be started or fails.
std::optional<std::string> list_processes();

// The usage of the tree below `pid` in `rows` or `listing` (memory in MiB from
// KiB). One listing serves every session measured at the same moment.
SessionResourceUsage usage_from_rows(const std::string& session_id, const std::vector<ProcessRow>& rows,
                                     std::uint32_t pid);
SessionResourceUsage usage_from_listing(const std::string& session_id, std::string_view listing, std::uint32_t pid);

}  // namespace pty
