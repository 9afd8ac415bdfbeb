// What running a saved command decides before a session is spawned: variables
// filled in one pass whatever their order, dashes, the working directory chosen
// and confined to registered project folders, and the shell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "commands/saved_commands.h"
#include "support/test_app.h"

using base::Json;
using testing_support::ScopedEnv;
using testing_support::system_lookup;
using testing_support::TestCore;
namespace fs = std::filesystem;
using Vars = std::vector<std::pair<std::string, std::string>>;

// Text that came from a variable is never searched for placeholders again. With a = "{{b}}" and b
// = "x", "{{a}} {{b}}" gives "{{b}} x" in both orders of the variables; filling one variable after
// the other would give "x x" in one of them.
TEST(FillCommandLine, PlaceholdersAreFilledInOnePassWhateverTheOrderOfVars) {
  struct Case {
    std::string text;
    Vars vars;
    std::string expected;
  };
  // Names match exactly, so "{{ name }}" and "{{Name}}" stay as they are, and so does a
  // placeholder without a variable. Where two names fit at one place the longer wins: "{{a}}b}}"
  // gives "2" from the variable "a}}b", not "1b}}" from "a". An em dash becomes "--" and an en
  // dash "-", inside values too, while other non-ASCII text such as "é" is kept.
  std::vector<Case> cases = {
      {"echo {{name}}", {{"name", "world"}}, "echo world"},
      {"echo {{name}}", {}, "echo {{name}}"},
      {"echo {{ name }} {{Name}}", {{"name", "x"}}, "echo {{ name }} {{Name}}"},
      {"{{a}}{{a}} {{b}}", {{"a", "1"}, {"b", "2"}, {"unused", "3"}}, "11 2"},
      {"{{{a}}}", {{"a", "v"}}, "{v}"},
      {"{{a}} {{b}}", {{"a", "{{b}}"}, {"b", "x"}}, "{{b}} x"},
      {"{{a}} {{b}}", {{"b", "x"}, {"a", "{{b}}"}}, "{{b}} x"},
      {"{{a}}", {{"a", "{{a}}"}}, "{{a}}"},
      {"{{a}}b}}", {{"a", "1"}, {"a}}b", "2"}}, "2"},
      {"{{a}}b}}", {{"a}}b", "2"}, {"a", "1"}}, "2"},
      {"{{}}", {{"", "empty"}}, "empty"},
      {"git log \u2014oneline \u2013n 3", {}, "git log --oneline -n 3"},
      {"echo {{v}}", {{"v", "a\u2014b\u2013c"}}, "echo a--b-c"},
      {"caf\u00e9 {{v}}", {{"v", "$(id)"}}, "caf\u00e9 $(id)"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::fill_command_line(c.text, c.vars), c.expected) << c.text;
}

namespace {

// Holds two registered projects, app and lib, and asks only for the prepared start, so the tests
// check the program, arguments and directory without a session being spawned.
struct RunFixture {
  TestCore core;
  fs::path app, lib;
  std::string app_id, lib_id;

  RunFixture() {
    app = core.dir / "app";
    lib = core.dir / "lib";
    fs::create_directories(app / "src");
    fs::create_directories(lib);
    // This folder exists but belongs to no project, and its name begins with "app". It catches a
    // check that compares paths as plain text, where "app-old" would pass as lying inside "app".
    fs::create_directories(core.dir / "app-old");
    app_id = project("app", app);
    lib_id = project("lib", lib);
  }
  std::string project(const std::string& name, const fs::path& path) {
    return core.add_project(name, path);
  }
  // The default text holds {{who}}, so a test that passes that variable can see the filling in the
  // arguments. Keys in extra replace the defaults, projectId included.
  std::string command(Json extra = Json::object()) {
    Json args = {{"projectId", app_id}, {"name", "n"}, {"command", "echo {{who}}"}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return core.ok("create_command", args)["id"];
  }
  commands::SessionStart run(const std::string& id, std::optional<std::string> cwd = std::nullopt, Vars vars = {}) {
    return commands::prepare_command_run(*core.state->pool, id, vars, cwd, system_lookup);
  }
  // Folds both outcomes into one string, the chosen directory or the text of the refusal, so that
  // one table column can expect either.
  std::string run_result(const std::string& id, std::optional<std::string> cwd = std::nullopt) {
    try {
      return run(id, cwd).cwd;
    } catch (const std::exception& e) {
      return e.what();
    }
  }
};

}  // namespace

TEST(CommandRun, WorkingDirectoryIsTheCommandsOwnThenItsProjectsThenTheCallersCwd) {
  RunFixture f;
  std::string app = f.app.string(), lib = f.lib.string(), root = f.core.dir.path().string();
  struct Case {
    Json extra;
    std::optional<std::string> cwd;
    std::string expected;
  };
  // A project's command is held to its own project: lib is registered, yet it is refused as
  // workingDir for a command of app, while a global command may run there. Relative paths are
  // joined to the project folder, so a global command with "." is refused and does not fall back
  // to the caller's cwd. An accepted path comes back as written, "/src/.." included. An empty
  // string is a path that does not exist, not a missing one.
  std::vector<Case> cases = {
      {{{"workingDir", app + "/src"}}, lib, app + "/src"},
      {{{"workingDir", "src"}}, std::nullopt, app + "/src"},
      {Json::object(), lib, app},
      {{{"isGlobal", true}}, lib, lib},
      {{{"isGlobal", true}}, app + "/src/..", app + "/src/.."},
      {{{"isGlobal", true}}, std::nullopt, "command has no working directory and is not linked to a project"},
      {{{"isGlobal", true}}, root + "/app-old", "command cwd (" + root + "/app-old) is outside registered project folders"},
      {{{"isGlobal", true}}, "", "command cwd unavailable (): No such file or directory (os error 2)"},
      {{{"isGlobal", true}}, "app", "command cwd (app) must be an absolute path for a command without a project"},
      {{{"isGlobal", true}, {"workingDir", "."}}, app,
       "command cwd (.) must be an absolute path for a command without a project"},
      {{{"workingDir", lib}}, std::nullopt, "command cwd (" + lib + ") is outside registered project folders"},
      {{{"workingDir", "../app-old"}}, std::nullopt,
       "command cwd (" + app + "/../app-old) is outside registered project folders"},
      {{{"workingDir", ""}}, app, "command cwd unavailable (): No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.run_result(f.command(c.extra), c.cwd), c.expected) << c.extra.dump();
}

TEST(CommandRun, ProjectsWhoseFolderVanishedAreSkippedAsRoots) {
  RunFixture f;
  std::string global = f.command({{"isGlobal", true}});
  // Two registered projects now have no folder, app because it is removed here and "later" because
  // it never had one. Resolving them fails, and that must not stop lib from being accepted.
  fs::remove_all(f.app);
  f.project("later", f.core.dir / "later");  // never created on disk
  EXPECT_EQ(f.run_result(global, f.lib.string()), f.lib.string());
  auto start = f.run(global, f.lib.string());
  EXPECT_FALSE(start.project_id.has_value());
  // The first command is global and so carries no project into its start; this one belongs to lib
  // and must carry that id, which is what ties the session to the project.
  EXPECT_EQ(f.run(f.command({{"workingDir", f.lib.string()}, {"projectId", f.lib_id}})).project_id, f.lib_id);
}

TEST(CommandRun, LineIsFilledAndRunThroughTheChosenShell) {
  RunFixture f;
  // The lambda limits the changed SHELL to the one run that reads it. The command names no shell,
  // so the automatic choice takes /bin/bash from the variable.
  auto automatic = [&] {
    ScopedEnv shell("SHELL", "/bin/bash");
    return f.run(f.command(), std::nullopt, {{"who", "world"}});
  }();
  EXPECT_EQ(automatic.program, "/bin/bash");
  EXPECT_EQ(automatic.args, (std::vector<std::string>{"-lc", "echo world"}));
  EXPECT_TRUE(automatic.env.empty());

  // The value's em dash is turned into "--" before the shell sees the line. fish gets "-c" where
  // the automatic bash above gets "-lc", so the flags depend on the shell.
  auto fish = f.run(f.command({{"shell", "fish"}}), std::nullopt, {{"who", "\u2014all"}});
  // The lookup is dereferenced without a check, so this test needs fish to be installed.
  EXPECT_EQ(fish.program, *system_lookup("fish"));
  EXPECT_EQ(fish.args, (std::vector<std::string>{"-c", "echo --all"}));

  // create_command stores "cmd" without complaint; the refusal comes only when the command is run.
  try {
    f.run(f.command({{"shell", "cmd"}}));
    ADD_FAILURE() << "cmd accepted";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "shell 'cmd' is no longer available \u2014 edit the command to choose another");
  }
}

TEST(CommandRun, NulCharactersInVariablesCommandTextAndDirectoriesAreRefused) {
  RunFixture f;
  // The length is passed because a string built from the literal alone would end at the NUL and
  // hold just "a", and nothing would be refused.
  const std::string nul("a\0b", 3);
  // Returns "(started)" when nothing is thrown, so a refusal that fails to happen shows up as a
  // plain text mismatch.
  auto error_of = [&](const std::string& id, Vars vars, std::optional<std::string> cwd = std::nullopt) {
    try {
      f.run(id, cwd, vars);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("(started)");
  };
  // The command text uses only {{who}}, so this variable would never be filled in; its name is
  // checked all the same.
  EXPECT_EQ(error_of(f.command(), {{nul, "v"}}), "variable name contains a NUL character");
  EXPECT_EQ(error_of(f.command(), {{"who", nul}}), "value of variable who contains a NUL character");
  EXPECT_EQ(error_of(f.command({{"command", nul}}), {}), "command line contains a NUL character");
  // The stored directory and the caller's cwd on the next line are refused with the same text, so
  // the message does not tell which of the two was at fault.
  EXPECT_EQ(error_of(f.command({{"workingDir", nul}}), {}), "command working directory contains a NUL character");
  EXPECT_EQ(error_of(f.command({{"isGlobal", true}}), {}, nul), "command working directory contains a NUL character");
}
