// Sessions on real pseudo-terminals with real shells: output events and their
// numbering, input, size, replay, exit codes, stopping and clean-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "pty/manager.h"
#include "support/test_app.h"
#include "util/environment.h"

using testing_support::RecordedEvent;
using testing_support::joined_output;
using testing_support::RecordingAppHandle;
using testing_support::ScopedEnv;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// A process's state letter from /proc, or 0 when it is gone.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The name in parentheses may contain a ')' of its own, so the fields are counted from the last
  // one.
  auto close = line.rfind(')');
  // The state is two characters after the parenthesis, so the line needs at least close + 3
  // characters before that position may be read.
  return close == std::string::npos || line.size() < close + 3 ? 0 : line[close + 2];
}

// A zombie or dead entry runs no more code, so it counts as ended. When it disappears from /proc
// depends on the parent that collects it, which need not be us.
bool gone_or_dead(pid_t pid) {
  char s = process_state(pid);
  return s == 0 || s == 'Z' || s == 'X';
}

// Our own children that are zombies.
int zombie_children() {
  int count = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    // Entries that are not processes have no such file, and a process may end between the listing
    // and the read; both are passed over.
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    // After the name come the state and the parent's id: "40 (sh) Z 12" gives 'Z' and 12, and
    // counts if 12 is this process.
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid() && state == 'Z')
      ++count;
  }
  return count;
}

// Listing the folder opens a descriptor that is counted as well. Every call includes it, so two
// counts can be compared with each other.
int open_fd_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Polls for about ten seconds, plus the time the checks take, and looks once more after the last
// sleep so that a late success still counts.
bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// Members are destroyed in reverse order: the folder goes first, then the manager with any
// sessions it still holds, and after that the event recorder and the SHELL setting. Keep the
// manager below the recorder.
struct Fixture {
  // The login-shell probe of the search path runs the shell named here.
  ScopedEnv quick_probe{"SHELL", "/bin/sh"};
  std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
  pty::PtyManager manager;
  TempDir dir;

  // The program is resolved anew on each call, so failures of the lookup and of the start itself
  // both leave here as exceptions. The size is 80 columns by 24 rows.
  std::string start(const std::string& program, std::vector<std::string> args = {},
                    pty::SessionKind kind = pty::SessionKind::Terminal, pty::EnvPairs env = {},
                    std::optional<std::string> cwd = std::nullopt) {
    auto launch = pty::prepare_launch(program);
    return manager.spawn(kind, std::string("p1"), launch, std::move(args), cwd.value_or(dir.path().string()),
                         std::move(env), 80, 24, app);
  }
  std::string sh(const std::string& script, pty::SessionKind kind = pty::SessionKind::Terminal) {
    return start("/bin/sh", {"-c", script}, kind);
  }
  std::string output(const std::string& id) { return joined_output(app->events(), id); }
  bool wait_output(const std::string& id, const std::string& needle) { return app->wait_for_output(id, needle); }
  bool wait_exit(const std::string& id) { return app->wait_for_exit(id); }
  int exit_code(const std::string& id) {
    auto exits = app->events_named("pty:exit:" + id);
    // Exactly one exit event is expected. Any other number is folded into an impossible code, -100
    // for none and -102 for two, so a comparison with a real code fails and tells how many there
    // were.
    return exits.size() == 1 ? exits[0].payload["code"].get<int>() : -100 - static_cast<int>(exits.size());
  }
  void write(const std::string& id, const std::string& text) { manager.get_writer(id)->lock()->write_all(text); }
  // A program that starts after all gives a text that matches none of the expected errors.
  std::string spawn_error(const std::string& program) {
    try {
      start(program);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(started)";
  }
};

}  // namespace

