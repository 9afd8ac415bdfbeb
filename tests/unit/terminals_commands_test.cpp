// The terminal commands through the dispatcher, on a real database and real
// pseudo-terminals: opening with the folder check, restarting, input, size,
// replay, stopping, resource usage and shell detection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "commands/terminals.h"
#include "pty/manager.h"
#include "support/test_app.h"

using base::Json;
using testing_support::ScopedEnv;
using testing_support::TestCore;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// One project, p1, with a real folder to open terminals in. Members are built in the order
// declared, so SHELL is set before the core exists and restored after the core is gone, and folder
// can be derived from work.
struct Terminals {
  // Opening a terminal runs the program in SHELL as a probe, even when another shell is asked for;
  // /bin/sh keeps that short and independent of the user's own shell.
  ScopedEnv quick_probe{"SHELL", "/bin/sh"};
  TestCore core;
  TempDir work;
  fs::path folder = work / "app";

  Terminals() {
    fs::create_directories(folder / "src");
    core.state->pool->execute("INSERT INTO projects (id, name, path) VALUES (?, ?, ?)",
                              {std::string("p1"), std::string("App"), folder.string()});
  }
  ~Terminals() {
    // Ends the real processes that a test left running, such as shells with long sleeps. The ids
    // are copied first so that killing a session cannot disturb the walk over the session map.
    auto manager = core.state->pty_manager->lock();
    std::vector<std::string> ids;
    for (const auto& [id, s] : manager->sessions()) ids.push_back(id);
    for (const auto& id : ids) manager->kill(id);
  }

  // A null shell leaves the key out of the arguments altogether, which asks for the default shell.
  // The result is the new session's id.
  Json open(const std::string& cwd, Json shell = "/bin/sh") {
    Json args{{"projectId", "p1"}, {"cwd", cwd}};
    if (!shell.is_null()) args["shell"] = shell;
    return core.call("spawn_terminal", args).value;
  }
  bool wait_output(const std::string& id, const std::string& needle) { return core.app->wait_for_output(id, needle); }
};

}  // namespace

