// Agent usage statistics: the last seven days of an agent command-line tool, read
// afresh on every call from that tool's own files under the home folder. Owns the
// result record, the helpers every source shares, and the three sources.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace usage {

struct AgentUsage {
  bool connected = false;
  std::optional<std::string> primary;
  std::optional<std::string> secondary;
  std::optional<std::string> limit;
  std::optional<std::string> error;

  static AgentUsage from_err(std::string message);
  base::Json to_json() const;
};

// Usage covers the last seven days.
inline constexpr std::int64_t WEEK_SECONDS = 604800;
// A stuck or very slow database shell must not hold a usage request forever.
inline constexpr std::chrono::milliseconds SQLITE_TIME_LIMIT{10000};

// Where and when a usage request looks: the home folder put in for "~", the current
// time in whole seconds since 1970, and the database shell to run for codex.
struct Context {
  std::string home;
  std::int64_t now = 0;
  std::string sqlite3_program = "sqlite3";
  std::chrono::milliseconds sqlite3_limit = SQLITE_TIME_LIMIT;

  // The real home folder and clock.
  static Context from_system();
};

// The source key of an agent's program name or path: the file name up to its first ".".
std::string normalize(std::string_view agent_type);
// Compact number text: 999, 1.0k, 2.5M, 1.0B.
std::string fmt_num(std::int64_t n);
// The UTC calendar date of seconds since 1970 as year-month-day; before 1970 gives 1970-01-01.
std::string format_date_from_epoch(std::int64_t seconds);
// HOME, else USERPROFILE, else "~", with invalid UTF-8 replaced.
std::string home_folder();
// `text` with every "~" replaced by `home`.
std::string expand_home(std::string_view text, std::string_view home);
// `text` with the real home folder put in for "~".
std::string path(std::string_view text);
// Whole seconds since 1970 by the system clock; 0 before 1970.
std::int64_t now_seconds();
// The start of the seven-day window for `now`; -604800 when `now` is before 1970.
std::int64_t cutoff(std::int64_t now);

// Shared text and number rules of the sources.
std::string utf8_lossy(std::string_view bytes);
bool is_utf8(std::string_view bytes);
std::string trim(std::string_view text);  // Unicode white space at both ends
std::int64_t saturating_add(std::int64_t a, std::int64_t b);

// The sources, one per tool with statistics.
AgentUsage fetch_codex(const Context& ctx);
AgentUsage fetch_claude(const Context& ctx);
std::optional<std::string> read_claude_subscription_limit(const Context& ctx);
AgentUsage fetch_gemini(const Context& ctx);

// The database shell's command line for the codex database and cutoff.
std::vector<std::string> codex_command(const Context& ctx, const std::string& db_path, std::int64_t cutoff);
// The codex record from the database shell's standard output.
AgentUsage parse_codex_output(std::string_view out);

// Picks the source for the agent's program name and answers its record.
AgentUsage fetch_agent_usage(std::string_view agent_type, const Context& ctx);

}  // namespace usage
