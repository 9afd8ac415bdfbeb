// Start-up of the core: data folder, database file, schema and migrations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "db/pool.h"
#include "lib/setup.h"
#include "support/test_app.h"

using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Follows symlinks and keeps the permission bits with setuid, setgid and sticky, dropping the file
// type. A path that can't be read gives 0.
mode_t mode_of(const fs::path& p) {
  // Zeroed because the result of stat is not checked: after a failed call st_mode is still 0,
  // which matches none of the modes expected below.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// A missing table makes fetch_one throw rather than give an empty text, so a comparison never runs
// against nothing.
std::string stored_sql(db::Pool& pool, const std::string& table) {
  return pool.fetch_one("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {table}).text("sql");
}

std::vector<std::string> columns(db::Pool& pool, const std::string& table) {
  std::vector<std::string> out;
  for (auto& r : pool.fetch_all("PRAGMA table_info('" + table + "')")) out.push_back(r.text("name"));
  return out;
}

// SQLite keeps the statement without "IF NOT EXISTS " and the final ";\n", and
// splices each added column in before the closing parenthesis.
std::string expected_stored(const char* create_sql, const std::string& added = "") {
  // The phrase is 14 characters long and the cut of 3 takes ");\n" off the end. "CREATE TABLE IF
  // NOT EXISTS t (a TEXT);\n" with ", b TEXT" becomes "CREATE TABLE t (a TEXT, b TEXT)". A
  // statement without the phrase makes replace throw std::out_of_range.
  std::string s = create_sql;
  s.replace(s.find("IF NOT EXISTS "), 14, "");
  s = s.substr(0, s.size() - 3);
  return s + added + ")";
}

}  // namespace

TEST(Startup, FirstStartCreatesPrivateFolderAndDatabaseWithFullSchema) {
  TempDir tmp;
  // Neither a nor a/b exists yet, so start-up has to create the whole chain of parents.
  fs::path dir = tmp / "a/b/com.vantorel.app";
  auto st = lib::setup_app_state(dir);
  ASSERT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "vantorel.db"), 0600u);
  // The pool opens connections on demand: start-up and its migrations get by with one.
  EXPECT_EQ(st->pool->open_connections(), 1u);

  // Order matters here: editor_engine comes last because a migration appends it and the creating
  // statement does not hold it. The same goes for shell in agents and commands.
  EXPECT_EQ(columns(*st->pool, "projects"),
            (std::vector<std::string>{"id", "name", "path", "color", "badge", "sort_order", "last_opened",
                                      "created_at", "updated_at", "editor_engine"}));
  EXPECT_EQ(columns(*st->pool, "agents").back(), "shell");
  EXPECT_EQ(columns(*st->pool, "commands").back(), "shell");
  EXPECT_EQ(columns(*st->pool, "editor_state").size(), 4u);
  EXPECT_EQ(st->pty_manager->lock()->session_count(), 0u);
  EXPECT_EQ(st->watcher_manager->lock()->watcher_count(), 0u);
  EXPECT_TRUE(st->vscode_web_manager->lock()->empty());
}

TEST(Startup, AnExistingDataFolderOpenToOthersIsNarrowedWithTheFoldersInIt) {
  TempDir tmp;
  fs::path dir = tmp / "com.vantorel.app";
  fs::path outside = tmp / "outside";
  // Parents come before the folders in them. The chmod is a separate step because the umask would
  // otherwise decide the mode of a new folder.
  for (const fs::path& d : {dir, dir / "webview", dir / "vscode-web", dir / "vscode-web" / "extensions", outside}) {
    fs::create_directories(d);
    ::chmod(d.c_str(), 0755);
  }
  std::ofstream(dir / "notes.txt") << "x";
  ::chmod((dir / "notes.txt").c_str(), 0644);
  // A chmod through this link would change the folder it points to, outside the data folder; the
  // last check looks for that.
  fs::create_directory_symlink(outside, dir / "link");
  lib::setup_app_state(dir);
  // Joining the empty string gives the data folder itself, so the loop covers it and its two
  // direct subfolders.
  for (const char* d : {"", "webview", "vscode-web"}) EXPECT_EQ(mode_of(dir / d), 0700u) << d;
  EXPECT_EQ(mode_of(dir / "vscode-web" / "extensions"), 0755u) << "below a private folder, as its owner made it";
  // Plain files keep their mode; the closed folder around them already keeps other users out.
  EXPECT_EQ(mode_of(dir / "notes.txt"), 0644u);
  EXPECT_EQ(mode_of(outside), 0755u) << "a link is not followed";
}

