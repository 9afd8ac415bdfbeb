// Processor and memory use of sessions' process trees, read from /proc with the
// figures `ps -o %cpu,rss` prints: a process's CPU time over its lifetime in
// percent (in tenths, cut off as ps cuts it) and its resident size in KiB. One
// read serves every session measured at the same moment; no program is started.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pty/manager.h"

namespace pty {

struct ProcessRow {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  double cpu = 0;  // percent, as ps prints it
  double rss = 0;  // KiB, as ps prints it
};

// How the processes below a process are found: through the kernel's list of
// each thread's children (read for the trees' processes only), or through the
// parent of every process of the system, where the kernel keeps no such list.
enum class ChildLookup { KernelLists, ParentLinks };
ChildLookup default_child_lookup();

// Rows for the processes of the trees below `roots`, each root and every process
// below it (none for a process that is gone); through parent links, the rows of
// every process.
std::vector<ProcessRow> read_process_trees(const std::vector<std::uint32_t>& roots,
                                           ChildLookup lookup = default_child_lookup());

// The usage of the tree below `pid` in `rows`: the rows of `pid` and of every
// process below it summed, each process once (memory in MiB from KiB).
SessionResourceUsage usage_from_rows(const std::string& session_id, const std::vector<ProcessRow>& rows,
                                     std::uint32_t pid);

// The usage of each listed session (its id and process id), in the order listed:
// `measure` runs once for each distinct session, and a session listed again gets
// a copy of its record.
template <typename Measure>
std::vector<SessionResourceUsage> usage_in_order(const std::vector<std::pair<std::string, std::uint32_t>>& listed,
                                                 Measure&& measure) {
  std::vector<SessionResourceUsage> out;
  out.reserve(listed.size());
  std::unordered_map<std::string, std::size_t> first;  // id -> its record in `out`
  for (const auto& [id, pid] : listed) {
    auto [at, fresh] = first.try_emplace(id, out.size());
    out.push_back(fresh ? measure(id, pid) : out[at->second]);
  }
  return out;
}

}  // namespace pty
