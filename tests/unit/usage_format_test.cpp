// The helpers every usage source shares: program-name keys, compact numbers, UTC
// dates, the seven-day cutoff, "~" expansion, text decoding and the record's JSON.
#include <gtest/gtest.h>

#include <limits>

#include "usage/usage.h"

using namespace usage;

namespace {
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
}  // namespace

// The folder is cut off first, at the last "/" or "\", and the name then ends at its first dot, so
// dots in folder names do not matter: "a/b\c.d/e" gives "e". Letter case and blanks stay, and a
// name that starts with a dot becomes empty.
TEST(UsageFormat, NormalizeKeepsTheFileNameUpToItsFirstDot) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"codex", "codex"},
      {"/usr/local/bin/claude", "claude"},
      {"C:\\Tools\\codex.exe", "codex"},
      {"codex.exe", "codex"},
      {"gemini.tar.gz", "gemini"},
      {"Claude", "Claude"},
      {"claude-code", "claude-code"},
      {" codex", " codex"},
      {"/opt/bin/", ""},
      {"", ""},
      {".hidden", ""},
      {"a/b\\c.d/e", "e"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize(in), out) << in;
}

// The unit is chosen before rounding, so 999,999 gives "1000.0k" and not "1.0M". 1250 is the exact
// tie 1.25 and goes to the even digit, 1.2, while 1050 gives 1.1 because 1.05 as a double lies
// slightly above the tie. Negative numbers are not shortened.
TEST(UsageFormat, FmtNumUsesOneDecimalRoundedHalfToEvenAtEachBorder) {
  std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0"},
      {999, "999"},
      {1000, "1.0k"},
      {1050, "1.1k"},
      {1250, "1.2k"},
      {1500, "1.5k"},
      {1750, "1.8k"},
      {999'999, "1000.0k"},
      {1'000'000, "1.0M"},
      {120'000, "120.0k"},
      {999'999'999, "1000.0M"},
      {1'000'000'000, "1.0B"},
      {2'500'000'000, "2.5B"},
      {kMax, "9223372036.9B"},
      {-5000, "-5000"},
      {kMin, "-9223372036854775808"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(fmt_num(n), text) << n;
}

// 2100 is no leap year though 2000 is, so the day after 2100-02-28 is March 1. Negative times are
// held at 1970-01-01, and years past 9999 take as many digits as they need.
TEST(UsageFormat, DatesAreUtcCalendarDaysAndNeverBefore1970) {
  std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "1970-01-01"},
      {86'399, "1970-01-01"},
      {86'400, "1970-01-02"},
      {951'782'400, "2000-02-29"},
      {1'709'164'800, "2024-02-29"},
      {1'709'251'200, "2024-03-01"},
      {4'107'456'000, "2100-02-28"},
      {4'107'542'400, "2100-03-01"},
      {1'767'225'599, "2025-12-31"},
      {1'767'225'600, "2026-01-01"},
      {253'402'300'799, "9999-12-31"},
      {253'402'300'800, "10000-01-01"},
      {kMax, "292277026596-12-04"},
      {-1, "1970-01-01"},
      {-604'800, "1970-01-01"},
      {kMin, "1970-01-01"},
  };
  for (const auto& [s, date] : cases) EXPECT_EQ(format_date_from_epoch(s), date) << s;
}

// A time before 1970 is treated as 0 before the 604,800 seconds come off, so kMin cannot overflow
// and -5 gives the same cutoff as 0.
TEST(UsageFormat, CutoffIsOneWeekBeforeNowAndFixedBefore1970) {
  EXPECT_EQ(cutoff(1'700'000'000), 1'700'000'000 - 604'800);
  EXPECT_EQ(cutoff(0), -604'800);
  EXPECT_EQ(cutoff(-5), -604'800);
  EXPECT_EQ(cutoff(kMin), -604'800);
  EXPECT_GT(now_seconds(), 1'700'000'000);
}

TEST(UsageFormat, ExpandHomeReplacesEveryTilde) {
  EXPECT_EQ(expand_home("~/.codex/state_5.sqlite", "/home/ana"), "/home/ana/.codex/state_5.sqlite");
  EXPECT_EQ(expand_home("~/a~b", "/h"), "/h/a/hb");
  // The inserted text is not searched again, so a home of "~" ends the replacement instead of
  // repeating it.
  EXPECT_EQ(expand_home("~/.gemini", "~"), "~/.gemini");
  EXPECT_EQ(expand_home("/abs", "/h"), "/abs");
}

TEST(UsageFormat, TextIsDecodedLossilyAndTrimmedOfUnicodeWhiteSpace) {
  std::vector<std::pair<std::string, std::string>> lossy = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},           // a cut-off sequence is one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogates are not UTF-8
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : lossy) {
    EXPECT_EQ(utf8_lossy(in), out) << in;
    // is_utf8 must agree with utf8_lossy: text is valid exactly when decoding leaves it unchanged.
    EXPECT_EQ(is_utf8(in), in == out) << in;
  }
  EXPECT_EQ(trim(" \t3|120000\r\n"), "3|120000");
  EXPECT_EQ(trim("\xC2\xA0x y\xE3\x80\x80"), "x y");
  EXPECT_EQ(trim(" \n "), "");
}

TEST(UsageFormat, SumsSaturateInsteadOfOverflowing) {
  EXPECT_EQ(saturating_add(kMax, 1), kMax);
  EXPECT_EQ(saturating_add(kMin, -1), kMin);
  // Operands of opposite sign cannot overflow, so the true sum, -1, is returned.
  EXPECT_EQ(saturating_add(kMax, kMin), -1);
  EXPECT_EQ(saturating_add(2, 3), 5);
}

TEST(UsageFormat, RecordJsonAlwaysCarriesAllFiveKeysInOrder) {
  auto err = AgentUsage::from_err("no stats for 'aider'");
  // Unset fields are written as null, so a reader finds the same keys on success and on failure.
  EXPECT_EQ(err.to_json().dump(),
            R"({"connected":false,"primary":null,"secondary":null,"limit":null,"error":"no stats for 'aider'"})");
  AgentUsage ok;
  ok.connected = true;
  ok.primary = "3 threads";
  ok.secondary = "120.0k tok";
  EXPECT_EQ(ok.to_json().dump(),
            R"({"connected":true,"primary":"3 threads","secondary":"120.0k tok","limit":null,"error":null})");
}