TEST(Startup, CreatingStatementsAreStoredByteForByte) {
  // SQLite stores the text of a CREATE statement as given, so even a changed space would make new
  // files differ from existing ones. The fixed sizes catch an edit that the comparisons below
  // would miss, since those build their expectation from the same constants.
  EXPECT_EQ(std::string(db::CREATE_PROJECTS_SQL).size(), 392u);
  EXPECT_EQ(std::string(db::CREATE_AGENTS_SQL).size(), 456u);
  EXPECT_EQ(std::string(db::CREATE_COMMANDS_SQL).size(), 523u);
  EXPECT_EQ(std::string(db::CREATE_EDITOR_STATE_SQL).size(), 243u);
  TempDir tmp;
  auto st = lib::setup_app_state(tmp / "data");
  EXPECT_EQ(stored_sql(*st->pool, "projects"), expected_stored(db::CREATE_PROJECTS_SQL, ", editor_engine TEXT NOT NULL DEFAULT 'builtin'"));
  EXPECT_EQ(stored_sql(*st->pool, "agents"), expected_stored(db::CREATE_AGENTS_SQL, ", shell TEXT"));
  EXPECT_EQ(stored_sql(*st->pool, "commands"), expected_stored(db::CREATE_COMMANDS_SQL, ", shell TEXT"));
  // No migration adds a column to this table, so nothing is spliced in.
  EXPECT_EQ(stored_sql(*st->pool, "editor_state"), expected_stored(db::CREATE_EDITOR_STATE_SQL));
  // Line breaks and indentation inside the statement survive in the stored text.
  EXPECT_NE(stored_sql(*st->pool, "projects").find("\n  last_opened DATETIME,\n"), std::string::npos);
}

TEST(Startup, DataPathWithUrlCharactersWorks) {
  TempDir tmp;
  // In an SQLite URI, "?" starts the parameters, "#" starts the fragment and "%25" decodes to "%".
  // The file must still end up under the literal folder name.
  fs::path dir = tmp / "odd?name#with%25chars";
  auto st = lib::setup_app_state(dir);
  EXPECT_TRUE(fs::exists(dir / "vantorel.db"));
}

TEST(Startup, FileInPlaceOfDataFolderIsFatal) {
  TempDir tmp;
  std::ofstream(tmp / "data") << "x";
  try {
    lib::setup_app_state(tmp / "data");
    // FAIL records the failure and returns from the test without throwing, so the handler below
    // sees just what start-up throws.
    FAIL() << "expected a fatal error";
  } catch (const lib::FatalError& e) {
    // Error 20 is ENOTDIR on Linux; the system's text and number are part of the message.
    EXPECT_EQ(std::string(e.what()), "failed to create app data dir: Not a directory (os error 20)");
  }
}

