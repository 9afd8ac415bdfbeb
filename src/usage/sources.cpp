// The three usage sources: codex (a SQLite database, read through the sqlite3
// shell), claude (a stats cache and the account file) and gemini (session files and
// a log). The tools' files are only read, never written.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>

#include "usage/usage.h"
#include "util/errors.h"
#include "util/fd.h"
#include "util/process.h"

namespace usage {
namespace {

using nlohmann::json;

// Where each agent tool keeps the data its usage is read from.
constexpr const char* CODEX_DATABASE = "~/.codex/state_5.sqlite";
// The "~" form is expanded only for file access; the not-found message shows it as written here.
constexpr const char* CLAUDE_STATS_FILE = "~/.claude/stats-cache.json";
constexpr const char* CLAUDE_ACCOUNT_FILE = "~/.claude.json";
constexpr const char* GEMINI_FOLDER = "~/.gemini";

// The whole file as UTF-8 text; nothing when it cannot be read or is not UTF-8.
std::optional<std::string> read_text(const std::string& file) {
  // A path with a NUL byte would be cut short at that byte by the C file functions and could name
  // a different file.
  if (util::has_nul(file)) return std::nullopt;
  auto text = util::read_whole_file(file);
  if (!text || !is_utf8(*text)) return std::nullopt;
  return text;
}

// Parses without exceptions, so an unreadable file and malformed JSON both come back as nothing.
// Callers that must tell the two apart read the text themselves.
std::optional<json> read_json(const std::string& file) {
  auto text = read_text(file);
  if (!text) return std::nullopt;
  json doc = json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// The result points into `obj` and is valid only while that document lives unchanged. Null means
// that the key is absent or `obj` is no object; a key holding JSON null still gives a pointer.
const json* field(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A JSON integer in signed 64-bit range; anything else counts 0.
std::optional<std::int64_t> as_int(const json& v) {
  // The unsigned case has to come first, because is_number_integer() is true for unsigned values
  // too and 9223372036854775808 would then turn negative instead of being refused.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::int64_t int_field(const json& obj, const char* key) {
  const json* v = field(obj, key);
  return v ? as_int(*v).value_or(0) : 0;
}

// An absent or non-text value reads as empty, which sorts below any real date, so an entry without
// a date falls outside the counted period.
std::string text_field(const json& obj, const char* key) {
  const json* v = field(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

const json& array_field(const json& obj, const char* key) {
  // Static, so that the returned reference stays valid after the call; otherwise the reference
  // points into `obj`, which the caller must keep alive while looping.
  static const json empty = json::array();
  const json* v = field(obj, key);
  return v && v->is_array() ? *v : empty;
}

// Dates compare byte by byte; an entry counts from the cutoff's calendar day on.
bool counts(const std::string& date, const std::string& cutoff_date) { return !(date < cutoff_date); }

std::int64_t clamp_size(std::size_t n) {
  constexpr auto max = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(n > max ? max : n);
}

// The shortest name accepted is "session-.json", with nothing between prefix and suffix.
bool is_session_file(const std::string& name) {
  static const std::string prefix = "session-", suffix = ".json";
  return is_utf8(name) && name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Takes an optional sign and then digits only; an empty text or a lone sign fails. `out` is
// written only on success, so a failed call leaves the caller's value as it was.
bool parse_i64(const std::string& piece, std::int64_t& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
  if (i == piece.size()) return false;
  // Accumulated as a negative number, so the most negative value fits too.
  std::int64_t value = 0;
  for (; i < piece.size(); ++i) {
    char c = piece[i];
    if (c < '0' || c > '9') return false;
    // "12" runs through -1 and -12 before the sign is turned at the end.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value)) return false;
  }
  if (!negative) {
    // The most negative value has no positive counterpart, so an unsigned-looking
    // 9223372036854775808 is refused here while the same digits after '-' are accepted.
    if (value == std::numeric_limits<std::int64_t>::min()) return false;
    value = -value;
  }
  out = value;
  return true;
}

}  // namespace

// The query yields one row with two columns, which the shell prints as "count|sum" for
// parse_codex_output to split. COALESCE around SUM makes the sum 0 instead of NULL when no thread
// matches, and rows without a millisecond time fall back to `created_at`. The cutoff is an
// integer, so it adds only digits and perhaps a sign to the SQL.
std::vector<std::string> codex_command(const Context& ctx, const std::string& db_path, std::int64_t cutoff) {
  // Read-only, without the user's start-up file, in batch mode: the tool's database is
  // never changed and nothing but the query runs.
  return {ctx.sqlite3_program, "-readonly", "-init", "/dev/null", "-batch", db_path,
          "SELECT COUNT(*) as cnt, COALESCE(SUM(tokens_used),0) as tok FROM threads WHERE "
          "COALESCE(created_at_ms/1000, created_at) > " +
              std::to_string(cutoff) + ";"};
}

AgentUsage parse_codex_output(std::string_view out) {
  std::string text = trim(utf8_lossy(out));
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    auto bar = text.find('|', start);
    pieces.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  // "12|3400" gives two pieces and so "12 threads"; empty output gives one empty piece and is
  // reported as an error. A piece that is no number counts 0 and does not fail the whole result.
  if (pieces.size() != 2) return AgentUsage::from_err("sqlite3 parse error");
  std::int64_t threads = 0, tokens = 0;
  if (!parse_i64(trim(pieces[0]), threads)) threads = 0;
  if (!parse_i64(trim(pieces[1]), tokens)) tokens = 0;
  AgentUsage u;
  u.connected = true;
  u.primary = std::to_string(threads) + " threads";
  u.secondary = fmt_num(tokens) + " tok";
  return u;
}

AgentUsage fetch_codex(const Context& ctx) {
  std::string db = expand_home(CODEX_DATABASE, ctx.home);
  struct stat st;
  // Checked before the shell is started, so a missing database gets its own message rather than
  // whatever the shell would print.
  if (util::has_nul(db) || ::stat(db.c_str(), &st) != 0) return AgentUsage::from_err(std::string(CODEX_DATABASE) + " not found");

  util::ProcessOutcome run;
  try {
    run = util::run_program(codex_command(ctx, db, cutoff(ctx.now)), ctx.sqlite3_limit);
  } catch (const std::exception&) {
    return AgentUsage::from_err("sqlite3 not found \xE2\x80\x94 install the sqlite3 package");
  }
  // Tested before success(), so that a run stopped by the time limit is reported as such and not
  // with its error output.
  if (run.timed_out) return AgentUsage::from_err("sqlite3 did not finish in time");
  if (!run.success()) return AgentUsage::from_err("sqlite3: " + trim(utf8_lossy(run.err)));
  return parse_codex_output(run.out);
}

AgentUsage fetch_claude(const Context& ctx) {
  // Reads the text and parses it in two steps, unlike read_json, to give an unreadable file and
  // broken JSON different messages.
  auto text = read_text(expand_home(CLAUDE_STATS_FILE, ctx.home));
  if (!text) return AgentUsage::from_err(std::string(CLAUDE_STATS_FILE) + " not found");
  json stats = json::parse(*text, nullptr, false);
  if (stats.is_discarded()) return AgentUsage::from_err("stats-cache.json parse error");

  // The entries carry calendar dates rather than times, so the cutoff is turned into a date text
  // and compared as one.
  const std::string since = format_date_from_epoch(cutoff(ctx.now));
  std::int64_t messages = 0, sessions = 0, tokens = 0;
  for (const auto& day : array_field(stats, "dailyActivity")) {
    if (!counts(text_field(day, "date"), since)) continue;
    messages = saturating_add(messages, int_field(day, "messageCount"));
    sessions = saturating_add(sessions, int_field(day, "sessionCount"));
  }
  for (const auto& day : array_field(stats, "dailyModelTokens")) {
    if (!counts(text_field(day, "date"), since)) continue;
    const json* by_model = field(day, "tokensByModel");
    if (!by_model || !by_model->is_object()) continue;
    // Adds up the tokens of all models for the day; a value that is not a signed 64-bit integer is
    // skipped, and the sum stops at the limit instead of overflowing.
    for (const auto& [model, value] : by_model->items()) {
      if (auto n = as_int(value)) tokens = saturating_add(tokens, *n);
    }
  }

  AgentUsage u;
  u.connected = true;
  u.primary = fmt_num(messages) + " msgs";
  // Sessions stand in when the counted days show no tokens.
  u.secondary = tokens >= 1 ? fmt_num(tokens) + " tok" : fmt_num(sessions) + " sess";
  u.limit = read_claude_subscription_limit(ctx);
  return u;
}

std::optional<std::string> read_claude_subscription_limit(const Context& ctx) {
  auto doc = read_json(expand_home(CLAUDE_ACCOUNT_FILE, ctx.home));
  if (!doc) return std::nullopt;
  const json* available = field(*doc, "hasAvailableSubscription");
  // Only an explicit false means that a limit applies. A missing key, another type or true gives
  // nothing, and the caller then shows no limit.
  if (!available || !available->is_boolean() || available->get<bool>()) return std::nullopt;
  if (text_field(*doc, "cachedExtraUsageDisabledReason").find("org_level") != std::string::npos) return "org limit";
  return "limit reached";
}

// Has no error result: a missing folder, or one without recent data, still comes back as connected
// with "no sessions this week". Session files and the log both add to the same message count.
AgentUsage fetch_gemini(const Context& ctx) {
  const std::string dir = expand_home(GEMINI_FOLDER, ctx.home);
  const std::int64_t start = cutoff(ctx.now);
  std::int64_t sessions = 0, messages = 0;

  if (DIR* listing = util::has_nul(dir) ? nullptr : ::opendir(dir.c_str())) {
    while (dirent* entry = ::readdir(listing)) {
      std::string name = entry->d_name;
      if (name == "." || name == ".." || !is_session_file(name)) continue;
      std::string file = dir + "/" + name;
      struct stat st;
      // The age filter applies only when the file's time can be read; otherwise the file is
      // counted. Times before 1970 are treated as 0.
      if (::stat(file.c_str(), &st) == 0) {
        std::int64_t modified = st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec;
        if (modified < start) continue;
      }
      // Counted before the content is read, so a recent file with broken JSON is still a session,
      // only without messages.
      sessions = saturating_add(sessions, 1);
      if (auto doc = read_json(file)) {
        const json* list = field(*doc, "messages");
        if (list && list->is_array()) messages = saturating_add(messages, clamp_size(list->size()));
      }
    }
    ::closedir(listing);
  }

  if (auto logs = read_json(dir + "/logs.json"); logs && logs->is_array()) {
    const std::string since = format_date_from_epoch(start);
    for (const auto& entry : *logs) {
      std::string stamp = text_field(entry, "timestamp");
      // A timestamp that starts with the cutoff date and goes on with a time is longer than that
      // date, so it is not below it and counts.
      if (!stamp.empty() && counts(stamp, since)) messages = saturating_add(messages, 1);
    }
  }

  AgentUsage u;
  u.connected = true;
  if (sessions == 0 && messages == 0) {
    u.primary = "no sessions this week";
    return u;
  }
  u.primary = std::to_string(sessions) + " sessions";
  // With sessions but no messages the second text stays unset; with log entries alone the first
  // one reads "0 sessions".
  if (messages >= 1) u.secondary = fmt_num(messages) + " msgs";
  return u;
}

}  // namespace usage
