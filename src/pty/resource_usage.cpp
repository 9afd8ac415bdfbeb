#include "pty/resource_usage.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "util/fd.h"

namespace pty {

namespace {

// The kernel's view of one process at the moment it is read, and how ps turns
// it into figures: the clock ticks a second, the page size and the time since
// boot (the base of a process's start time in /proc/<pid>/stat).
struct ProcClock {
  std::uint64_t ticks_per_second = 100;
  std::uint64_t page_kib = 4;
  double since_boot_s = 0;

  static ProcClock now() {
    ProcClock c;
    if (long hz = ::sysconf(_SC_CLK_TCK); hz > 0) c.ticks_per_second = static_cast<std::uint64_t>(hz);
    if (long page = ::sysconf(_SC_PAGESIZE); page >= 1024) c.page_kib = static_cast<std::uint64_t>(page) / 1024;
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    c.since_boot_s = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    return c;
  }

  // ps's %cpu: the CPU time used over the time since the process started, in
  // tenths of a percent cut off, whole percents above 99.9.
  double cpu_percent(std::uint64_t cpu_ticks, std::uint64_t start_ticks) const {
    double alive_s = since_boot_s - static_cast<double>(start_ticks) / static_cast<double>(ticks_per_second);
    auto alive_ticks = alive_s > 0 ? static_cast<std::uint64_t>(alive_s * static_cast<double>(ticks_per_second)) : 0;
    if (alive_ticks == 0) return 0;
    std::uint64_t per_mille = cpu_ticks * 1000 / alive_ticks;
    return per_mille > 999 ? static_cast<double>(per_mille / 10) : static_cast<double>(per_mille) / 10;
  }
};

// The white-space separated whole numbers of `text`, up to `count` of them (a
// terminal's process group, a priority or a niceness may be negative).
std::vector<std::int64_t> numbers(std::string_view text, std::size_t count = SIZE_MAX) {
  std::vector<std::int64_t> out;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && out.size() < count) {
    while (p < end && (*p == ' ' || *p == '\n')) ++p;
    if (p == end) break;
    std::int64_t v = 0;
    auto [next, ec] = std::from_chars(p, end, v);
    if (ec != std::errc()) break;
    out.push_back(v);
    p = next;
  }
  return out;
}

std::string proc_path(std::uint32_t pid, const char* file) { return "/proc/" + std::to_string(pid) + "/" + file; }

// Fields of /proc/<pid>/stat after the state letter, counted from the parent's id.
constexpr std::size_t STAT_PPID = 0;
constexpr std::size_t STAT_UTIME = 10;
constexpr std::size_t STAT_STIME = 11;
constexpr std::size_t STAT_STARTTIME = 18;
// The resident size in /proc/<pid>/statm, in pages. (The size in stat is the
// kernel's quick estimate; statm's is the one ps shows.)
constexpr std::size_t STATM_RESIDENT = 1;

std::optional<ProcessRow> read_process(std::uint32_t pid, const ProcClock& clock) {
  auto stat = util::read_whole_file(proc_path(pid, "stat"));
  if (!stat) return std::nullopt;
  // "pid (comm) state ppid ...": comm may hold spaces and ')'.
  std::size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 4 > stat->size()) return std::nullopt;
  auto f = numbers(std::string_view(*stat).substr(close + 4), STAT_STARTTIME + 1);
  if (f.size() <= STAT_STARTTIME) return std::nullopt;
  ProcessRow row;
  row.pid = pid;
  row.ppid = static_cast<std::uint32_t>(f[STAT_PPID]);
  auto ticks = [&](std::size_t i) { return static_cast<std::uint64_t>(std::max<std::int64_t>(f[i], 0)); };
  row.cpu = clock.cpu_percent(ticks(STAT_UTIME) + ticks(STAT_STIME), ticks(STAT_STARTTIME));
  // A kernel thread or a process that has just ended keeps no memory.
  if (auto statm = util::read_whole_file(proc_path(pid, "statm"))) {
    auto m = numbers(*statm, STATM_RESIDENT + 1);
    if (m.size() > STATM_RESIDENT) row.rss = static_cast<double>(m[STATM_RESIDENT]) * static_cast<double>(clock.page_kib);
  }
  return row;
}

// Process ids named by the entries of a /proc folder.
std::vector<std::uint32_t> numbered_entries(const std::string& folder) {
  std::vector<std::uint32_t> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (struct dirent* e = ::readdir(dir)) {
    std::uint32_t id = 0;
    std::string_view name = e->d_name;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (ec == std::errc() && end == name.data() + name.size()) out.push_back(id);
  }
  ::closedir(dir);
  return out;
}

// The processes whose parent is `pid`: each thread of it lists the children it started.
std::vector<std::uint32_t> children_of(std::uint32_t pid) {
  std::vector<std::uint32_t> out;
  std::string tasks = proc_path(pid, "task");
  for (std::uint32_t tid : numbered_entries(tasks))
    if (auto listed = util::read_whole_file(tasks + "/" + std::to_string(tid) + "/children"))
      for (std::int64_t child : numbers(*listed)) out.push_back(static_cast<std::uint32_t>(child));
  return out;
}

}  // namespace

ChildLookup default_child_lookup() {
  static const bool listed = ::access("/proc/thread-self/children", F_OK) == 0;
  return listed ? ChildLookup::KernelLists : ChildLookup::ParentLinks;
}

std::vector<ProcessRow> read_process_trees(const std::vector<std::uint32_t>& roots, ChildLookup lookup) {
  ProcClock clock = ProcClock::now();
  std::vector<ProcessRow> rows;
  if (lookup == ChildLookup::ParentLinks) {
    for (std::uint32_t pid : numbered_entries("/proc"))
      if (auto row = read_process(pid, clock)) rows.push_back(*row);
    return rows;
  }
  std::vector<std::uint32_t> stack(roots.rbegin(), roots.rend());
  std::unordered_set<std::uint32_t> visited;
  while (!stack.empty()) {
    std::uint32_t pid = stack.back();
    stack.pop_back();
    if (!visited.insert(pid).second) continue;
    auto row = read_process(pid, clock);
    if (!row) continue;
    rows.push_back(*row);
    for (std::uint32_t child : children_of(pid)) stack.push_back(child);
  }
  return rows;
}

SessionResourceUsage usage_from_rows(const std::string& session_id, const std::vector<ProcessRow>& rows,
                                     std::uint32_t pid) {
  double cpu = 0, rss = 0;
  std::vector<std::uint32_t> stack{pid};
  std::unordered_set<std::uint32_t> visited;
  while (!stack.empty()) {
    std::uint32_t q = stack.back();
    stack.pop_back();
    if (!visited.insert(q).second) continue;
    for (const auto& row : rows)
      if (row.pid == q) {
        cpu += row.cpu;
        rss += row.rss;
        break;
      }
    for (const auto& row : rows)
      if (row.ppid == q) stack.push_back(row.pid);
  }
  return SessionResourceUsage{session_id, cpu, rss / 1024};
}

}  // namespace pty