TEST(PtySession, OutputArrivesAsChunksNumberedFromOneWithoutGaps) {
  struct Case {
    const char* name;
    std::function<std::string(Fixture&)> run;  // answers the session id once its program has ended
  };
  std::vector<Case> cases{
      {"input echoed back by a shell",
       [](Fixture& f) {
         std::string id = f.start("/bin/sh");
         // The terminal echoes the typed line with its quotes in place, so "hello" without them
         // can come only from the command's output.
         f.write(id, "echo hel''lo\r");
         EXPECT_TRUE(f.wait_output(id, "hello"));
         f.write(id, "exit\r");
         return id;
       }},
      // The last chunk, flushed at the end, is numbered on from the others.
      {"output ending inside a character", [](Fixture& f) { return f.sh("printf 'ok'; sleep 0.2; printf '\\342\\202'"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::string id = c.run(f);
    ASSERT_TRUE(f.wait_exit(id));
    auto events = f.app->events_named("pty:data:" + id);
    ASSERT_FALSE(events.empty());
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].payload["seq"].get<std::uint64_t>(), i + 1);
    // The snapshot must hold the same chunks as the events, with the same numbers, so that a page
    // that replays it can tell which events it already has.
    auto snap = f.manager.snapshot(id);
    ASSERT_EQ(snap.size(), events.size());
    for (std::size_t i = 0; i < snap.size(); ++i) EXPECT_EQ(pty::to_json(snap[i]), events[i].payload);
  }
}

TEST(PtySession, ACharacterWrittenInTwoHalvesArrivesWhole) {
  Fixture f;
  // The pause makes the two halves likely to arrive in separate reads. The bytes E2 82 have to be
  // held back until AC completes the character.
  std::string id = f.sh("printf 'a\\342\\202'; sleep 0.3; printf '\\254b'");
  ASSERT_TRUE(f.wait_exit(id));
  // The literal is split because a hex escape takes all the hex digits that follow, and "b" is
  // one.
  EXPECT_EQ(f.output(id), "a\xE2\x82\xAC" "b");
}

TEST(PtySession, OutputEndingInsideACharacterEndsWithOneReplacementChunk) {
  Fixture f;
  std::string id = f.sh("printf 'ok\\342\\202'");
  ASSERT_TRUE(f.wait_exit(id));
  auto events = f.app->events_named("pty:data:" + id);
  ASSERT_FALSE(events.empty());
  // The two bytes left over become a single U+FFFD, sent in a chunk of its own once no more input
  // can complete them.
  EXPECT_EQ(events.back().payload["data"], "\xEF\xBF\xBD");
  EXPECT_EQ(f.output(id), "ok\xEF\xBF\xBD");
}

TEST(PtySession, ASizeChangeIsSeenByTheProgram) {
  Fixture f;
  std::string id = f.start("/bin/sh");
  f.write(id, "stty size\r");
  // The first answer must be in before the size changes, or the shell might run the first command
  // only after the change and report the new size.
  ASSERT_TRUE(f.wait_output(id, "24 80"));
  // The call takes columns first, while stty prints rows first, hence "41 132" below.
  f.manager.get_master(id)->lock()->resize(132, 41);
  f.write(id, "stty size\r");
  EXPECT_TRUE(f.wait_output(id, "41 132"));
  f.manager.kill(id);
}

TEST(PtySession, ExitEventsCarryTheRealExitStatus) {
  struct Case {
    const char* script;
    int code;
  };
  // A program ended by a signal is reported as 1, whatever the signal, and not in the shell's form
  // of 128 plus its number, which would be 137 for KILL.
  const std::vector<Case> cases = {
      {"exit 0", 0},
      {"exit 7", 7},
      {"kill -KILL $$", 1},
      {"kill -TERM $$", 1},
      // The terminal closes well before the program ends: the status still counts.
      {"exec 0<&- 1>&- 2>&-; sleep 0.5; exit 5", 5},
  };
  Fixture f;
  for (const auto& c : cases) {
    std::string id = f.sh(c.script);
    ASSERT_TRUE(f.wait_exit(id)) << c.script;
    EXPECT_EQ(f.exit_code(id), c.code) << c.script;
  }
}

TEST(PtySession, ExitedTerminalsStayReplayableWhileExitedAgentsAndCommandsAreReapedOnceHandedOver) {
  Fixture f;
  std::string terminal = f.sh("echo from-terminal; exit 3");
  std::string agent = f.sh("echo from-agent", pty::SessionKind::Agent);
  std::string command = f.sh("echo from-command; exit 4", pty::SessionKind::Command);
  std::string running = f.sh("sleep 600", pty::SessionKind::Agent);
  // All three must have exited before the first reap, or the count of four would hold merely
  // because they were still running.
  for (const auto& id : {terminal, agent, command}) ASSERT_TRUE(f.wait_exit(id));
  // Nobody has asked for them yet (their programs ended before the page listened):
  // their output and exit stay.
  f.manager.reap_exited();
  EXPECT_EQ(f.manager.session_count(), 4u);
  struct Case {
    std::string id;
    std::string output;
    int code;
  };
  for (const auto& c : std::vector<Case>{{agent, "from-agent", 0}, {command, "from-command", 4}}) {
    // Replaying hands over the output together with the exit code, and that is what allows the
    // next reap to remove the session.
    auto replay = f.manager.replay(c.id);
    ASSERT_TRUE(replay);
    std::string text;
    for (const auto& chunk : replay->chunks) text += chunk.data;
    EXPECT_NE(text.find(c.output), std::string::npos) << text;
    EXPECT_EQ(replay->exit_code, c.code);
  }
  // This session has been replayed too but has not exited, so it has no code and must survive the
  // next reap.
  EXPECT_EQ(f.manager.replay(running)->exit_code, std::nullopt);
  // Only the agent and the command have both exited and been replayed, so four sessions become
  // two.
  f.manager.reap_exited();
  EXPECT_EQ(f.manager.session_count(), 2u);
  EXPECT_TRUE(f.manager.get_session_info(terminal));
  EXPECT_TRUE(f.manager.get_session_info(running));
  EXPECT_FALSE(f.manager.get_session_info(agent));
  EXPECT_FALSE(f.manager.replay(agent));
  std::string replay;
  for (const auto& c : f.manager.snapshot(terminal)) replay += c.data;
  EXPECT_NE(replay.find("from-terminal"), std::string::npos);
  EXPECT_EQ(f.exit_code(terminal), 3);
  EXPECT_EQ(f.manager.replay(terminal)->exit_code, 3);
  EXPECT_TRUE(f.manager.snapshot(agent).empty());
  EXPECT_TRUE(f.manager.snapshot("unknown").empty());
  // Killing an unknown id must pass quietly: a stop can arrive after the session is already gone.
  f.manager.kill("unknown");
  f.manager.kill(running);
  // The exit is still announced although the kill has taken the session out of the manager.
  EXPECT_TRUE(f.wait_exit(running));
}

TEST(PtySession, TheChildLeadsItsOwnSessionOnTheTerminalWithNothingInherited) {
  Fixture f;
  // A descriptor and signal dispositions of ours that must not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
  // An ignored signal stays ignored across exec, while a handler would be reset, so ignoring is
  // the setting that could reach the child.
  struct sigaction ignore {}, old_int {}, old_usr {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGUSR1, &ignore, &old_usr);
  // The child is started while the open descriptor and the ignored signals are in force, and they
  // are undone straight afterwards. The listing reads the shell's own folder through $$, because
  // ls would otherwise show its own descriptors.
  std::string id = f.sh("printf 'fds: '; ls -1 /proc/$$/fd | tr '\\n' ' '; echo; "
                        // Read by the shell itself: it blocks every signal while it starts a command.
                        "while read -r k v; do case $k in SigIgn:|SigBlk:) printf '%s\\t%s\\n' $k $v;; esac; done </proc/$$/status; "
                        "echo stat: $(cut -d' ' -f1,5,6,8 /proc/$$/stat); echo tty: $(tty)");
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGUSR1, &old_usr, nullptr);
  ::close(leaked);
  ASSERT_TRUE(f.wait_exit(id));
  std::string out = f.output(id);
  EXPECT_NE(out.find("fds: 0 1 2 "), std::string::npos) << out;
  EXPECT_EQ(out.find("fds: 0 1 2 3"), std::string::npos) << out;
  // The mask has one bit per signal, with signal n at bit n - 1. Had the two ignored signals been
  // inherited, it would end in 202 where SIGUSR1 is 10: 2 for SIGINT and 200 for SIGUSR1.
  EXPECT_NE(out.find("SigIgn:\t0000000000000000"), std::string::npos) << out;
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  // pid, process group, session and foreground group of the terminal are one id.
  auto pid = std::to_string(*f.manager.sessions().at(id).pid);
  // The shell runs a script without job control, so its commands stay in its own group and the
  // terminal's foreground group is still the shell's when the file is read.
  EXPECT_NE(out.find("stat: " + pid + " " + pid + " " + pid + " " + pid), std::string::npos) << out;
  EXPECT_NE(out.find("tty: /dev/pts/"), std::string::npos) << out;
}

