// The usage sources on fixture home folders made here: a real SQLite file read
// through the sqlite3 shell for codex, JSON files for claude and gemini, and the
// command that picks a source by the agent's program name.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_app.h"
#include "usage/usage.h"

using namespace usage;
using namespace std::chrono_literals;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// 2024-03-07 01:00 UTC: the cutoff falls on 2024-02-29 01:00.
constexpr std::int64_t kNow = 1'709'164'800 + 604'800 + 3600;
// Worked out without calling cutoff(), so the tests check that function's result too. The hour
// past midnight matters: a source that compares seconds cuts at 01:00, while one that compares
// dates takes in the whole of 2024-02-29.
constexpr std::int64_t kCut = kNow - 604'800;
const std::string kNoSqlite = "sqlite3 not found \xE2\x80\x94 install the sqlite3 package";

// ctx() points the sources at this folder and fixes the clock at kNow, so results depend on
// neither the user's files nor the day of the run. Other Context fields keep their defaults until
// a test changes them.
struct Home {
  TempDir dir;
  Context ctx() const {
    Context c;
    c.home = dir.path().string();
    c.now = kNow;
    return c;
  }
  fs::path at(const std::string& rel) const { return dir / rel; }
  void write(const std::string& rel, const std::string& text) const {
    fs::create_directories(at(rel).parent_path());
    std::ofstream(at(rel), std::ios::binary) << text;
  }
  // Call it after write(), because writing to a file sets its modification time again.
  void touch(const std::string& rel, std::int64_t mtime) const {
    timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at(rel).c_str(), times, 0), 0) << rel;
  }
  // The codex database, made with SQLite itself.
  void codex_db(const std::string& sql) const {
    fs::create_directories(at(".codex"));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(at(".codex/state_5.sqlite").c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    // EXPECT and not ASSERT, so that a failing statement still reaches sqlite3_free and
    // sqlite3_close.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }
  // A stand-in for the database shell that runs `body` (a shell script).
  std::string fake_sqlite3(const std::string& body) const {
    write("bin/sqlite3", "#!/bin/sh\n" + body + "\n");
    fs::permissions(at("bin/sqlite3"), fs::perms::owner_all);
    return at("bin/sqlite3").string();
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(at(rel), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

const char* kThreads = "CREATE TABLE threads(id INTEGER PRIMARY KEY, tokens_used INTEGER, created_at_ms INTEGER, created_at INTEGER);";

std::string row(std::int64_t tokens, const std::string& ms, const std::string& secs) {
  return "INSERT INTO threads(tokens_used, created_at_ms, created_at) VALUES(" + std::to_string(tokens) + "," + ms + "," +
         secs + ");";
}

std::string n(std::int64_t v) { return std::to_string(v); }

std::string dump(const AgentUsage& u) { return u.to_json().dump(); }

AgentUsage ok(std::string primary, std::optional<std::string> secondary, std::optional<std::string> limit = {}) {
  AgentUsage u;
  u.connected = true;
  u.primary = std::move(primary);
  u.secondary = std::move(secondary);
  u.limit = std::move(limit);
  return u;
}

}  // namespace

TEST(CodexUsage, CountsThreadsCreatedStrictlyAfterTheCutoffSecond) {
  Home home;
  // The token counts are powers of two, so the sum names the rows counted: 42 = 2 + 8 + 32. The
  // first row holds kCut * 1000 + 999 milliseconds, which whole-number division by 1000 brings
  // down to kCut, and that is not after the cutoff. The last row has a late created_at but an
  // early created_at_ms, which wins. A row with neither time compares as NULL and drops out.
  home.codex_db(std::string(kThreads) +
                row(1, n(kCut * 1000 + 999), "NULL") +   // the cutoff second itself
                row(2, n((kCut + 1) * 1000), "0") +      // one second after it
                row(4, "NULL", n(kCut)) +                // seconds, on the cutoff
                row(8, "NULL", n(kCut + 1)) +            // seconds, after it
                row(16, "NULL", "NULL") +                // no time at all
                row(32, n((kCut + 1) * 1000), n(kCut - 100)) +  // milliseconds win
                row(64, n((kCut - 1) * 1000), n(kCut + 100)));
  EXPECT_EQ(dump(fetch_codex(home.ctx())), dump(ok("3 threads", "42 tok")));
}

TEST(CodexUsage, ReportsEachFailureInsideTheRecord) {
  struct Case {
    std::string name;
    std::string db_sql;  // empty: no database file
    std::string garbage; // written as the database file instead
    std::string program; // empty: the real sqlite3
    std::string expected_error;  // exact, or a start and a part joined by "*"
  };
  // The missing shell needs a real database beside it, since the database is looked for first. In
  // the last row SUM adds 1 to the largest 64-bit integer, and SQLite reports an overflow instead
  // of a rounded total.
  std::vector<Case> cases = {
      {"no database", "", "", "", "~/.codex/state_5.sqlite not found"},
      {"shell not installed", kThreads, "", "/nonexistent/sqlite3", kNoSqlite},
      {"no threads table", "CREATE TABLE other(x);", "", "", "sqlite3: *no such table: threads"},
      {"not a database", "", "plain text, not SQLite\n", "", "sqlite3: *file is not a database"},
      {"token sum too large", std::string(kThreads) + row(9223372036854775807, "NULL", n(kNow)) + row(1, "NULL", n(kNow)),
       "", "", "sqlite3: *integer overflow"},
  };
  for (const auto& c : cases) {
    Home home;
    if (!c.db_sql.empty()) home.codex_db(c.db_sql);
    if (!c.garbage.empty()) home.write(".codex/state_5.sqlite", c.garbage);
    auto ctx = home.ctx();
    if (!c.program.empty()) ctx.sqlite3_program = c.program;
    auto u = fetch_codex(ctx);
    EXPECT_EQ(dump(u), dump(AgentUsage::from_err(*u.error))) << c.name;
    const std::string& want = c.expected_error;
    // The star splits the expected text: the part before it must open the message and the part
    // after it must occur somewhere in it, which leaves the shell's wording in between free.
    auto star = want.find('*');
    if (star == std::string::npos) {
      EXPECT_EQ(*u.error, want) << c.name;
    } else {
      EXPECT_EQ(u.error->substr(0, star), want.substr(0, star)) << c.name;
      EXPECT_NE(u.error->find(want.substr(star + 1)), std::string::npos) << c.name << ": " << *u.error;
      EXPECT_EQ(*u.error, trim(*u.error)) << c.name;
    }
  }
}

TEST(CodexUsage, NoDatabaseMeansTheShellIsNeverStarted) {
  Home home;
  auto ctx = home.ctx();
  // The script leaves a marker beside itself and would answer a valid "1|1", so a shell started by
  // mistake shows up both in the record and on disk.
  ctx.sqlite3_program = home.fake_sqlite3("touch \"$(dirname \"$0\")/started\"; echo '1|1'");
  EXPECT_EQ(*fetch_codex(ctx).error, "~/.codex/state_5.sqlite not found");
  EXPECT_FALSE(fs::exists(home.at("bin/started")));
}

TEST(CodexUsage, TheShellRunsReadOnlyWithoutStartUpFileOrInput) {
  Home home;
  home.codex_db(kThreads);
  auto ctx = home.ctx();
  // The script writes its arguments one to a line, then the target of its own standard input; $$
  // is its process id. The final echo lets fetch_codex succeed.
  ctx.sqlite3_program = home.fake_sqlite3(
      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
      "readlink /proc/$$/fd/0 >> \"$(dirname \"$0\")/args\"\n"
      "echo '3|120000'");
  EXPECT_EQ(dump(fetch_codex(ctx)), dump(ok("3 threads", "120.0k tok")));
  std::string db = home.at(".codex/state_5.sqlite").string();
  // "-init /dev/null" keeps the shell from running the user's start-up file, and input from
  // /dev/null means it cannot sit waiting for commands. The last /dev/null is the readlink line
  // and not an argument. The cutoff stands in the query as a plain number of seconds.
  EXPECT_EQ(home.read("bin/args"),
            "-readonly\n-init\n/dev/null\n-batch\n" + db +
                "\nSELECT COUNT(*) as cnt, COALESCE(SUM(tokens_used),0) as tok FROM threads WHERE "
                "COALESCE(created_at_ms/1000, created_at) > " + n(kCut) + ";\n/dev/null\n");
}

TEST(CodexUsage, AWriteAheadLogDatabaseIsReadWithoutBeingChanged) {
  Home home;
  // Closing the last connection, which codex_db does, moves the log's rows into the main file,
  // while the file itself stays marked as WAL. One row has its time in seconds, the other in
  // milliseconds; the tokens add up to 120,005, shown as 120.0k.
  home.codex_db("PRAGMA journal_mode=WAL;" + std::string(kThreads) + row(120000, "NULL", n(kNow)) +
                row(5, n(kNow * 1000), "NULL"));
  std::string before = home.read(".codex/state_5.sqlite");
  fs::permissions(home.at(".codex/state_5.sqlite"), fs::perms::owner_read);
  EXPECT_EQ(dump(fetch_codex(home.ctx())), dump(ok("2 threads", "120.0k tok")));
  EXPECT_EQ(home.read(".codex/state_5.sqlite"), before);
}

TEST(CodexUsage, AShellThatHangsIsStoppedAtTheTimeLimit) {
  Home home;
  home.codex_db(kThreads);
  auto ctx = home.ctx();
  // exec puts sleep in the place of the script's own process, so there is one process to stop and
  // no child beside it. With 30 seconds against a limit of 200 ms, the limit is reached first.
  ctx.sqlite3_program = home.fake_sqlite3("exec sleep 30");
  ctx.sqlite3_limit = 200ms;
  EXPECT_EQ(dump(fetch_codex(ctx)), dump(AgentUsage::from_err("sqlite3 did not finish in time")));
}

TEST(CodexUsage, ShellOutputIsTwoBarSeparatedIntegers) {
  struct Case {
    std::string out;
    AgentUsage expected;
  };
  auto parse_error = AgentUsage::from_err("sqlite3 parse error");
  // The output is split at the bars and must give exactly two parts, so "1|2" followed by a line
  // "3|4" makes three and is an error. A part is trimmed and may carry a sign; one that is no
  // 64-bit integer, such as "12.5" or "+", counts as 0 and does not fail the record.
  std::vector<Case> cases = {
      {"3|120000\n", ok("3 threads", "120.0k tok")},
      {"  0|0  \n", ok("0 threads", "0 tok")},
      {"+7| -5 ", ok("7 threads", "-5 tok")},
      {"x|y", ok("0 threads", "0 tok")},
      {"3|12.5", ok("3 threads", "0 tok")},
      {"99999999999999999999|1", ok("0 threads", "1 tok")},
      {"-9223372036854775808|9223372036854775807", ok("-9223372036854775808 threads", "9223372036.9B tok")},
      {"+|-", ok("0 threads", "0 tok")},
      {"5", parse_error},
      {"", parse_error},
      {"1|2|3", parse_error},
      {"1|2\n3|4\n", parse_error},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(parse_codex_output(c.out)), dump(c.expected)) << c.out;
}

TEST(ClaudeUsage, SumsTheDaysFromTheCutoffDateOn) {
  struct Case {
    std::string name;
    std::string stats;
    AgentUsage expected;
  };
  // Dates are compared as text with "2024-02-29", so the form with a time still counts. Messages
  // give 1 + 2 + 4 = 7. Sessions give the same 7, less 1 for the last entry, so 6. Entries without
  // a date text are skipped, and a fraction, a quoted number or a value past the signed 64-bit
  // range adds nothing.
  const std::string days =
      R"("dailyActivity": [
        {"date": "2024-02-28", "messageCount": 1000, "sessionCount": 100},
        {"date": "2024-02-29", "messageCount": 1, "sessionCount": 1},
        {"date": "2024-02-29T10:00:00", "messageCount": 2, "sessionCount": 2},
        {"date": "2024-03-06", "messageCount": 4, "sessionCount": 4},
        {"date": "", "messageCount": 8, "sessionCount": 8},
        {"messageCount": 16, "sessionCount": 16},
        {"date": 20240301, "messageCount": 32, "sessionCount": 32},
        {"date": "2024-03-01", "messageCount": 1.5, "sessionCount": "7"},
        {"date": "2024-03-01", "messageCount": 18446744073709551615, "sessionCount": -1}
      ])";
  // A token total replaces the session count unless it is zero: 1000 + 500 - 300 = 1200 gives
  // "1.2k tok", while 5 - 5 falls back to sessions. Valid JSON of an unexpected shape counts as
  // zero, broken JSON is a parse error, and a file that is not UTF-8 is reported like a missing
  // one.
  std::vector<Case> cases = {
      {"sessions when no token list", "{" + days + "}", ok("7 msgs", "6 sess")},
      {"tokens of counted days",
       "{" + days + R"(, "dailyModelTokens": [
          {"date": "2024-02-28", "tokensByModel": {"a": 1000000}},
          {"date": "2024-02-29", "tokensByModel": {"a": 1000, "b": 500, "c": 1.5, "d": "9", "e": 18446744073709551615}},
          {"date": "2024-03-01", "tokensByModel": [5]},
          {"date": "2024-03-02", "tokensByModel": {"a": -300}}
        ]})",
       ok("7 msgs", "1.2k tok")},
      {"tokens summing to zero show sessions",
       R"({"dailyActivity": [{"date": "2024-03-01", "messageCount": 1500, "sessionCount": 2}],
           "dailyModelTokens": [{"date": "2024-03-01", "tokensByModel": {"a": 5, "b": -5}}]})",
       ok("1.5k msgs", "2 sess")},
      {"sums saturate at the top",
       R"({"dailyActivity": [{"date": "2024-03-01", "messageCount": 9223372036854775807},
                             {"date": "2024-03-02", "messageCount": 9223372036854775807}],
           "dailyModelTokens": [{"date": "2024-03-01", "tokensByModel": {"a": 9223372036854775807, "b": 1}}]})",
       ok("9223372036.9B msgs", "9223372036.9B tok")},
      {"sums saturate at the bottom",
       R"({"dailyActivity": [{"date": "2024-03-01", "sessionCount": -9223372036854775808},
                             {"date": "2024-03-02", "sessionCount": -1}]})",
       ok("0 msgs", "-9223372036854775808 sess")},
      {"not an object", "[1, 2]", ok("0 msgs", "0 sess")},
      {"lists of the wrong type", R"({"dailyActivity": {"date": "2024-03-01"}, "dailyModelTokens": 5})",
       ok("0 msgs", "0 sess")},
      {"not JSON", "{\"dailyActivity\": [", AgentUsage::from_err("stats-cache.json parse error")},
      {"empty file", "", AgentUsage::from_err("stats-cache.json parse error")},
      {"not UTF-8", "{\"x\": \"\xFF\"}", AgentUsage::from_err("~/.claude/stats-cache.json not found")},
  };
  for (const auto& c : cases) {
    Home home;
    home.write(".claude/stats-cache.json", c.stats);
    EXPECT_EQ(dump(fetch_claude(home.ctx())), dump(c.expected)) << c.name;
  }
  Home empty;
  EXPECT_EQ(dump(fetch_claude(empty.ctx())), dump(AgentUsage::from_err("~/.claude/stats-cache.json not found")));
}