TEST(SpawnTerminal, TheWorkingDirectoryMustLieInsideTheProjectFolderByWholeComponents) {
  Terminals t;
  const std::string f = t.folder.string();
  // app-old shares its leading characters with app but is a sibling, which a plain prefix test
  // would let in. The two links make the written path and the real place disagree: link-in lies
  // outside and leads in, link-out the other way round.
  fs::create_directories(t.work / "app-old");
  fs::create_directories(t.work / "outside");
  fs::create_directory_symlink(t.folder / "src", t.work / "link-in");
  fs::create_directory_symlink(t.work / "outside", t.folder / "link-out");
  std::ofstream(t.folder / "notes.txt") << "x";

  struct Case {
    std::string cwd;
    std::string error;  // empty: accepted
  };
  // The real place decides: /src/../src/.. comes back to the folder and passes, while /src/../..
  // ends one level above it. A plain file inside the folder passes as well. The errors quote the
  // path as given, and a path that does not exist gets a different error from one that lies
  // outside.
  const std::vector<Case> cases = {
      {f, ""},
      {f + "/src", ""},
      {(t.work / "link-in").string(), ""},
      {f + "/src/../src/..", ""},
      {f + "/notes.txt", ""},
      {(t.work / "app-old").string(),
       "terminal cwd (" + (t.work / "app-old").string() + ") is outside the project folder (" + f + ")"},
      {f + "/src/../..", "terminal cwd (" + f + "/src/../..) is outside the project folder (" + f + ")"},
      {f + "/link-out", "terminal cwd (" + f + "/link-out) is outside the project folder (" + f + ")"},
      {f + "/nope", "terminal cwd unavailable (" + f + "/nope): No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto out = t.core.call("spawn_terminal", {{"projectId", "p1"}, {"shell", "/bin/sh"}, {"cwd", c.cwd}});
    if (c.error.empty()) {
      EXPECT_TRUE(out.ok) << c.cwd << ": " << out.error();
    } else {
      EXPECT_EQ(out.error(), c.error);
    }
  }
  // One session for each of the five accepted cases, so no refused case left one behind.
  EXPECT_EQ(t.core.state->pty_manager->lock()->session_count(), 5u);
}

TEST(SpawnTerminal, ProjectsAndShellsThatCannotBeUsedAreRefused) {
  Terminals t;
  EXPECT_EQ(t.core.err("spawn_terminal", {{"projectId", "nope"}, {"cwd", t.folder.string()}}), "project not found");
  // An empty shell is an error, unlike a null or absent one, which selects the default.
  EXPECT_EQ(t.core.err("spawn_terminal", {{"projectId", "p1"}, {"shell", ""}, {"cwd", t.folder.string()}}),
            "executable is required");
  fs::create_directories(t.work / "gone");
  t.core.state->pool->execute("INSERT INTO projects (id, name, path) VALUES (?, ?, ?)",
                              {std::string("p2"), std::string("Gone"), (t.work / "gone").string()});
  fs::remove(t.work / "gone");
  // The working directory given here exists, so the error shows that the project's own folder is
  // checked as well. Its row stays in the database after the folder is removed.
  EXPECT_EQ(t.core.err("spawn_terminal", {{"projectId", "p2"}, {"cwd", t.folder.string()}}),
            "project folder unavailable (" + (t.work / "gone").string() + "): No such file or directory (os error 2)");
  EXPECT_EQ(t.core.state->pty_manager->lock()->session_count(), 0u);
}

TEST(SpawnTerminal, WithoutAShellTheDefaultShellStartsInTheGivenDirectory) {
  Terminals t;
  // The empty object merely marks the second round, in which the key is left out; the first round
  // sends an explicit null. Both must act alike.
  for (const Json& shell : {Json(nullptr), Json::object()}) {
    Json args{{"projectId", "p1"}, {"cwd", (t.folder / "src").string()}};
    if (shell.is_null()) args["shell"] = nullptr;
    std::string id = t.core.ok("spawn_terminal", args);
    t.core.ok("pty_write", {{"sessionId", id}, {"data", "echo \"$SHELL\"; pwd\r"}});
    // The typed line holds no path, so this text can come only from pwd. The terminal turns the
    // newline into a carriage return and a newline.
    EXPECT_TRUE(t.wait_output(id, (t.folder / "src").string() + "\r\n"));
    auto info = t.core.state->pty_manager->lock()->get_session_info(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->program, "/bin/sh");
    EXPECT_EQ(info->project_id, "p1");
  }
}

TEST(SpawnTerminal, ASlowLoginShellProbeDoesNotHoldUpOtherSessionCommands) {
  TestCore core;
  TempDir dir;
  core.state->pool->execute("INSERT INTO projects (id, name, path) VALUES (?, ?, ?)",
                            {std::string("p1"), std::string("App"), dir.path().string()});
  const fs::path shell = dir / "slow-shell", release = dir / "release";
  // The script notes its process id, then loops until the release file appears, so the test
  // decides how long the probe lasts.
  std::ofstream(shell) << "#!/bin/sh\necho $$ >> \"" << (dir / "probes").string() << "\"\nwhile [ ! -e \""
                       << release.string() << "\" ]; do sleep 0.05; done\nprintf /usr/bin\n";
  fs::permissions(shell, fs::perms::owner_all);
  ScopedEnv slow_probe("SHELL", shell.c_str());

  auto spawned = std::async(std::launch::async, [&] {
    // The terminal itself runs /bin/sh, yet the call is held up, because the probe runs the
    // program in SHELL.
    return core.call("spawn_terminal", {{"projectId", "p1"}, {"shell", "/bin/sh"}, {"cwd", dir.path().string()}});
  });
  pid_t probe = 0;
  // Waits up to five seconds for the process id. While the file is missing or empty the value
  // stays 0, which means not started yet.
  for (int i = 0; i < 500 && !probe; ++i) {
    std::ifstream(dir / "probes") >> probe;
    if (!probe) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(probe, 0);
  // Answered while the probe still runs, so the probe is not under the lock.
  EXPECT_EQ(core.ok("pty_snapshot", {{"sessionId", "x"}}), Json::array());
  EXPECT_EQ(core.ok("kill_terminal", {{"sessionId", "x"}}), nullptr);
  // Signal 0 sends nothing and just asks whether the process exists. It shows that the two answers
  // above came during the probe and not after it.
  EXPECT_EQ(::kill(probe, 0), 0);
  std::ofstream(release) << "";
  auto out = spawned.get();
  ASSERT_TRUE(out.ok) << out.error();
  // This test does without the Terminals fixture, so it has to stop its session itself.
  core.ok("kill_terminal", {{"sessionId", out.value}});
}

TEST(RestartTerminal, ReplacesTheSessionWithAFreshTerminalOfTheSameProgramAndFolder) {
  Terminals t;
  std::string first = t.open(t.folder.string());
  std::string second = t.core.ok("restart_terminal", {{"sessionId", first}});
  EXPECT_NE(first, second);
  // The old id is dead after a restart, so a caller has to switch to the id that was returned.
  EXPECT_EQ(t.core.err("pty_write", {{"sessionId", first}, {"data", "x"}}), "session not found: " + first);
  EXPECT_EQ(t.core.err("restart_terminal", {{"sessionId", "gone"}}), "session not found: gone");
  auto info = t.core.state->pty_manager->lock()->get_session_info(second);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->program, "/bin/sh");
  EXPECT_EQ(info->cwd, t.folder.string());
  EXPECT_EQ(info->project_id, "p1");
  t.core.ok("pty_write", {{"sessionId", second}, {"data", "echo again\r"}});
  EXPECT_TRUE(t.wait_output(second, "again"));

  // An agent session restarts as a terminal of the same program without its arguments.
  std::string agent;
  {
    auto launch = pty::prepare_launch("/bin/sh");
    // The agent is started through the manager directly, which lets the test set the kind and the
    // arguments that the restart must drop.
    agent = t.core.state->pty_manager->lock()->spawn(pty::SessionKind::Agent, std::string("p1"), launch,
                                                       {"-c", "sleep 600"}, t.folder.string(), {}, 80, 24,
                                                       t.core.app);
  }
  std::string restarted = t.core.ok("restart_terminal", {{"sessionId", agent}});
  // The lock is held to the end of the test, so no command that needs the manager may follow. It
  // is released before the fixture's destructor takes it again, as locals are destroyed in reverse
  // order.
  auto manager = t.core.state->pty_manager->lock();
  EXPECT_EQ(manager->sessions().at(restarted).kind, pty::SessionKind::Terminal);
  EXPECT_TRUE(manager->sessions().at(restarted).args.empty());
}

TEST(SessionCommands, InputSizeReplayAndStoppingActOnOneSession) {
  Terminals t;
  std::string id = t.open(t.folder.string());
  EXPECT_EQ(t.core.ok("pty_write", {{"sessionId", id}, {"data", ""}}), nullptr);
  EXPECT_EQ(t.core.ok("pty_resize", {{"sessionId", id}, {"cols", 100}, {"rows", 30}}), nullptr);
  t.core.ok("pty_write", {{"sessionId", id}, {"data", "stty size\r"}});
  // stty prints rows before columns, so 100 columns by 30 rows read "30 100". The program thus
  // sees the new size on its own terminal.
  ASSERT_TRUE(t.wait_output(id, "30 100"));
  Json snap = t.core.ok("pty_snapshot", {{"sessionId", id}});
  ASSERT_TRUE(snap.is_array());
  ASSERT_FALSE(snap.empty());
  // Numbering starts at 1, and the next check fixes seq as the first key, so the order of keys
  // counts too.
  EXPECT_EQ(snap[0]["seq"], 1);
  EXPECT_EQ(snap[0].begin().key(), "seq");

  // A terminal's size fields have 16 bits and hold at most 65535, so 70000 must be refused by name
  // rather than cut down to 4464.
  EXPECT_NE(t.core.err("pty_resize", {{"sessionId", id}, {"cols", 70000}, {"rows", 30}}).find("invalid args `cols`"),
            std::string::npos);
  for (const char* cmd : {"pty_write", "pty_resize"}) {
    // One set of arguments serves both commands; each ignores the keys it does not use.
    Json args{{"sessionId", "nope"}, {"data", "x"}, {"cols", 1}, {"rows", 1}};
    EXPECT_EQ(t.core.err(cmd, args), "session not found: nope");
  }
  // Reading an unknown session gives an empty result, whereas writing to it or resizing it is an
  // error.
  EXPECT_EQ(t.core.ok("pty_snapshot", {{"sessionId", "nope"}}), Json::array());
  EXPECT_EQ(t.core.ok("pty_replay", {{"sessionId", "nope"}}), Json::parse(R"({"chunks": [], "exitCode": null})"));

  // The replay holds what the snapshot holds, and the exit code once the output has ended.
  std::string ended = t.open(t.folder.string());
  t.core.ok("pty_write", {{"sessionId", ended}, {"data", "echo bye; exit 6\r"}});
  // The exit code is known only after the output has ended, so the wait comes before the replay.
  // It also keeps the chunks from changing between the two calls compared below.
  ASSERT_TRUE(t.core.app->wait_for_exit(ended));
  Json replay = t.core.ok("pty_replay", {{"sessionId", ended}});
  EXPECT_EQ(replay["chunks"], t.core.ok("pty_snapshot", {{"sessionId", ended}}));
  EXPECT_EQ(replay["exitCode"], 6);
  EXPECT_EQ(replay.begin().key(), "chunks");
  // A session whose program has ended is still held until it is stopped. Without this call the
  // count at the end would be 2.
  t.core.ok("kill_terminal", {{"sessionId", ended}});

  // Each stop command stops any kind of session; unknown and repeated stops answer null.
  for (const char* cmd : {"kill_terminal", "stop_command", "kill_agent"}) {
    std::string victim = t.open(t.folder.string());
    EXPECT_EQ(t.core.ok(cmd, {{"sessionId", victim}}), nullptr);
    EXPECT_EQ(t.core.ok(cmd, {{"sessionId", victim}}), nullptr);
    EXPECT_EQ(t.core.ok("pty_snapshot", {{"sessionId", victim}}), Json::array());
  }
  // What remains is the first session, so stopping the others did not touch it.
  EXPECT_EQ(t.core.state->pty_manager->lock()->session_count(), 1u);
}

TEST(SessionCommands, TheListShowsEveryHeldSessionAndWhetherItsProgramRuns) {
  Terminals t;
  EXPECT_EQ(t.core.ok("list_sessions", Json::object()), Json::array());
  std::string live = t.open(t.folder.string());
  std::string ended = t.open(t.folder.string());
  t.core.ok("pty_write", {{"sessionId", ended}, {"data", "exit\r"}});
  Json list;
  // The exit is noticed some time after the input is written, so the list is polled for up to five
  // seconds. The ended session must stay listed, with running set to false.
  for (int i = 0; i < 200; ++i) {
    list = t.core.ok("list_sessions", Json::object());
    bool done = list.size() == 2 && std::any_of(list.begin(), list.end(), [&](const Json& s) {
      return s["sessionId"] == ended && s["running"] == false;
    });
    if (done) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_EQ(list.size(), 2u);
  for (const Json& s : list) {
    EXPECT_EQ(s["projectId"], "p1");
    EXPECT_EQ(s["kind"], "terminal");
    EXPECT_EQ(s["program"], "/bin/sh");
    EXPECT_EQ(s["running"], s["sessionId"] == live) << s.dump();
  }
}

TEST(SessionCommands, ResourceUsageSumsEachSessionsProcessTree) {
  Terminals t;
  std::string id = t.open(t.folder.string());
  t.core.ok("pty_write", {{"sessionId", id}, {"data", "sleep 600 & sleep 600 & echo started\r"}});
  ASSERT_TRUE(t.wait_output(id, "started\r"));
  // The answer follows the request: a repeated id gets a row each time and an unknown one gets
  // none, so three ids give two rows.
  Json usage = t.core.ok("get_session_resource_usage", {{"sessionIds", {id, "unknown", id}}});
  ASSERT_EQ(usage.size(), 2u);
  for (const auto& u : usage) {
    EXPECT_EQ(u["sessionId"], id);
    EXPECT_GT(u["memoryMb"].get<double>(), 0.0);
    // Idle sleeps may use no measurable processor time, so zero is allowed here but not for
    // memory.
    EXPECT_GE(u["cpuPercent"].get<double>(), 0.0);
  }
  EXPECT_EQ(t.core.ok("get_session_resource_usage", {{"sessionIds", Json::array()}}), Json::array());

  // The figures come from /proc: no program is started for them.
  std::string other = t.open(t.folder.string());
  const fs::path bin = t.work / "bin", log = t.work / "ps-runs";
  fs::create_directories(bin);
  std::ofstream(bin / "ps") << "#!/bin/sh\necho run >> \"" << log.string() << "\"\nexec /bin/ps \"$@\"\n";
  fs::permissions(bin / "ps", fs::perms::owner_all);
  {
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    EXPECT_EQ(t.core.ok("get_session_resource_usage", {{"sessionIds", {id, other, id}}}).size(), 3u);
  }
  EXPECT_FALSE(fs::exists(log));
}

TEST(SessionCommands, AStopThatWaitsForItsProgramHoldsUpNoOtherSessionCommand) {
  Terminals t;
  const fs::path mark = t.work / "term";
  // This program outlives SIGTERM and SIGHUP, so its stop waits for the whole pause.
  std::string id = t.open(t.folder.string());
  // The trap writes the mark file and the loop goes on, so SIGTERM is noted but does not end the
  // shell. A shell runs a trap only once its foreground command returns, hence the very short
  // sleeps.
  t.core.ok("pty_write", {{"sessionId", id},
                          {"data", "trap 'echo > " + mark.string() + "' TERM; trap '' HUP; echo ready; "
                                   "while :; do sleep 0.01; done\r"}});
  // In the typed line "ready" is followed by a semicolon, so this matches the program's output and
  // not the echo. By then both traps are set.
  ASSERT_TRUE(t.wait_output(id, "ready\r"));
  auto stopped = std::async(std::launch::async, [&] { return t.core.call("kill_terminal", {{"sessionId", id}}); });
  // The mark file proves that SIGTERM has arrived, so from here on the stop is waiting for a
  // program that will not leave by itself.
  for (int i = 0; i < 500 && !fs::exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(mark));
  // Answered while the stop still waits: the session is out of the manager already.
  EXPECT_EQ(t.core.ok("pty_snapshot", {{"sessionId", id}}), Json::array());
  // A zero wait just asks for the state. The timeout shows that the stop was still under way when
  // the snapshot was answered; get then waits for it to finish.
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_TRUE(stopped.get().ok);
}

TEST(ShellDetection, ListsExistingCandidatesAndPrefersAnExistingShellVariable) {
  TempDir dir;
  auto shells = commands::detect_shells();
  for (const auto& s : shells) EXPECT_TRUE(fs::is_regular_file(s)) << s;
  // /bin/sh is listed exactly when it exists. The check above follows links, so a link to another
  // shell counts as a regular file.
  EXPECT_EQ(fs::exists("/bin/sh"), std::find(shells.begin(), shells.end(), "/bin/sh") != shells.end());

  {
    ScopedEnv shell("SHELL", dir.path().c_str());  // any existing entry counts
    EXPECT_EQ(commands::detect_shell(), dir.path().string());
  }
  {
    ScopedEnv shell("SHELL", (dir / "missing").c_str());
    // A SHELL that does not exist is passed over for the first shell detected, or for /bin/sh when
    // none was.
    EXPECT_EQ(commands::detect_shell(), shells.empty() ? "/bin/sh" : shells.front());
  }
  TestCore core;
  Json listed = core.ok("detect_shells");
  EXPECT_EQ(listed, Json(shells));
}

TEST(FolderCheck, ComparesWholePathComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  };
  // The folder itself counts as inside, its parent does not, and "/" holds every absolute path.
  // /work/app-old begins with the same characters as /work/app but differs in its second
  // component.
  const std::vector<Case> cases = {{"/work/app", "/work/app", true},     {"/work/app/src", "/work/app", true},
                                   {"/work/app-old", "/work/app", false}, {"/work", "/work/app", false},
                                   {"/work/app", "/", true},              {"/work/application/x", "/work/app", false}};
  for (const auto& c : cases) EXPECT_EQ(commands::is_within_folder(c.path, c.folder), c.inside) << c.path;
}