TEST(PtySession, TheSessionEnvironmentFollowsItsRules) {
  Fixture f;
  ScopedEnv no_color("NO_COLOR", "1");
  // An ordinary variable of ours, to show that the rules filter by name and do not start the child
  // with an empty environment.
  ScopedEnv inherited("VANTOREL_TEST_INHERITED", "kept");
  // The program's own settings (for its web engine) stay its own; one the user set is passed on.
  ScopedEnv user_set("VANTOREL_TEST_USER_SET", "mine");
  // The user's value was there first, so the child must get "mine" although our own process now
  // works with "ours".
  util::set_own_variable("VANTOREL_TEST_USER_SET", "ours");
  util::set_own_variable("VANTOREL_TEST_OWN", "ours");
  // Makes sure the variable really is in our environment; otherwise its absence from the child's
  // output would prove nothing.
  ASSERT_STREQ(std::getenv("VANTOREL_TEST_OWN"), "ours");
  std::string id = f.start("/usr/bin/env", {}, pty::SessionKind::Agent,
                           {{"TERM", "dumb"}, {"PATH", "/x"}, {"NO_COLOR", "1"}, {"API_KEY", "k1"}, {"CI", "1"}});
  ASSERT_TRUE(f.wait_exit(id));
  std::string out = f.output(id);
  // The terminal turns each newline into "\r\n", so the '\r' marks the end of the value and "CI=0"
  // cannot match a longer one. TERM and CI are replaced although the caller asked for other
  // values, while PATH and API_KEY pass through.
  for (const char* line : {"PATH=/x\r", "TERM=xterm-256color\r", "COLORTERM=truecolor\r", "CLICOLOR=1\r",
                           "FORCE_COLOR=1\r", "CI=0\r", "TERM_PROGRAM=Vantorel\r", "TERM_PROGRAM_VERSION=26.6.1\r",
                           "API_KEY=k1\r", "VANTOREL_TEST_INHERITED=kept\r", "SHELL=/bin/sh\r",
                           "VANTOREL_TEST_USER_SET=mine\r"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  EXPECT_EQ(out.find("VANTOREL_TEST_OWN"), std::string::npos);
  // The variable came in twice, from our environment and from the caller's settings, and both have
  // to be dropped.
  EXPECT_EQ(out.find("NO_COLOR"), std::string::npos);
  EXPECT_EQ(out.find("TERM=dumb"), std::string::npos);
}

TEST(PtySession, AWorkingDirectoryThatIsNoFolderStartsInTheHomeFolder) {
  Fixture f;
  // Declared after the fixture, so HOME is restored before the folder it names is removed.
  ScopedEnv home("HOME", f.dir.path().c_str());
  std::ofstream(f.dir / "file.txt") << "x";
  // The working directory given here exists but is a regular file, so a check for mere existence
  // would not be enough.
  std::string id = f.start("/bin/sh", {"-c", "pwd"}, pty::SessionKind::Terminal, {}, (f.dir / "file.txt").string());
  ASSERT_TRUE(f.wait_exit(id));
  EXPECT_EQ(f.output(id), f.dir.path().string() + "\r\n");
}

TEST(PtySession, ProgramsThatCannotStartFailWithTheirTextsAndLeaveNoSession) {
  Fixture f;
  std::ofstream(f.dir / "not-executable") << "#!/bin/sh\n";
  // The literal is split because "E" is a hex digit and would become part of the escape.
  std::ofstream(f.dir / "garbage") << "\x7f" "ELF this is no program";
  // With the execute bit set, the start gets past the permission check and fails on the file's
  // format, error 8. The other file lacks the bit and fails with error 13.
  fs::permissions(f.dir / "garbage", fs::perms::owner_all);
  const std::string ne = (f.dir / "not-executable").string(), gb = (f.dir / "garbage").string();
  struct Case {
    std::string program;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", "executable is required"},
      {"no-such-program-anywhere", "Unable to spawn no-such-program-anywhere because it was not found in PATH."},
      {(f.dir / "missing").string(),
       "Unable to spawn " + (f.dir / "missing").string() + " because it does not exist on the filesystem."},
      {ne, "Unable to spawn " + ne +
               " because it doesn't exist on the filesystem or is not executable (Permission denied (os error 13))"},
      {gb, "Unable to spawn " + gb +
               " because it doesn't exist on the filesystem or is not executable (Exec format error (os error 8))"},
  };
  // Only the beginning is compared, because the text for a name not found goes on with the
  // searched PATH, which differs between machines.
  for (const auto& c : cases) EXPECT_EQ(f.spawn_error(c.program).substr(0, c.expected.size()), c.expected);
  EXPECT_EQ(f.manager.session_count(), 0u);
  // Checked at once and without waiting: a child whose program could not be started has to be
  // collected before the error is reported. The count covers the whole test process, not just this
  // fixture.
  EXPECT_EQ(zombie_children(), 0);
}

TEST(PtySession, KillEndsTheWholeProcessGroupEvenWhenMembersIgnoreHangups) {
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::string input;
  };
  // An ignored signal is inherited, so the sleeping children survive HUP and TERM and need a
  // signal that cannot be ignored. The process in its own session is outside the shell's group;
  // its loop also ends by itself when a write to the terminal fails.
  const std::vector<Case> cases = {
      {"a background child in the shell's group", "/bin/sh",
       {"-c", "trap '' HUP TERM; sleep 600 & echo child=$!; wait"}, ""},
      {"a job in a group of its own under an interactive shell", "/bin/bash",
       {"--norc", "--noprofile", "-i"}, "(trap '' HUP TERM; exec sleep 600) & echo child=$!\r"},
      {"a process that left for a session of its own but keeps writing to the terminal", "/bin/sh",
       {"-c", "setsid sh -c 'while sleep 0.01; do echo spam || exit; done' & echo child=$!; wait"}, ""},
  };
  for (const auto& c : cases) {
    // A machine without this shell skips the case.
    if (!fs::exists(c.program)) continue;
    Fixture f;
    std::string id = f.start(c.program, c.args);
    if (!c.input.empty()) f.write(id, c.input);
    std::smatch m;
    // The '\r' makes sure that the whole number has arrived: a chunk ending after "child=12" of
    // "child=1234" must not match. The echo of the typed command does not match either, since it
    // shows "$!" and no digits.
    const std::regex printed("child=([0-9]+)\r");
    ASSERT_TRUE(f.app->wait_for([&](const auto& ev) {
      auto out = joined_output(ev, id);
      return std::regex_search(out, m, printed);
    })) << c.what;
    std::string out = f.output(id);
    // The match points into the text it was found in, and the text searched inside the wait is
    // gone by now. The search is repeated on a string that lives until the number is read.
    ASSERT_TRUE(std::regex_search(out, m, printed));
    pid_t child = std::stoi(m[1].str());
    f.manager.kill(id);
    EXPECT_TRUE(f.wait_exit(id)) << c.what;
    EXPECT_TRUE(eventually([&] { return gone_or_dead(child); })) << c.what;
    EXPECT_EQ(f.manager.session_count(), 0u);
  }
}

TEST(PtySession, SessionsStoppedAllAtOnceEachEndTheirWholeGroup) {
  // Stops that run together share their reads of the process table; each must
  // still find and end the children of its own session.
  constexpr int SESSIONS = 12;
  Fixture f;
  std::vector<std::string> ids;
  std::vector<pid_t> children;
  const std::regex printed("child=([0-9]+)\r");
  for (int i = 0; i < SESSIONS; ++i)
    ids.push_back(f.start("/bin/sh", {"-c", "trap '' HUP TERM; sleep 600 & echo child=$!; wait"}));
  // All children are known to be running before the first stop, so the stops can overlap with
  // every process in place.
  for (const auto& id : ids) {
    std::smatch m;
    ASSERT_TRUE(f.app->wait_for([&](const auto& ev) {
      auto out = joined_output(ev, id);
      return std::regex_search(out, m, printed);
    }));
    std::string out = f.output(id);
    ASSERT_TRUE(std::regex_search(out, m, printed));
    children.push_back(std::stoi(m[1].str()));
  }
  std::vector<std::thread> stops;
  // The sessions are taken out of the manager here, one after another on this thread, so the
  // threads share no call on it. The lambda is mutable because the session is moved out of its
  // capture.
  for (const auto& id : ids) stops.emplace_back([session = f.manager.take(id)]() mutable {
    pty::end_session(std::move(*session));
  });
  for (auto& t : stops) t.join();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The exit event still arrives for a session that was taken out of the manager and ended
    // directly.
    EXPECT_TRUE(f.wait_exit(ids[i]));
    EXPECT_TRUE(eventually([&] { return gone_or_dead(children[i]); })) << children[i];
  }
}

