/*
 * Answers a usage request by picking one of three sources and supplies the text, number and date
 * helpers around them. fetch_agent_usage cuts the program name down to a key with normalize and
 * hands the caller's Context on unchanged; an unknown key becomes a record that carries just an
 * error text. No state is kept between calls: Context::from_system reads the home folder and clock
 * once, so a request works with one fixed time.
 */
#include "usage/usage.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "util/utf8.h"

namespace usage {

AgentUsage AgentUsage::from_err(std::string message) {
  AgentUsage u;
  u.error = std::move(message);
  return u;
}

base::Json AgentUsage::to_json() const {
  // The return type is spelled out because the two branches differ; an unset text becomes null, so
  // the object has the same five keys either way.
  auto opt = [](const std::optional<std::string>& s) -> base::Json {
    if (s) return *s;
    return nullptr;
  };
  base::Json j = base::Json::object();
  j["connected"] = connected;
  j["primary"] = opt(primary);
  j["secondary"] = opt(secondary);
  j["limit"] = opt(limit);
  j["error"] = opt(error);
  return j;
}

Context Context::from_system() {
  Context c;
  c.home = home_folder();
  c.now = now_seconds();
  return c;
}

std::string normalize(std::string_view agent_type) {
  // Both separators count, so "C:\bin\claude.exe" gives "claude"; a trailing separator or a
  // leading dot leaves an empty key.
  auto slash = agent_type.find_last_of("/\\");
  std::string_view file = slash == std::string_view::npos ? agent_type : agent_type.substr(slash + 1);
  auto dot = file.find('.');
  return std::string(dot == std::string_view::npos ? file : file.substr(0, dot));
}

std::string fmt_num(std::int64_t n) {
  const char* suffix = nullptr;
  double divisor = 1;
  if (n >= 1'000'000'000) {
    divisor = 1e9;
    suffix = "B";
  } else if (n >= 1'000'000) {
    divisor = 1e6;
    suffix = "M";
  } else if (n >= 1'000) {
    divisor = 1000;
    suffix = "k";
  }
  // Negative numbers match no branch either, so -5000 is printed whole.
  if (!suffix) return std::to_string(n);
  // to_chars rounds the exact binary value to nearest, ties to even, and ignores the locale.
  char buf[64];
  // The longest result, 9223372036.9, fits buf easily; 1250 is an exact tie at 1.25 and gives
  // "1.2k".
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(n) / divisor, std::chars_format::fixed, 1);
  return std::string(buf, res.ptr) + suffix;
}

std::string format_date_from_epoch(std::int64_t seconds) {
  // Days since 1970-01-01 to a proleptic Gregorian date, in constant time (the same
  // result as walking year and month lengths from 1970, without its long loop).
  std::int64_t z = (seconds < 0 ? 0 : seconds / 86400) + 719468;
  // Years are counted from 1 March, which puts the leap day last; an era is 400 years, or 146097
  // days.
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February end the March-based year before: second 0 gives era 4, yoe 369, doy 306
  // and mp 10, so 1969 must become 1970.
  if (month <= 2) ++year;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day));
  return buf;
}

std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (!home) home = std::getenv("USERPROFILE");
  if (!home) return "~";
  return utf8_lossy(home);
}

std::string expand_home(std::string_view text, std::string_view home) {
  std::string out;
  for (char ch : text) {
    // Inserted text is not scanned again, so a home of "~" cannot loop.
    if (ch == '~')
      out.append(home);
    else
      out.push_back(ch);
  }
  return out;
}

std::string path(std::string_view text) { return expand_home(text, home_folder()); }

std::int64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : secs;
}

std::int64_t cutoff(std::int64_t now) { return (now < 0 ? 0 : now) - WEEK_SECONDS; }

std::string utf8_lossy(std::string_view bytes) { return util::utf8::decode_lossy(bytes); }

bool is_utf8(std::string_view bytes) { return util::utf8::is_valid(bytes); }

std::string trim(std::string_view text) {
  std::string s = utf8_lossy(text);
  // The text from its first to its last character that is not white space.
  std::size_t begin = std::string::npos, end = 0;
  // Offsets refer to the repaired copy s, whose length may differ from that of text.
  util::utf8::for_each_code_point(s, [&](util::utf8::CodePoint c, std::size_t at) {
    if (u_isUWhiteSpace(static_cast<UChar32>(c.value))) return;
    if (begin == std::string::npos) begin = at;
    end = at + c.length;
  });
  if (begin == std::string::npos) return "";
  return s.substr(begin, end - begin);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  // Overflow needs two operands of the same sign, so the sign of b tells which end was passed.
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return sum;
}

AgentUsage fetch_agent_usage(std::string_view agent_type, const Context& ctx) {
  std::string key = normalize(agent_type);
  if (key == "codex") return fetch_codex(ctx);
  if (key == "claude") return fetch_claude(ctx);
  if (key == "gemini") return fetch_gemini(ctx);
  return AgentUsage::from_err("no stats for '" + key + "'");
}

}  // namespace usage
