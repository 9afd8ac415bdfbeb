// Saved-command records on a real database: defaults, global commands and their
// listing, updates that always write description, working directory and shell,
// and the refusal to leave a command without a project listed nowhere.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_app.h"

using base::Json;
using testing_support::TestCore;

namespace {

// Two empty projects on a fresh core, with a and b holding their ids. Tests send commands through
// core.ok, which hands back the answer, or core.err, which hands back the error text.
struct CommandFixture {
  TestCore core;
  std::string a, b;

  CommandFixture() {
    a = project("a");
    b = project("b");
  }
  std::string project(const std::string& name) {
    return core.add_project(name, core.dir / name);
  }
  // The keys of extra are laid over the three basic arguments, so a test can replace one as well
  // as add to them: passing projectId "" sends the empty string instead of the id in a.
  Json create(const std::string& name, Json extra = Json::object()) {
    Json args = {{"projectId", a}, {"name", name}, {"command", "echo hi"}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return core.ok("create_command", args);
  }
  // The names are sorted so that expectations do not hang on the order in which get_commands
  // answers. Duplicates stay in the vector, so a command listed twice would fail the comparison.
  std::vector<std::string> listed(const std::string& project_id) {
    std::vector<std::string> out;
    for (auto& c : core.ok("get_commands", {{"projectId", project_id}})) out.push_back(c["name"]);
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace

TEST(SavedCommands, CreateAppliesDefaultsOnlyToArgumentsNotGiven) {
  CommandFixture f;
  Json c = f.create("defaults");
  std::vector<std::string> keys;
  for (auto& [k, v] : c.items()) keys.push_back(k);
  // Comparing vectors pins the order of the fields as well as their names. The order is not
  // alphabetical, so it also depends on base::Json keeping keys as they were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "projectId", "name", "description", "command", "workingDir",
                                            "category", "color", "isGlobal", "autoRestart", "shell", "sortOrder",
                                            "createdAt"}));
  EXPECT_EQ(c["projectId"], f.a);
  EXPECT_TRUE(c["description"].is_null());
  EXPECT_TRUE(c["workingDir"].is_null());
  EXPECT_EQ(c["category"], "general");
  EXPECT_EQ(c["color"], "#4c8cf5");
  EXPECT_EQ(c["isGlobal"], false);
  EXPECT_EQ(c["autoRestart"], false);
  EXPECT_TRUE(c["shell"].is_null());
  EXPECT_EQ(c["sortOrder"], 0);