TEST(ClaudeUsage, TheLimitNoteComesFromTheAccountFile) {
  struct Case {
    std::optional<std::string> account;  // nothing: no file
    std::optional<std::string> note;
  };
  // The note needs hasAvailableSubscription to be the boolean false; the text "false" or a reason
  // alone gives none. The reason then just picks the wording, and one that is not text falls back
  // to "limit reached". An account file that is cut off or not an object yields no note and leaves
  // the statistics usable.
  std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {R"({"hasAvailableSubscription": true})", std::nullopt},
      {R"({"hasAvailableSubscription": "false"})", std::nullopt},
      {R"({"cachedExtraUsageDisabledReason": "org_level"})", std::nullopt},
      {R"({"hasAvailableSubscription": false})", "limit reached"},
      {R"({"hasAvailableSubscription": false, "cachedExtraUsageDisabledReason": "user_capped"})", "limit reached"},
      {R"({"hasAvailableSubscription": false, "cachedExtraUsageDisabledReason": 7})", "limit reached"},
      {R"({"hasAvailableSubscription": false, "cachedExtraUsageDisabledReason": "out_of_credits_org_level_disabled"})",
       "org limit"},
      {R"([{"hasAvailableSubscription": false}])", std::nullopt},
      {R"({"hasAvailableSubscription": false)", std::nullopt},
  };
  for (const auto& c : cases) {
    Home home;
    home.write(".claude/stats-cache.json", R"({"dailyActivity": [{"date": "2024-03-01", "messageCount": 3}]})");
    if (c.account) home.write(".claude.json", *c.account);
    EXPECT_EQ(read_claude_subscription_limit(home.ctx()), c.note) << c.account.value_or("(none)");
    EXPECT_EQ(dump(fetch_claude(home.ctx())), dump(ok("3 msgs", "0 sess", c.note))) << c.account.value_or("(none)");
  }
}