TEST(PtySession, ManySessionsStartedAndKilledLeaveNoZombieAndNoOpenDescriptor) {
  // The shared fixture is not used, because its manager would live until after the checks, and
  // here the manager's own end is part of what is tested.
  ScopedEnv quick_probe("SHELL", "/bin/sh");
  auto app = std::make_shared<RecordingAppHandle>();
  TempDir dir;
  const auto launch = pty::prepare_launch("/bin/sh");
  // Counted after the launch is prepared, so that whatever the lookup leaves open belongs to the
  // starting figure and not to the sessions.
  const int fds_before = open_fd_count();
  {
    pty::PtyManager manager;
    for (int i = 0; i < 50; ++i) {
      std::string id = manager.spawn(pty::SessionKind::Terminal, std::nullopt, launch, {}, dir.path().string(), {},
                                     80, 24, app);
      // Every second session is killed with input just written, the others with none, and all of
      // them right after the start, when the shell may not be at its prompt yet.
      if (i % 2) manager.get_writer(id)->lock()->write_all("echo x\r");
      manager.kill(id);
    }
    // Sessions still held when the manager goes away are ended as well.
    for (int i = 0; i < 3; ++i)
      manager.spawn(pty::SessionKind::Terminal, std::nullopt, launch, {"-c", "sleep 600"}, dir.path().string(), {},
                    80, 24, app);
  }
  EXPECT_TRUE(app->wait_for([](const auto& ev) {
    int exits = 0;
    for (const auto& e : ev) exits += e.name.rfind("pty:exit:", 0) == 0;
    // Fifty killed sessions and three ended by the manager make 53 exits.
    return exits == 53;
  }));
  EXPECT_TRUE(eventually([] { return zombie_children() == 0; }));
  // Descriptors may be released shortly after the exit events, so this waits. Fewer than before is
  // fine; more would be a leak.
  EXPECT_TRUE(eventually([&] { return open_fd_count() <= fds_before; })) << open_fd_count() << " vs " << fds_before;
}