  // An empty string counts as given: category stays "" and does not become "general", and an empty
  // name or command is accepted too. The shell is the exception to storing text as it came, since
  // "  zsh " is trimmed to "zsh".
  Json empty = f.create("", {{"command", ""}, {"category", ""}, {"color", ""}, {"shell", "  zsh "}});
  EXPECT_EQ(empty["name"], "");
  EXPECT_EQ(empty["command"], "");
  EXPECT_EQ(empty["category"], "");
  EXPECT_EQ(empty["color"], "");
  EXPECT_EQ(empty["shell"], "zsh");
}

TEST(SavedCommands, ProjectIsRequiredEvenForGlobalCommandsButNotStoredForThem) {
  CommandFixture f;
  // Here projectId is absent altogether, which is refused before the global flag matters. The loop
  // below sends the key with a useless value, and that is enough.
  EXPECT_EQ(f.core.err("create_command", {{"name", "n"}, {"command", "c"}, {"isGlobal", true}}),
            "A project is required when creating a command.");
  // Neither value names a project, yet both creations succeed because a global command is stored
  // with a null project, which a foreign key does not check. Each row is deleted again so that the
  // count at the end can be zero.
  for (const char* given : {"", "no-such-project"}) {
    Json g = f.create("g", {{"projectId", given}, {"isGlobal", true}});
    EXPECT_TRUE(g["projectId"].is_null());
    EXPECT_EQ(g["isGlobal"], true);
    f.core.ok("delete_command", {{"id", g["id"]}});
  }
  // Without the global flag the given id is stored, so the same unknown project now fails in the
  // database, and the caller sees the database's own text.
  EXPECT_EQ(f.core.err("create_command", {{"projectId", "no-such-project"}, {"name", "n"}, {"command", "c"}}),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
  EXPECT_EQ(f.core.state->pool->fetch_one("SELECT COUNT(*) AS n FROM commands").i64("n"), 0);
}

TEST(SavedCommands, GlobalCommandsAreListedForEveryProjectIncludingLaterOnes) {
  CommandFixture f;
  f.create("global", {{"isGlobal", true}});
  f.create("own");
  // This command becomes global by an update, whereas "global" was created so and has no project.
  // The listings treat both alike; the difference only shows once project a is deleted.
  Json made_global = f.create("own-then-global");
  f.core.ok("update_command", {{"id", made_global["id"]}, {"isGlobal", true}});

  std::string later = f.project("later");
  EXPECT_EQ(f.listed(f.a), (std::vector<std::string>{"global", "own", "own-then-global"}));
  EXPECT_EQ(f.listed(later), (std::vector<std::string>{"global", "own-then-global"}));
  // An unknown project id is no error for get_commands: it answers with the global commands alone.
  EXPECT_EQ(f.listed("no-such-project"), (std::vector<std::string>{"global", "own-then-global"}));

  // A command made global keeps its project and goes with it.
  f.core.ok("delete_project", {{"id", f.a}});
  EXPECT_EQ(f.listed(f.b), std::vector<std::string>{"global"});
}

TEST(SavedCommands, ClearingTheGlobalFlagOfACommandWithoutProjectIsRefusedAndChangesNothing) {
  CommandFixture f;
  Json g = f.create("global", {{"isGlobal", true}, {"description", "keep"}});
  // The refused update also carries a new name. If the name were written before the flag was
  // checked, the comparison of the whole record below would show it.
  EXPECT_EQ(f.core.err("update_command", {{"id", g["id"]}, {"isGlobal", false}, {"name", "renamed"}}),
            "A command without a project must stay global: it would be listed nowhere.");
  // Index 0 is enough because the global command is the only one in the database at this point,
  // and project b lists it although it was created through a.
  Json after = f.core.ok("get_commands", {{"projectId", f.b}})[0];
  EXPECT_EQ(after, g);

  // A project command may drop the flag; an unknown id still answers the no-row text.
  Json own = f.create("own", {{"isGlobal", false}});
  f.core.ok("update_command", {{"id", own["id"]}, {"isGlobal", true}});
  EXPECT_EQ(f.core.ok("update_command", {{"id", own["id"]}, {"isGlobal", false}})["isGlobal"], false);
  EXPECT_EQ(f.core.err("update_command", {{"id", "nope"}, {"isGlobal", false}}),
            "no rows returned by a query that expected to return at least one row");
}

TEST(SavedCommands, UpdateAlwaysClearsDescriptionWorkingDirAndShellAndWritesTheRestOnlyWhenGiven) {
  CommandFixture f;
  Json c = f.create("c", {{"description", "d"}, {"workingDir", "/w"}, {"shell", "bash"}, {"category", "build"},
                          {"color", "#fff"}, {"autoRestart", true}});
  // With nothing but the id, this is the smallest update there is. A caller that wants to keep the
  // description, the working directory or the shell has to send them again each time.
  Json cleared = f.core.ok("update_command", {{"id", c["id"]}});
  EXPECT_TRUE(cleared["description"].is_null());
  EXPECT_TRUE(cleared["workingDir"].is_null());
  EXPECT_TRUE(cleared["shell"].is_null());
  for (const char* key : {"name", "command", "category", "color", "isGlobal", "autoRestart", "projectId", "createdAt"})
    EXPECT_EQ(cleared[key], c[key]) << key;

  // Empty strings and false are values to write, not signs of a missing argument: category goes
  // from "build" to "" and autoRestart from true to false. The shell "auto" is stored as null, the
  // same as no choice.
  Json changed = f.core.ok("update_command", {{"id", c["id"]}, {"category", ""}, {"color", ""}, {"command", "ls"},
                                              {"autoRestart", false}, {"shell", "auto"}, {"description", "x"}});
  EXPECT_EQ(changed["category"], "");
  EXPECT_EQ(changed["color"], "");
  EXPECT_EQ(changed["command"], "ls");
  EXPECT_EQ(changed["autoRestart"], false);
  EXPECT_TRUE(changed["shell"].is_null());
  EXPECT_EQ(changed["description"], "x");
  EXPECT_EQ(changed["projectId"], f.a);

  EXPECT_EQ(f.core.ok("delete_command", {{"id", c["id"]}}), nullptr);
  // Deleting an id that is already gone answers null just like the first call, so a repeated
  // delete is harmless to the caller.
  EXPECT_EQ(f.core.ok("delete_command", {{"id", c["id"]}}), nullptr);
  EXPECT_EQ(f.core.ok("get_commands", {{"projectId", f.a}}), Json::array());
}
