#include "pty/resource_usage.h"

#include <charconv>
#include <unordered_set>

#include "pty/process.h"
#include "util/process.h"
#include "util/utf8.h"

namespace pty {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_float(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::vector<ProcessRow> parse_process_rows(std::string_view listing) {
  std::vector<ProcessRow> rows;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(start, end - start);
    start = end + 1;

    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size() && fields.size() < 4) {
      while (i < line.size() && is_space(line[i])) ++i;
      std::size_t j = i;
      while (j < line.size() && !is_space(line[j])) ++j;
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j;
    }
    if (fields.size() < 4) continue;
    auto pid = parse_u32(fields[0]);
    auto ppid = parse_u32(fields[1]);
    auto cpu = parse_float(fields[2]);
    auto rss = parse_float(fields[3]);
    if (!pid || !ppid || !cpu || !rss) continue;
    rows.push_back({*pid, *ppid, *cpu, *rss});
  }
  return rows;
}

TreeUsage sum_process_tree(const std::vector<ProcessRow>& rows, std::uint32_t root) {
  TreeUsage sum;
  std::vector<std::uint32_t> stack{root};
  std::unordered_set<std::uint32_t> visited;
  while (!stack.empty()) {
    std::uint32_t q = stack.back();
    stack.pop_back();
    if (!visited.insert(q).second) continue;
    for (const auto& row : rows)
      if (row.pid == q) {
        sum.cpu += row.cpu;
        sum.rss += row.rss;
        break;
      }
    for (const auto& row : rows)
      if (row.ppid == q) stack.push_back(row.pid);
  }
  return sum;
}

std::optional<std::string> list_processes() {
  try {
    auto run = util::run_program({"ps", "-axo", "pid=", "-o", "ppid=", "-o", "%cpu=", "-o", "rss="},
                                 PROCESS_LISTING_LIMIT, util::DEFAULT_CAPTURE_LIMIT, {{"LC_ALL", "C"}});
    if (!run.success()) return std::nullopt;
    return util::utf8::decode_lossy(run.out);
  } catch (const std::exception&) {
    return std::nullopt;  // ps is missing or cannot be started
  }
}

SessionResourceUsage usage_from_rows(const std::string& session_id, const std::vector<ProcessRow>& rows,
                                     std::uint32_t pid) {
  auto sum = sum_process_tree(rows, pid);
  return SessionResourceUsage{session_id, sum.cpu, sum.rss / 1024};
}

SessionResourceUsage usage_from_listing(const std::string& session_id, std::string_view listing, std::uint32_t pid) {
  return usage_from_rows(session_id, parse_process_rows(listing), pid);
}

}  // namespace pty