TEST(GeminiUsage, CountsRecentSessionFilesAndTodaysLogEntries) {
  struct File {
    std::string name;
    std::string text;
    std::int64_t mtime;
  };
  struct Case {
    std::string name;
    bool make_folder;
    std::vector<File> files;
    AgentUsage expected;
  };
  // Three entries count: both of 2024-02-29 and the one of 2024-03-07. The comparison is by date
  // text from the cutoff day on, so midnight on 2024-02-29 is included although it lies an hour
  // before kCut. Empty, numeric and missing timestamps are passed over.
  const std::string logs = R"([
      {"timestamp": "2024-02-28T23:59:59Z"}, {"timestamp": "2024-02-29"}, {"timestamp": "2024-02-29T00:00:00Z"},
      {"timestamp": "2024-03-07T01:00:00Z"}, {"timestamp": ""}, {"timestamp": 5}, {}, 3])";
  auto no_sessions = ok("no sessions this week", std::nullopt);
  // In the row of window edges, a, c and "session-.json" count as sessions: a time equal to kCut
  // is inside, and the prefix is matched with its letter case. Their messages are 2 + 0 + 1, as c
  // holds an object instead of a list; the three log entries bring the total to 6. Names that are
  // not UTF-8 and files in subfolders are left out.
  std::vector<Case> cases = {
      {"no folder", false, {}, no_sessions},
      {"empty folder", true, {}, no_sessions},
      {"only old sessions", true, {{"session-old.json", R"({"messages": [1]})", kCut - 1}}, no_sessions},
      {"three log entries today, no sessions", true,
       {{"logs.json", R"([{"timestamp": "2024-03-07T00:10:00Z"}, {"timestamp": "2024-03-07T00:20:00Z"},
                         {"timestamp": "2024-03-07T00:30:00Z"}])", kNow}},
       ok("0 sessions", "3 msgs")},
      {"a recent session file that is not JSON", true, {{"session-broken.json", "{\"messages\": [", kNow}},
       ok("1 sessions", std::nullopt)},
      {"the window edges and file names", true,
       {{"session-a.json", R"({"messages": [1, 2]})", kCut},
        {"session-b.json", R"({"messages": [1, 2, 3, 4]})", kCut - 1},
        {"session-c.json", R"({"messages": {"n": 1}})", kNow},
        {"session-.json", R"({"messages": [1]})", kNow},
        {"session-d.txt", R"({"messages": [1]})", kNow},
        {"Session-e.json", R"({"messages": [1]})", kNow},
        {"notes.json", R"({"messages": [1]})", kNow},
        {"session-\xFF.json", R"({"messages": [1]})", kNow},
        {"nested/session-g.json", R"({"messages": [1]})", kNow},
        {"logs.json", logs, kNow}},
       ok("3 sessions", "6 msgs")},
      {"logs that are not a list", true, {{"logs.json", R"({"timestamp": "2024-03-07"})", kNow}}, no_sessions},
  };
  for (const auto& c : cases) {
    Home home;
    if (c.make_folder) fs::create_directories(home.at(".gemini"));
    for (const auto& f : c.files) {
      home.write(".gemini/" + f.name, f.text);
      home.touch(".gemini/" + f.name, f.mtime);
    }
    EXPECT_EQ(dump(fetch_gemini(home.ctx())), dump(c.expected)) << c.name;
  }
}