TEST(Startup, UnwritableDataFolderCannotHoldTheDatabase) {
  TempDir tmp;
  fs::create_directory(tmp / "data");
  // Others get read and search rights on the parent, or the unprivileged child could not even
  // reach the data folder and would fail for the wrong reason.
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  // Without a write bit the folder can be listed and entered, but no database file can be created
  // in it.
  fs::permissions(tmp / "data", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  // Root may write anywhere, so the start-up runs in a child as an unprivileged user.
  int pipefd[2];
  // The child has its own copy of memory, so its error text travels back through this pipe.
  ASSERT_EQ(::pipe(pipefd), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    // The group goes first: once the user id is dropped, the process has no right left to change
    // its group. If either call fails, the child exits without writing, and the empty text fails
    // the prefix check in the parent.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    // Sent when start-up unexpectedly succeeds, so the failed check prints something readable.
    std::string what = "no error";
    try {
      lib::setup_app_state(tmp / "data");
    } catch (const std::exception& e) {
      what = e.what();
    }
    (void)!::write(pipefd[1], what.data(), what.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  // The parent has closed its own write end, so read returns 0 once the child is gone; with that
  // end open, the loop would never finish.
  std::string what;
  char buf[512];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) what.append(buf, n);
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // rfind with position 0 tests for a prefix: it gives 0 on a match at the start and npos
  // otherwise.
  EXPECT_EQ(what.rfind("failed to connect to SQLite database: ", 0), 0u) << what;
}

TEST(Startup, InstancesStartingTogetherOnAFreshFolderAllStart) {
  // A race shows up only in some runs, so it is tried repeatedly, each time on a new folder.
  constexpr int ROUNDS = 10;
  constexpr int INSTANCES = 4;
  for (int round = 0; round < ROUNDS; ++round) {
    TempDir tmp;
    // Used as a starting gate: no byte is ever written. Each child closes its copy of the write
    // end, so the parent's close is the last one and wakes all the blocked reads together.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<std::pair<pid_t, int>> children;
    for (int i = 0; i < INSTANCES; ++i) {
      // Each child gets a pipe of its own, and the parent closes the write end before the next
      // fork. Later children therefore don't hold it open, and end of file means that this child
      // has finished.
      int out[2];
      ASSERT_EQ(::pipe(out), 0);
      pid_t pid = ::fork();
      if (pid == 0) {
        ::close(go[1]);
        ::close(out[0]);
        char c;
        (void)!::read(go[0], &c, 1);  // all start when the parent closes its end
        // Stays empty on success, which is what the parent expects.
        std::string what;
        try {
          lib::setup_app_state(tmp / "data");
        } catch (const std::exception& e) {
          what = e.what();
        }
        (void)!::write(out[1], what.data(), what.size());
        ::_exit(0);
      }
      ::close(out[1]);
      children.emplace_back(pid, out[0]);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (auto [pid, fd] : children) {
      std::string what;
      char buf[512];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) what.append(buf, n);
      ::close(fd);
      int status = 0;
      ::waitpid(pid, &status, 0);
      // A crashed child would also leave an empty text, so the exit status is checked as well.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
      EXPECT_EQ(what, "") << "round " << round;
    }
  }
}

TEST(Startup, ReadOnlyDatabaseFileFailsTheMigrations) {
  // Root can write anywhere, so an unwritable database is made by SQLite itself:
  // a file that is not a database at all fails at the first statement.
  TempDir tmp;
  fs::create_directory(tmp / "data");
  // The file lacks the SQLite header, which gives code 26, SQLITE_NOTADB.
  std::ofstream(tmp / "data/vantorel.db") << std::string(4096, 'x');
  try {
    lib::setup_app_state(tmp / "data");
    FAIL() << "expected a fatal error";
  } catch (const lib::FatalError& e) {
    std::string what = e.what();
    // The header may first be read while connecting or by the first migration, so the message of
    // either stage is accepted.
    EXPECT_TRUE(what.rfind("failed to connect to SQLite database: ", 0) == 0 ||
                what.rfind("failed to run database migrations: error returned from database: (code: 26) ", 0) == 0)
        << what;
  }
}

TEST(Migrations, UpgradeOldFileKeepsRowsAndNumbersProjects) {
  TempDir tmp;
  fs::create_directory(tmp / "data");
  {
    // An earlier layout: no sort_order or editor_engine, no working_dir or shell.
    auto pool = db::Pool::open(tmp / "data/vantorel.db");
    pool->execute(
        "CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL UNIQUE, "
        "color TEXT NOT NULL DEFAULT '#4c8cf5', badge TEXT NOT NULL DEFAULT 'PRJ', last_opened DATETIME, "
        "created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP)");
    pool->execute(
        "CREATE TABLE commands (id TEXT PRIMARY KEY, project_id TEXT REFERENCES projects(id) ON DELETE CASCADE, "
        "name TEXT NOT NULL, description TEXT, command TEXT NOT NULL, category TEXT NOT NULL DEFAULT 'general', "
        "color TEXT NOT NULL DEFAULT '#4c8cf5', is_global INTEGER NOT NULL DEFAULT 0, auto_restart INTEGER NOT NULL "
        "DEFAULT 0, sort_order INTEGER NOT NULL DEFAULT 0, created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP)");
    // The insertion order b, a, c, d differs from the expected one, and c is the oldest project
    // but the only one opened, so neither row order nor creation time alone gives the right
    // numbers.
    pool->execute("INSERT INTO projects (id, name, path, last_opened, created_at) VALUES "
                  "('b', 'B', '/b', NULL, '2024-01-02 00:00:00'),"
                  "('a', 'A', '/a', NULL, '2024-01-02 00:00:00'),"
                  "('c', 'C', '/c', '2024-03-01 00:00:00', '2024-01-01 00:00:00'),"
                  "('d', 'D', '/d', NULL, '2024-05-01 00:00:00')");
    pool->execute("INSERT INTO commands (id, project_id, name, command) VALUES ('k', 'a', 'build', 'make')");
  }
  auto st = lib::setup_app_state(tmp / "data");
  auto& pool = *st->pool;
  auto order = pool.fetch_all("SELECT id, sort_order, editor_engine FROM projects ORDER BY sort_order");
  std::vector<std::string> ids;
  for (auto& r : order) {
    // Joins id and number, as in "c0", so one comparison checks the order and that numbering runs
    // from 0 without gaps.
    ids.push_back(r.text("id") + std::to_string(r.i64("sort_order")));
    EXPECT_EQ(r.text("editor_engine"), "builtin");
  }
  // Opened first, then never opened by newest creation, ties by id.
  EXPECT_EQ(ids, (std::vector<std::string>{"c0", "d1", "a2", "b3"}));
  auto cmd_cols = columns(pool, "commands");
  // The old table lacked both columns; they are appended with working_dir before shell.
  EXPECT_EQ(cmd_cols[cmd_cols.size() - 2], "working_dir");
  EXPECT_EQ(cmd_cols.back(), "shell");
  EXPECT_EQ(pool.fetch_one("SELECT command FROM commands WHERE id = 'k'").text("command"), "make");
}

TEST(Migrations, NumberingKeepsExistingNumbersAndRunningTwiceChangesNothing) {
  TempDir tmp;
  auto st = lib::setup_app_state(tmp / "data");
  auto& pool = *st->pool;
  // The gap after 1 shows that new numbers continue from the highest one, 7, and don't fill holes.
  pool.execute("INSERT INTO projects (id, name, path, sort_order) VALUES ('p0','0','/0',0),('p1','1','/1',1),('p7','7','/7',7)");
  pool.execute("INSERT INTO projects (id, name, path, last_opened) VALUES ('never','n','/n',NULL),"
               "('opened','o','/o',datetime('now','-1 day'))");
  // Start-up has already migrated this file, so this run finds the full schema and has just the
  // two unnumbered rows to handle.
  db::run_migrations(pool);
  auto num = [&](const char* id) {
    return pool.fetch_one("SELECT sort_order FROM projects WHERE id = ?", {std::string(id)}).i64("sort_order");
  };
  // Zero is a real position, not a sign of a missing number.
  EXPECT_EQ(num("p0"), 0);
  EXPECT_EQ(num("p7"), 7);
  // Opened projects are numbered before those never opened, so this one gets 7 + 1 = 8 and the
  // other 9, although it was listed second in the insert.
  EXPECT_EQ(num("opened"), 8);
  EXPECT_EQ(num("never"), 9);
  auto before = columns(pool, "projects");
  // SQLite refuses to add a column that exists, so a repeated run must skip the ones already
  // there.
  db::run_migrations(pool);
  EXPECT_EQ(columns(pool, "projects"), before);
  EXPECT_EQ(num("never"), 9);
}

TEST(Database, ForeignKeysCascadeOnEveryConnection) {
  TempDir tmp;
  auto st = lib::setup_app_state(tmp / "data");
  auto& pool = *st->pool;
  // Hold several connections so later statements run on fresh ones.
  auto c1 = pool.acquire();
  // SQLite switches foreign keys on per connection, and they are off by default. With two
  // connections held, the pool's own statements need a third.
  auto c2 = pool.acquire();
  pool.execute("INSERT INTO projects (id, name, path) VALUES ('p', 'P', '/p')");
  pool.execute("INSERT INTO agents (id, project_id, name, executable) VALUES ('a', 'p', 'A', 'x')");
  // Command g belongs to no project, so it must outlive the cascade; that is the one row counted
  // below.
  pool.execute("INSERT INTO commands (id, project_id, name, command) VALUES ('c', 'p', 'C', 'x'), ('g', NULL, 'G', 'x')");
  pool.execute("INSERT INTO editor_state (project_id) VALUES ('p')");
  c2->execute("DELETE FROM projects WHERE id = 'p'");
  EXPECT_EQ(pool.fetch_one("SELECT COUNT(*) AS n FROM agents").i64("n"), 0);
  EXPECT_EQ(pool.fetch_one("SELECT COUNT(*) AS n FROM commands").i64("n"), 1);
  EXPECT_EQ(pool.fetch_one("SELECT COUNT(*) AS n FROM editor_state").i64("n"), 0);
  try {
    c1->execute("INSERT INTO agents (id, project_id, name, executable) VALUES ('b', 'missing', 'B', 'x')");
    FAIL();
  } catch (const db::Error& e) {
    // 787 is the extended result code: the constraint error 19 plus 3 * 256 for the foreign key
    // kind.
    EXPECT_EQ(std::string(e.what()), "error returned from database: (code: 787) FOREIGN KEY constraint failed");
  }
}

TEST(Database, PoolNeverOpensMoreThanFiveConnections) {
  TempDir tmp;
  auto st = lib::setup_app_state(tmp / "data");
  std::vector<db::PooledConnection> held;
  for (int i = 0; i < 5; ++i) held.push_back(st->pool->acquire());
  EXPECT_EQ(st->pool->open_connections(), 5u);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto c = st->pool->acquire();
    got = true;
  });
  // Gives a sixth acquire that fails to block time to finish and set the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got.load());
  // Destroying a held connection hands it back and lets the waiter go on. It must come before
  // join, which would otherwise wait forever.
  held.pop_back();
  waiter.join();
  EXPECT_TRUE(got.load());
  // Still five: the waiter took over the returned connection and no new one was opened.
  EXPECT_EQ(st->pool->open_connections(), 5u);
}

TEST(Database, NoRowAndUniqueErrorsHaveTheirTexts) {
  TempDir tmp;
  auto st = lib::setup_app_state(tmp / "data");
  try {
    st->pool->fetch_one("SELECT id FROM projects WHERE id = ?", {std::string("nope")});
    FAIL();
  } catch (const db::Error& e) {
    // This message has no "error returned from database" prefix, since the statement itself
    // succeeded.
    EXPECT_STREQ(e.what(), "no rows returned by a query that expected to return at least one row");
  }
  st->pool->execute("INSERT INTO projects (id, name, path) VALUES ('p', 'P', '/p')");
  try {
    // The id is new and just the path repeats, so the violation comes from the path column and not
    // from the primary key. Its code 2067 is 19 + 8 * 256.
    st->pool->execute("INSERT INTO projects (id, name, path) VALUES ('q', 'Q', '/p')");
    FAIL();
  } catch (const db::Error& e) {
    EXPECT_STREQ(e.what(), "error returned from database: (code: 2067) UNIQUE constraint failed: projects.path");
  }
}