TEST(PtySession, WritingToAProgramThatNeverReadsFailsInsteadOfHanging) {
  Fixture f;
  // In its normal line mode the terminal drops input that overflows an unfinished line, and the
  // writes would keep succeeding. With that mode off, the unread input fills the buffer and
  // writing stalls.
  std::string id = f.sh("stty -icanon; sleep 600");
  std::string error;
  try {
    std::string block(64 * 1024, 'a');
    // 64 blocks of 64 KiB are 4 MiB, far more than a terminal queues for a program that does not
    // read. The first block that fails ends the loop.
    for (int i = 0; i < 64; ++i) f.write(id, block);
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "the program in this session is not reading its input (nothing could be written for 5 seconds)");
  f.manager.kill(id);
}

TEST(PtySession, ProgramsStillRunningAreNamedAndIdleShellsAreNot) {
  Fixture f;
  // With -im the shell is interactive and has job control, so a command it runs gets a foreground
  // group of its own. That separates a busy shell from one at its prompt.
  std::string idle = f.start("/bin/sh", {"-im"});
  std::string busy = f.start("/bin/sh", {"-im"});
  // The session is started and inserted in two steps because its name has to be set before it is
  // moved into the manager.
  auto named = [&](pty::SessionKind kind, const std::string& name, const std::string& script) {
    auto session = pty::start_session(kind, std::string("p1"), pty::prepare_launch("/bin/sh"), {"-c", script},
                                      f.dir.path().string(), {}, 80, 24, f.app);
    session.name = name;
    return f.manager.insert(std::move(session));
  };
  named(pty::SessionKind::Agent, "Claude", "sleep 600");
  std::string done = named(pty::SessionKind::Command, "build", "exit 0");
  named(pty::SessionKind::Command, "serve", "sleep 600");
  ASSERT_TRUE(f.wait_exit(done));
  // Shells at their prompt, an exited command: nothing to ask about.
  EXPECT_TRUE(eventually([&] { return f.manager.running_programs().size() == 2; }));
  f.write(busy, "sleep 100\n");
  // The list is compared in order: the busy terminal comes last although it was started before the
  // agent and the command. A terminal is named by the command it runs, the others by their given
  // names.
  std::vector<std::string> expected{"Agent “Claude”", "Saved command “serve”", "Terminal: sleep 100"};
  EXPECT_TRUE(eventually([&] { return f.manager.running_programs() == expected; }));
  // Back at the prompt, the terminal is idle again.
  f.write(busy, "\x03");
  EXPECT_TRUE(eventually([&] { return f.manager.running_programs().size() == 2; }));
  // The idle terminal is still held, so it was left out of the list for being idle and not for
  // having ended.
  EXPECT_TRUE(f.manager.get_session_info(idle));
}
