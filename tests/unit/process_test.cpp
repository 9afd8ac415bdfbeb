// Starting programs: the descriptors, environment, group and folder a child gets,
// detached starts from an open file and their failures. Helper programs run under
// a time limit: captured streams, no standard input, own process group, the whole
// group killed at the limit, failures to start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/test_app.h"
#include "util/environment.h"
#include "util/process.h"
#include "util/spawn.h"

using namespace std::chrono_literals;
using util::run_program;

namespace {

util::ProcessOutcome sh(const std::string& script, std::chrono::milliseconds limit = 20s) {
  return run_program({"sh", "-c", script}, limit);
}

// True once the process is gone or only a zombie is left of it.
bool is_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Runs `script` under sh with `options` (argv and standard output set here) to its
// end; answers its standard output.
std::string output_of(util::StartOptions options, const std::string& script) {
  options.argv = {"sh", "-c", script};
  options.out = util::Stream::pipe();
  util::StartedProgram child = util::start_program(options);
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{child.out.get(), POLLIN, 0};
    ::poll(&p, 1, 20000);
    ssize_t n = ::read(child.out.get(), buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
  }
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  return out;
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(StartProgram, TheChildGetsOnlyWhatItIsGiven) {
  testing_support::TempDir tmp;
  util::UniqueFd kept(::open(tmp.path().c_str(), O_RDONLY | O_CLOEXEC)), dropped(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // Not close-on-exec: still not the child's unless placed.
  util::UniqueFd stray(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(kept && dropped && stray);

  util::StartOptions placed;
  placed.placed = {{kept.get(), 5, true}, {dropped.get(), 6, false}};
  // No pipe in the listing's command line: the shell would hold its ends meanwhile.
  EXPECT_EQ(output_of(placed, "ls /proc/$$/fd; readlink /proc/$$/fd/0 /proc/$$/fd/2 /proc/$$/fd/5"),
            "0\n1\n2\n5\n/dev/null\n/dev/null\n" + tmp.path().string() + "\n");

  testing_support::ScopedEnv gone("VANTOREL_TEST_GONE", "x"), replaced("VANTOREL_TEST_SET", "old");
  util::StartOptions env;
  env.env.unset = {"VANTOREL_TEST_GONE"};
  env.env.set = {{"VANTOREL_TEST_SET", "new"}, {"VANTOREL_TEST_ADDED", "added"}};
  env.cwd = tmp.path().string();
  EXPECT_EQ(output_of(env, "echo ${VANTOREL_TEST_GONE-unset} $VANTOREL_TEST_SET $VANTOREL_TEST_ADDED; pwd"),
            "unset new added\n" + tmp.path().string() + "\n");
  util::StartOptions base;
  base.env.base = std::vector<std::string>{"ONLY=this"};
  EXPECT_EQ(output_of(base, "echo ${VANTOREL_TEST_SET-unset} $ONLY"), "unset this\n");

  // Fields 5 and 6 of the stat line: the process group and the session.
  const std::string ids = "set -- $(cat /proc/$$/stat); echo $$ $5 $6";
  const std::string ours = std::to_string(::getsid(0));
  for (auto grouping : {util::Grouping::Session, util::Grouping::Group}) {
    util::StartOptions o;
    o.grouping = grouping;
    std::string out = output_of(o, ids);
    std::string pid = out.substr(0, out.find(' '));
    EXPECT_EQ(out, pid + " " + pid + " " + (grouping == util::Grouping::Session ? pid : ours) + "\n");
  }
}

TEST(StartProgram, ADetachedStartRunsTheOpenFileAsNobodysChildOrReportsWhyNot) {
  testing_support::TempDir tmp;
  const auto marker = tmp / "ran";
  std::ofstream(tmp / "script") << "#!/bin/sh\necho $PPID > '" << marker.string() << "'\n";
  std::ofstream(tmp / "garbage") << "\x7f" "ELF this is no program";
  for (const char* name : {"script", "garbage"}) ::chmod((tmp / name).c_str(), 0700);

  auto start = [&](const char* name) {
    util::UniqueFd file(::open((tmp / name).c_str(), O_RDONLY | O_CLOEXEC));
    util::StartOptions o;
    o.argv = {(tmp / name).string()};
    o.placed = {{file.get(), 3, true}};
    o.exec_fd = 3;
    o.detached = true;
    return util::start_program(o);
  };
  EXPECT_EQ(start("script").pid, -1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_text(marker).find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(read_text(marker).find('\n'), std::string::npos) << "the detached script never ran";
  EXPECT_NE(std::stoi(read_text(marker)), ::getpid());

  try {
    start("garbage");
    ADD_FAILURE() << "a file that is no program started";
  } catch (const util::ProcessStartError& e) {
    EXPECT_EQ(e.code(), ENOEXEC);
    EXPECT_EQ(e.step(), util::StartStep::Exec);
    EXPECT_STREQ(e.what(), "Exec format error (os error 8)");
  }
}

TEST(RunProgram, CapturesBothStreamsAndTheExitCode) {
  struct Case {
    std::string script;
    std::string out, err;
    int exit_code, signal;
    bool success;
  };
  std::vector<Case> cases = {
      {"printf out; printf err >&2", "out", "err", 0, 0, true},
      {"printf 'a|b\\n'; exit 3", "a|b\n", "", 3, 0, false},
      {"kill -TERM $$", "", "", -1, SIGTERM, false},
      // Standard input is /dev/null: reading it ends at once.
      {"cat; readlink /proc/$$/fd/0", "/dev/null\n", "", 0, 0, true},
      // The program leads a process group of its own.
      {"set -- $(cat /proc/$$/stat); [ \"$5\" = $$ ] && echo own-group", "own-group\n", "", 0, 0, true},
  };
  for (const auto& c : cases) {
    auto r = sh(c.script);
    EXPECT_FALSE(r.timed_out) << c.script;
    EXPECT_EQ(r.out, c.out) << c.script;
    EXPECT_EQ(r.err, c.err) << c.script;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.script;
    EXPECT_EQ(r.signal, c.signal) << c.script;
    EXPECT_EQ(r.success(), c.success) << c.script;
  }
}

TEST(RunProgram, LargeOutputOnBothStreamsDoesNotDeadlock) {
  auto r = sh("head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero");
  EXPECT_TRUE(r.success());
  EXPECT_EQ(r.out.size(), 600000u);
  EXPECT_EQ(r.err.size(), 300000u);
}

TEST(RunProgram, OutputBeyondTheCaptureLimitIsDrainedAndDropped) {
  auto r = run_program({"sh", "-c", "head -c 100000 /dev/zero; echo done >&2"}, 20s, 1000);
  EXPECT_TRUE(r.success());
  EXPECT_EQ(r.out.size(), 1000u);
  EXPECT_EQ(r.err, "done\n");
}

TEST(RunProgram, TheTimeLimitKillsTheWholeGroup) {
  // A grandchild holding the output pipe, and a child that closed its streams but runs on.
  for (std::string script : {"sleep 30 & echo $!; wait", "echo $$; exec >&- 2>&-; sleep 30"}) {
    auto r = sh(script, 300ms);
    EXPECT_TRUE(r.timed_out) << script;
    EXPECT_FALSE(r.success()) << script;
    ASSERT_FALSE(r.out.empty()) << script;
    pid_t left = std::stoi(r.out);
    bool ended = false;
    for (int i = 0; i < 1000 && !(ended = is_ended(left)); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended) << script << ": process " << left << " survived";
  }
}

TEST(RunProgram, FailuresToStartAreReported) {
  try {
    run_program({"/nonexistent/helper-program"}, 1s);
    ADD_FAILURE() << "a missing program started";
  } catch (const util::ProcessStartError& e) {
    EXPECT_EQ(e.code(), ENOENT);
    EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
  }
  EXPECT_THROW(run_program({"no-such-helper-program-on-path"}, 1s), util::ProcessStartError);
  EXPECT_THROW(run_program({}, 1s), std::invalid_argument);
  EXPECT_THROW(run_program({"echo", std::string("a\0b", 3)}, 1s), std::invalid_argument);
}

// As a shell searches PATH: a folder whose file of that name may not be run, or
// that holds none, passes the search on to the next; only when no folder has one
// that runs is the start refused, as denied when one was there.
TEST(RunProgram, APathEntryThatMayNotBeRunDoesNotEndTheSearch) {
  testing_support::TempDir dir;
  const auto put = [](const std::filesystem::path& file, const char* text, std::filesystem::perms perms) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
    std::filesystem::permissions(file, perms);
  };
  using std::filesystem::perms;
  put(dir / "plain/vantorel-probe", "#!/bin/sh\necho plain\n", perms::owner_read | perms::owner_write);
  put(dir / "runs/vantorel-probe", "#!/bin/sh\necho runs\n", perms::owner_all);
  std::filesystem::create_directories(dir / "empty");
  {
    testing_support::ScopedEnv path("PATH", (dir / "empty").string() + ":" + (dir / "plain").string() + ":" +
                                                (dir / "runs").string() + ":/usr/bin:/bin");
    auto outcome = run_program({"vantorel-probe"}, 20s);
    EXPECT_TRUE(outcome.success()) << outcome.err;
    EXPECT_EQ(outcome.out, "runs\n");
  }
  testing_support::ScopedEnv path("PATH", (dir / "empty").string() + ":" + (dir / "plain").string());
  try {
    run_program({"vantorel-probe"}, 20s);
    ADD_FAILURE() << "a program that may not be run started";
  } catch (const util::ProcessStartError& e) {
    EXPECT_EQ(e.code(), EACCES);
  }
}

TEST(RunProgram, HelpersGetOurEnvironmentWithoutTheProgramsOwnSettings) {
  util::set_own_variable("VANTOREL_TEST_HELPER_OWN", "ours");
  ASSERT_EQ(setenv("VANTOREL_TEST_HELPER_INHERITED", "kept", 1), 0);
  auto r = sh("echo \"${VANTOREL_TEST_HELPER_OWN-unset} ${VANTOREL_TEST_HELPER_INHERITED-unset}\"");
  unsetenv("VANTOREL_TEST_HELPER_INHERITED");
  EXPECT_EQ(r.out, "unset kept\n");
}