TEST(GeminiUsage, AClockBefore1970CountsFrom1970On) {
  Home home;
  home.write(".gemini/session-a.json", R"({"messages": [1]})");
  home.touch(".gemini/session-a.json", 0);
  home.write(".gemini/logs.json", R"([{"timestamp": "1970-01-01T00:00:00Z"}, {"timestamp": "1969-12-31"}])");
  auto ctx = home.ctx();
  // cutoff(-1000) is -604,800, so a file time of 0 is inside the window, while the first day for
  // log entries is held at 1970-01-01 and leaves out 1969-12-31. One session message and one log
  // entry make 2.
  ctx.now = -1000;
  EXPECT_EQ(dump(fetch_gemini(ctx)), dump(ok("1 sessions", "2 msgs")));
}

TEST(AgentUsageCommand, PicksTheSourceByTheProgramsExactName) {
  struct Case {
    std::string agent_type;
    AgentUsage expected;
  };
  // The program name is first reduced as normalize does, and the refusal quotes the reduced name.
  // After that the match is exact: "Codex" and "claude-code" find no source. The home is empty, so
  // the answer itself tells which source ran.
  std::vector<Case> cases = {
      {"codex", AgentUsage::from_err("~/.codex/state_5.sqlite not found")},
      {"/usr/local/bin/codex", AgentUsage::from_err("~/.codex/state_5.sqlite not found")},
      {"codex.exe", AgentUsage::from_err("~/.codex/state_5.sqlite not found")},
      {"C:\\Tools\\claude.exe", AgentUsage::from_err("~/.claude/stats-cache.json not found")},
      {"gemini", ok("no sessions this week", std::nullopt)},
      {"Codex", AgentUsage::from_err("no stats for 'Codex'")},
      {"/opt/bin/aider", AgentUsage::from_err("no stats for 'aider'")},
      {"claude-code", AgentUsage::from_err("no stats for 'claude-code'")},
      {"/opt/bin/", AgentUsage::from_err("no stats for ''")},
  };
  Home home;
  for (const auto& c : cases)
    EXPECT_EQ(dump(fetch_agent_usage(c.agent_type, home.ctx())), dump(c.expected)) << c.agent_type;
}

TEST(AgentUsageCommand, AnswersTheRecordOverIpcAndNeedsATextArgument) {
  testing_support::TestCore core;
  EXPECT_EQ(core.ok("fetch_agent_usage", {{"agentType", "/opt/bin/aider"}}).dump(),
            R"({"connected":false,"primary":null,"secondary":null,"limit":null,"error":"no stats for 'aider'"})");
  // A missing or mistyped argument fails the call itself, unlike an unknown program, which is a
  // normal reply with its error inside the record.
  EXPECT_NE(core.err("fetch_agent_usage").find("missing required key agentType"), std::string::npos);
  EXPECT_NE(core.err("fetch_agent_usage", {{"agentType", 5}}).find("expected a string"), std::string::npos);
}
