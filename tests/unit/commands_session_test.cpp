// Starting agents and saved commands in real terminal sessions: what the program
// receives (arguments, working directory, environment) read from the session's
// output, the session's kind and project, reaping after exit, and the shell list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "pty/manager.h"
#include "support/test_app.h"

using base::Json;
using testing_support::joined_output;
using testing_support::RecordedEvent;
using testing_support::TestCore;
namespace fs = std::filesystem;

namespace {

// Points HOME at an empty folder for one test, so that login shells (the
// sessions' and the search-path probes') read no start-up files of this machine.
struct EmptyHome {
  // Must stay above variable, whose initialiser reads the folder's path. Members are destroyed in
  // reverse order, so HOME is also released before the folder goes.
  testing_support::TempDir home;
  testing_support::ScopedEnv variable{"HOME", home.path().c_str()};
};

// The order of the members matters: home comes before core, so HOME already points at the empty
// folder when the core is built, and it stays so until the core is gone.
struct SessionFixture {
  EmptyHome home;
  TestCore core;
  fs::path app;
  std::string project;

  SessionFixture() {
    app = core.dir / "app";
    fs::create_directories(app / "src");
    project = core.add_project("app", app);
  }
  std::string output(const std::string& id) const { return joined_output(core.app->events(), id); }
  bool wait_exit(const std::string& id) const { return core.app->wait_for_exit(id); }
  // Creates an agent from the defaults with extra laid over them, runs it to its end and returns
  // all it printed. The wait uses EXPECT because ASSERT cannot be used in a function that returns
  // a value; after a timeout the output so far is still returned.
  std::string agent_output(Json extra) {
    Json args = {{"projectId", project}, {"name", "a"}, {"executable", "/bin/sh"}, {"envVars", Json::object()}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    std::string agent = core.ok("create_agent", args)["id"];
    std::string session = core.ok("spawn_agent", {{"agentId", agent}});
    EXPECT_TRUE(wait_exit(session));
    return output(session);
  }
};

// Prints each argument between brackets, then the working directory and $V.
const char* REPORT = "for a in \"$@\"; do printf '[%s]' \"$a\"; done; printf ' cwd=%s v=%s.' \"$PWD\" \"$V\"";

}  // namespace

TEST(SpawnAgent, ProgramReceivesItsArgumentsCwdAndVariablesDirectlyOrThroughEachShell) {
  SessionFixture f;
  // Each word goes wrong in its own way if quoting fails: it would be split at the space, swallow
  // the closing quote, start a second command, leave a quote open, or be replaced by the home
  // folder.
  std::vector<std::string> hostile = {"two words", "x\\", "; echo INJECTED ;", "it's", "$HOME"};
  std::string expected = "[two words][x\\][; echo INJECTED ;][it's][$HOME] cwd=" + f.app.string() + "/src v=secret.";
  // A null shell starts the program directly; the others wrap it in a shell. One expected string
  // serves all five, so going through a shell must not change what the program receives.
  for (Json shell : {Json(nullptr), Json("sh"), Json("bash"), Json("zsh"), Json("fish")}) {
    // With sh -c, the word after the script becomes $0. "report" fills that place, so "$@" starts
    // at "two words"; without it the first hostile word would be missing from the output.
    Json args = {"-c", REPORT, "report"};
    for (const auto& w : hostile) args.push_back(w);
    // The variable N is a number, not a string, and must not keep the agent from starting.
    std::string out = f.agent_output(
        {{"args", args}, {"shell", shell}, {"workingDir", "src"}, {"envVars", {{"V", "secret"}, {"N", 1}}}});
    EXPECT_NE(out.find(expected), std::string::npos) << shell.dump() << " printed: " << out;
    // The terminal ends a line with "\r\n", so an echo that really ran would print "INJECTED\r".
    // The argument printed as text has " ;]" after the word and does not match.
    EXPECT_EQ(out.find("INJECTED\r"), std::string::npos) << shell.dump();
  }
}

TEST(SpawnAgent, SessionIsOfKindAgentInTheProjectAndIsReapedAfterItExits) {
  SessionFixture f;
  std::string agent = f.core.ok("create_agent", {{"projectId", f.project}, {"name", "a"}, {"executable", "true"},
                                                 {"args", Json::array()}, {"envVars", Json::object()}})["id"];
  std::string session = f.core.ok("spawn_agent", {{"agentId", agent}});
  EXPECT_EQ(session.size(), 36u);
  {
    // The block gives up the manager's lock before the wait and the next spawn, so neither runs
    // while this test holds it.
    auto manager = f.core.state->pty_manager->lock();
    const auto& s = manager->sessions().at(session);
    EXPECT_EQ(s.kind, pty::SessionKind::Agent);
    EXPECT_EQ(s.project_id, f.project);
    EXPECT_EQ(s.cwd, f.app.string());
  }
  ASSERT_TRUE(f.wait_exit(session));
  // Until its end has been asked for, the exited session stays for the page.
  std::string second = f.core.ok("spawn_agent", {{"agentId", agent}});
  EXPECT_EQ(f.core.state->pty_manager->lock()->sessions().count(session), 1u);
  // This call is what asks for the session's end, and so allows the next start to remove it. The
  // chunks are empty because the program "true" prints nothing.
  EXPECT_EQ(f.core.ok("pty_replay", {{"sessionId", session}}), Json::parse(R"({"chunks": [], "exitCode": 0})"));
  // Starting anything then reaps it.
  std::string third = f.core.ok("spawn_agent", {{"agentId", agent}});
  auto manager = f.core.state->pty_manager->lock();
  EXPECT_EQ(manager->sessions().count(session), 0u);
  // The second session may have exited as well, but nobody has asked for its end, so it stays.
  EXPECT_EQ(manager->sessions().count(second), 1u);
  EXPECT_EQ(manager->sessions().count(third), 1u);
}

TEST(SpawnAgent, MissingProgramFailsWithTheLookupTextAndStartsNothing) {
  SessionFixture f;
  std::string agent =
      f.core.ok("create_agent", {{"projectId", f.project}, {"name", "a"}, {"executable", "no-such-agent-program"},
                                 {"args", Json::array()}, {"envVars", Json::object()}})["id"];
  std::string error = f.core.err("spawn_agent", {{"agentId", agent}});
  // rfind with position 0 tests for a prefix, so whatever follows this sentence in the message is
  // left open.
  EXPECT_EQ(error.rfind("Unable to spawn no-such-agent-program because it was not found in PATH.", 0), 0u) << error;
  EXPECT_EQ(f.core.state->pty_manager->lock()->session_count(), 0u);
}

TEST(RunCommand, FilledLineRunsThroughTheShellInTheChosenFolder) {
  SessionFixture f;
  struct Case {
    Json shell;
    Json working_dir;
    std::string expected;
  };
  // The "--" at the end of each expected text comes from the em dash in the command's format
  // string, which shows that the line was filled before it reached the shell. A null shell takes
  // the automatic choice.
  std::vector<Case> cases = {
      {"bash", nullptr, "[world] in " + f.app.string() + "--"},
      {"sh", "src", "[world] in " + f.app.string() + "/src--"},
      {"fish", nullptr, "[world] in " + f.app.string() + "--"},
      {nullptr, nullptr, "[world] in " + f.app.string() + "--"},
  };
  for (const auto& c : cases) {
    std::string id = f.core.ok("create_command", {{"projectId", f.project}, {"name", "n"}, {"shell", c.shell},
                                                  {"workingDir", c.working_dir},
                                                  {"command", "printf '[%s] in %s\u2014' {{who}} \"$PWD\""}})["id"];
    // The cwd "/" is a decoy: the command belongs to a project, so the project's folder or its
    // "src" must win, and the printed $PWD shows which was used.
    std::string session = f.core.ok("run_command", {{"commandId", id}, {"vars", {{"who", "world"}}}, {"cwd", "/"}});
    ASSERT_TRUE(f.wait_exit(session));
    EXPECT_NE(f.output(session).find(c.expected), std::string::npos) << c.shell.dump() << ": " << f.output(session);
    auto manager = f.core.state->pty_manager->lock();
    // An exited session may already have been removed, and at() throws for a missing id, so kind
    // and project are checked only while the entry is there.
    if (manager->sessions().count(session)) {
      EXPECT_EQ(manager->sessions().at(session).kind, pty::SessionKind::Command);
      EXPECT_EQ(manager->sessions().at(session).project_id, f.project);
    }
  }
}

TEST(RunCommand, GlobalCommandRunsInTheCallersCwdWithoutProject) {
  SessionFixture f;
  // The sleep keeps the session alive after pwd has printed, so the manager still holds it for the
  // check below and stop_command has something to stop. It is also why the test waits for output
  // and not for the exit.
  std::string id = f.core.ok("create_command", {{"projectId", f.project}, {"name", "n"}, {"isGlobal", true},
                                                {"shell", "sh"}, {"command", "pwd; sleep 30"}})["id"];
  std::string cwd = (f.app / "src").string();
  std::string session = f.core.ok("run_command", {{"commandId", id}, {"vars", Json::object()}, {"cwd", cwd}});
  ASSERT_TRUE(f.core.app->wait_for([&](const std::vector<RecordedEvent>& events) {
    return joined_output(events, session).find(cwd) != std::string::npos;
  }));
  {
    auto manager = f.core.state->pty_manager->lock();
    EXPECT_FALSE(manager->sessions().at(session).project_id.has_value());
  }
  EXPECT_EQ(f.core.ok("stop_command", {{"sessionId", session}}), nullptr);
  // The same command without a cwd has nothing left to fall back on, since it has neither a
  // working directory nor a project.
  EXPECT_EQ(f.core.err("run_command", {{"commandId", id}, {"vars", Json::object()}}),
            "command has no working directory and is not linked to a project");
  // Variables must be strings: the number 1 is refused here, although the envVars of an agent
  // accept one.
  EXPECT_EQ(f.core.err("run_command", {{"commandId", id}, {"vars", {{"x", 1}}}, {"cwd", cwd}}),
            "invalid args `vars` for command `run_command`: invalid type: integer `1`, expected a string");
}

TEST(ListShells, AutomaticChoiceFirstThenTheShellsFoundInFixedOrder) {
  EmptyHome home;
  TestCore core;
  Json shells = core.ok("list_shells");
  ASSERT_GE(shells.size(), 1u);
  // Comparing the dumped text pins the order of the keys and shows that path is present as null,
  // not left out.
  EXPECT_EQ(shells[0].dump(), R"j({"id":"auto","label":"Auto (system default)","path":null})j");
  std::vector<std::string> ids;
  for (std::size_t i = 1; i < shells.size(); ++i) {
    ids.push_back(shells[i]["id"]);
    EXPECT_EQ(::access(shells[i]["path"].get<std::string>().c_str(), X_OK), 0) << shells[i].dump();
  }
  // bash, dash (as sh), zsh and fish are installed for the tests; nu is not.
  EXPECT_EQ(ids, (std::vector<std::string>{"zsh", "bash", "fish", "sh"}));
  // Index 3 here is index 2 in ids, because the automatic entry takes the first place in shells.
  EXPECT_EQ(shells[3]["label"], "fish");
}
