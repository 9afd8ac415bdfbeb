// Helper programs run under a time limit: captured streams, no standard input, own
// process group, the whole group killed at the limit, failures to start.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "util/environment.h"
#include "util/process.h"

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

}  // namespace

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

TEST(RunProgram, HelpersGetOurEnvironmentWithoutTheProgramsOwnSettings) {
  util::set_own_variable("VANTOREL_TEST_HELPER_OWN", "ours");
  ASSERT_EQ(setenv("VANTOREL_TEST_HELPER_INHERITED", "kept", 1), 0);
  auto r = sh("echo \"${VANTOREL_TEST_HELPER_OWN-unset} ${VANTOREL_TEST_HELPER_INHERITED-unset}\"");
  unsetenv("VANTOREL_TEST_HELPER_INHERITED");
  EXPECT_EQ(r.out, "unset kept\n");
}
