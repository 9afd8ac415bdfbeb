// What starting an agent decides before a session is spawned: the working
// directory (relative ones inside the project folder) confined by whole path
// components, the extra environment, the program with or without a shell, and
// texts with NUL characters refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "commands/agents.h"
#include "support/test_app.h"

using base::Json;
using testing_support::system_lookup;
using testing_support::TestCore;
namespace fs = std::filesystem;

namespace {

// Works out what starting an agent would run, without spawning anything. An agent is stored
// through the create command, then `prepare_agent_start` reads it from the same pool and either
// returns the directory, environment, program and arguments or throws. The fixture's project is
// work/app. Beside it lies work/app-old, whose path begins with the same text, so a confinement
// check by plain text prefix would wrongly let it in.
struct StartFixture {
  TestCore core;
  fs::path app;
  std::string project;

  StartFixture() {
    app = core.dir / "work/app";
    fs::create_directories(app / "src");
    fs::create_directories(core.dir / "work/app-old");
    project = core.add_project("app", app);
  }
  std::string agent(Json extra = Json::object()) {
    Json args = {{"projectId", project}, {"name", "a"}, {"executable", "claude"}, {"args", {"--x"}},
                 {"envVars", Json::object()}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return core.ok("create_agent", args)["id"];
  }
  commands::SessionStart start(const std::string& id) {
    return commands::prepare_agent_start(*core.state->pool, id, system_lookup);
  }
  std::string start_error(const std::string& id) {
    try {
      start(id);
    } catch (const std::exception& e) {
      return e.what();
    }
    // No expected error reads like this, so a start that should have failed shows up in the
    // comparison.
    return "(started)";
  }
};

}  // namespace

TEST(AgentStart, WorkingDirectoryIsConfinedToTheProjectFolderByWholeComponents) {
  StartFixture f;
  // The link lies outside the project folder but leads into it. It is accepted, so what counts is
  // where a directory really is, not how its path is spelled.
  fs::create_directory_symlink(f.app / "src", f.core.dir / "link-to-src");
  std::string app = f.app.string();
  std::string outside = f.core.dir.path().string();
  struct Case {
    Json working_dir;
    std::string cwd_or_error;
  };
  // An accepted directory comes back as spelled: `/src/../src` is not shortened and "." becomes
  // the project path plus "/.". Null means the project folder itself, but an empty text does not
  // and is reported as unavailable. "../app-old" is joined to the project folder first and refused
  // because it leads out again.
  std::vector<Case> cases = {
      {nullptr, app},
      {app + "/src", app + "/src"},
      {app + "/src/../src", app + "/src/../src"},
      {(f.core.dir / "link-to-src").string(), (f.core.dir / "link-to-src").string()},
      {"src", app + "/src"},
      {".", app + "/."},
      {outside + "/work/app-old",
       "agent working directory (" + outside + "/work/app-old) is outside the project folder (" + app + ")"},
      {"../app-old", "agent working directory (" + app + "/../app-old) is outside the project folder (" + app + ")"},
      {outside + "/work", "agent working directory (" + outside + "/work) is outside the project folder (" + app + ")"},
      {"", "agent working directory unavailable (): No such file or directory (os error 2)"},
      {app + "/missing", "agent working directory unavailable (" + app + "/missing): No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    std::string id = f.agent({{"workingDir", c.working_dir}});
    std::string got;
    try {
      got = f.start(id).cwd;
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.cwd_or_error) << c.working_dir.dump();
  }
}

TEST(AgentStart, MissingOrVanishedProjectFolderIsReported) {
  StartFixture f;
  std::string id = f.agent();
  // Removed after the agent is stored, so the loss can be noticed no earlier than at the start.
  fs::remove_all(f.app);
  EXPECT_EQ(f.start_error(id),
            "project folder unavailable (" + f.app.string() + "): No such file or directory (os error 2)");
  EXPECT_EQ(f.start_error("no-such-agent"), "no rows returned by a query that expected to return at least one row");
}

TEST(AgentStart, OnlyStringVariablesArePassedInAscendingNameOrder) {
  StartFixture f;
  Json env = Json::object();
  env["B"] = "2";
  env["A"] = "1";
  // The number, the null and the object are left out without an error; they are not turned into
  // text.
  env["C"] = 3;
  env["D"] = nullptr;
  env["E"] = {{"x", "y"}};
  auto start = f.start(f.agent({{"envVars", env}}));
  EXPECT_EQ(start.env, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(start.project_id, f.project);
}

TEST(AgentStart, ProgramRunsDirectlyWithoutShellAndThroughTheNamedShellOtherwise) {
  StartFixture f;
  struct Case {
    Json shell;
    std::string program;
    std::vector<std::string> args;
  };
  // Without a shell the arguments stay separate and "claude" is not resolved to a path. With one,
  // program and arguments become a single command text, in which 'two words' is quoted to remain
  // one argument. Fish is given -c where zsh and bash get -lc. These three shells must be
  // installed in /usr/bin or /bin, since the lookup results are dereferenced here.
  std::vector<Case> cases = {
      {nullptr, "claude", {"--x", "two words"}},
      {"zsh", *system_lookup("zsh"), {"-lc", "claude --x 'two words'"}},
      {"bash", *system_lookup("bash"), {"-lc", "claude --x 'two words'"}},
      {"fish", *system_lookup("fish"), {"-c", "claude --x 'two words'"}},
  };
  for (const auto& c : cases) {
    auto start = f.start(f.agent({{"shell", c.shell}, {"args", {"--x", "two words"}}}));
    EXPECT_EQ(start.program, c.program) << c.shell.dump();
    EXPECT_EQ(start.args, c.args) << c.shell.dump();
  }
  // A stored "auto" (written by an older version) also starts the program directly.
  std::string legacy = f.agent();
  // Written past the commands, because creating or updating an agent would turn "auto" into null.
  f.core.state->pool->execute("UPDATE agents SET shell = 'auto' WHERE id = ?", {legacy});
  EXPECT_EQ(f.start(legacy).program, "claude");
  // Creation stores "Zsh" as given; the name is checked at the start, and there case matters.
  EXPECT_EQ(f.start_error(f.agent({{"shell", "Zsh"}})),
            "shell 'Zsh' is not a known identifier \u2014 edit the command to choose another");
}

TEST(AgentStart, NulCharactersAndBadVariableNamesAreRefused) {
  StartFixture f;
  // The length is needed: built from the literal alone, the string would end after "a".
  const std::string nul("a\0b", 3);
  struct Case {
    Json extra;
    std::string error;
  };
  // Creation accepts every one of these texts, so the start is what has to refuse them. A NUL
  // would cut a text short once it is passed on as a C string, and an "=" in a name would move the
  // border between name and value.
  std::vector<Case> cases = {
      {{{"executable", nul}}, "agent executable contains a NUL character"},
      {{{"args", {"ok", nul}}}, "agent argument contains a NUL character"},
      {{{"workingDir", nul}}, "agent working directory contains a NUL character"},
      {{{"envVars", {{nul, "v"}}}}, "environment variable name contains a NUL character"},
      {{{"envVars", {{"KEY", nul}}}}, "value of environment variable KEY contains a NUL character"},
      {{{"envVars", {{"", "v"}}}}, "environment variable name is empty"},
      {{{"envVars", {{"A=B", "v"}}}}, "environment variable name contains '=': A=B"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.start_error(f.agent(c.extra)), c.error) << c.extra.dump();
}
