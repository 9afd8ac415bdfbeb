// Project records on a real database: listing order, creation numbering, the
// editor engine, updates that write only what is given, reordering in one
// transaction, and deletion cascading to agents, saved commands and editor state.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/test_app.h"

using base::Json;
using testing_support::TestCore;

namespace {

// Creates a project through the command and answers the record it returned. The path is the name
// under the test's own folder, so within one core each name must differ or the unique path refuses
// the second. Entries in `extra` are copied last: they replace a default of the same key or add a
// new one.
Json make_project(TestCore& core, const std::string& name, Json extra = Json::object()) {
  Json args = {{"name", name}, {"path", (core.dir / name).string()}, {"color", "#123456"}, {"badge", "AB"}};
  for (auto& [k, v] : extra.items()) args[k] = v;
  return core.ok("create_project", args);
}

// Keeps the order of the answer, so callers can check the listing's order and not just its
// content.
std::vector<std::string> listed_names(TestCore& core) {
  std::vector<std::string> out;
  for (const auto& p : core.ok("get_projects")) out.push_back(p["name"].get<std::string>());
  return out;
}

// The query must name its figure `n`, since the row is read by that column.
std::int64_t count(TestCore& core, const std::string& sql) { return core.state->pool->fetch_one(sql).i64("n"); }

}  // namespace

TEST(Projects, CreatedProjectIsAnsweredWithEveryFieldInOrder) {
  TestCore core;
  EXPECT_EQ(core.ok("get_projects"), Json::array());
  Json p = make_project(core, "alpha");
  std::vector<std::string> keys;
  for (auto& [k, v] : p.items()) keys.push_back(k);
  // Vectors are compared, so the order of the keys counts as well as their names: a record with
  // sorted keys would begin with "badge" and fail.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "path", "color", "badge", "sortOrder", "editorEngine",
                                            "lastOpened", "createdAt", "updatedAt"}));
  EXPECT_EQ(p["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(p["path"], (core.dir / "alpha").string());
  EXPECT_EQ(p["sortOrder"], 0);
  EXPECT_EQ(p["editorEngine"], "builtin");
  EXPECT_TRUE(p["lastOpened"].is_null());
  EXPECT_EQ(p["createdAt"], p["updatedAt"]);
  EXPECT_EQ(core.ok("get_projects"), Json::array({p}));
}

// The three projects get 0, 1 and 2. Deleting p2 leaves 1 as the highest, so the new one takes 2
// again; deleting p1 leaves 2, so it takes 3 and the gap stays. Numbering by the count of rows
// would give 2 in both cases and tie with p2 in the second.
TEST(Projects, NewProjectsTakeOneMoreThanTheHighestSortNumberLeft) {
  struct Case {
    std::string deleted;
    std::int64_t expected;
  };
  for (const auto& c : std::vector<Case>{{"p2", 2}, {"p1", 3}}) {
    // A fresh database for each case, so the numbers start from 0 again.
    TestCore core;
    std::map<std::string, std::string> ids;
    for (const char* n : {"p0", "p1", "p2"}) ids[n] = make_project(core, n)["id"];
    core.ok("delete_project", {{"id", ids[c.deleted]}});
    EXPECT_EQ(make_project(core, "new")["sortOrder"], c.expected) << "after deleting " << c.deleted;
  }
}

TEST(Projects, EditorEngineIsNormalisedByteForByte) {
  struct Case {
    Json given;
    std::string stored;
  };
  // Only the exact spellings "vscode_web" and "vscodeWeb" select the other engine. A different
  // case, a hyphen or a space at either end falls back to "builtin" without an error.
  std::vector<Case> cases = {
      {nullptr, "builtin"},     {"", "builtin"},          {"builtin", "builtin"},   {"VSCODEWEB", "builtin"},
      {"vscode-web", "builtin"}, {" vscodeWeb", "builtin"}, {"vscodeWeb ", "builtin"}, {"vscode_web", "vscodeWeb"},
      {"vscodeWeb", "vscodeWeb"},
  };
  TestCore core;
  int n = 0;
  for (const auto& c : cases) {
    Json p = make_project(core, "e" + std::to_string(n++), {{"editorEngine", c.given}});
    EXPECT_EQ(p["editorEngine"], c.stored) << c.given.dump();
    // An update takes null as "not given", so the null case sends "vscode_web" instead; that also
    // shows a stored "builtin" being changed to "vscodeWeb".
    Json updated = core.ok("update_project", {{"id", p["id"]}, {"editorEngine", c.given.is_null() ? Json("vscode_web") : c.given}});
    EXPECT_EQ(updated["editorEngine"], c.given.is_null() ? "vscodeWeb" : c.stored) << c.given.dump();
  }
  // Leaving the key out gives the same default as an explicit null.
  Json absent = make_project(core, "absent");
  EXPECT_EQ(absent["editorEngine"], "builtin");
}

TEST(Projects, ProjectPathMustBeAbsoluteAndUnique) {
  TestCore core;
  Json base = {{"name", "n"}, {"color", "c"}, {"badge", "b"}};
  // The message repeats the path as it was given, so for the empty one it ends after the colon and
  // space. "~" is not expanded and counts as relative.
  for (const char* bad : {"relative/dir", "", "~/code"}) {
    Json args = base;
    args["path"] = bad;
    EXPECT_EQ(core.err("create_project", args), std::string("project path must be an absolute folder path: ") + bad);
  }
  Json nul = base;
  // The explicit length of 8 keeps the NUL and the "b" in the string; without it the literal would
  // end at "/tmp/a", a valid path.
  nul["path"] = std::string("/tmp/a\0b", 8);
  EXPECT_EQ(core.err("create_project", nul), "project path must not contain a NUL character");
  EXPECT_EQ(count(core, "SELECT COUNT(*) AS n FROM projects"), 0);

  Json args = base;
  args["path"] = "/srv/app";
  core.ok("create_project", args);
  EXPECT_EQ(core.err("create_project", args),
            "error returned from database: (code: 2067) UNIQUE constraint failed: projects.path");
  // Uniqueness goes by the exact text: a trailing slash or other capitals make a different path,
  // and all three records are accepted.
  args["path"] = "/srv/app/";
  core.ok("create_project", args);
  args["path"] = "/srv/APP";
  core.ok("create_project", args);
}

TEST(Projects, UpdateWritesOnlyGivenFieldsAndNeverPathOrSortOrder) {
  TestCore core;
  Json p = make_project(core, "alpha");
  // An old stamp makes a write to updated_at visible even when the whole test runs within one
  // second.
  core.state->pool->execute("UPDATE projects SET updated_at = '2000-01-01 00:00:00' WHERE id = ?",
                            {p["id"].get<std::string>()});

  // Neither field can be changed by this command, and with nothing else given the time stamp stays
  // as it was too.
  Json same = core.ok("update_project", {{"id", p["id"]}, {"path", "/elsewhere"}, {"sortOrder", 9}});
  EXPECT_EQ(same["updatedAt"], "2000-01-01 00:00:00");
  EXPECT_EQ(same["path"], p["path"]);
  EXPECT_EQ(same["sortOrder"], 0);

  // The null name is skipped while the badge is written, and that one real change is enough to
  // renew updated_at.
  Json changed = core.ok("update_project", {{"id", p["id"]}, {"badge", "ZZ"}, {"name", nullptr}});
  EXPECT_EQ(changed["badge"], "ZZ");
  EXPECT_EQ(changed["name"], "alpha");
  EXPECT_EQ(changed["color"], "#123456");
  EXPECT_NE(changed["updatedAt"], "2000-01-01 00:00:00");

  EXPECT_EQ(core.err("update_project", {{"id", "no-such-id"}, {"name", "x"}}),
            "no rows returned by a query that expected to return at least one row");
}

TEST(Projects, ListingOrdersBySortNumberNullFirstThenLastOpenedThenCreatedThenId) {
  TestCore core;
  for (const char* n : {"a", "b", "c", "d", "e", "f"}) make_project(core, n);
  auto& pool = *core.state->pool;
  // a: no sort number; b, c, d, e share 1; f has 0.
  pool.execute("UPDATE projects SET sort_order = NULL WHERE name = 'a'");
  pool.execute("UPDATE projects SET sort_order = 1, created_at = '2020-01-01 00:00:00' WHERE name IN ('b','c','d','e')");
  pool.execute("UPDATE projects SET sort_order = 0 WHERE name = 'f'");
  pool.execute("UPDATE projects SET last_opened = '2024-01-01 00:00:00' WHERE name = 'c'");
  pool.execute("UPDATE projects SET last_opened = '2024-06-01 00:00:00' WHERE name = 'd'");
  pool.execute("UPDATE projects SET created_at = '2021-01-01 00:00:00' WHERE name = 'e'");
  // Fixed ids decide the last tie; a generated one could fall on either side of "aaaa".
  pool.execute("UPDATE projects SET id = 'zzzz' WHERE name = 'b'");
  // b and the copy b2 tie on everything but their ids.
  pool.execute(
      "INSERT INTO projects (id, name, path, color, badge, sort_order, created_at) "
      "VALUES ('aaaa', 'b2', '/b2', 'c', 'b', 1, '2020-01-01 00:00:00')");
  // a has no number and f has 0. Among those with 1, the latest opened comes first, d before c,
  // and the never opened follow. Of these e is the newest by creation, and b2 precedes b as "aaaa"
  // sorts before "zzzz".
  EXPECT_EQ(listed_names(core), (std::vector<std::string>{"a", "f", "d", "c", "e", "b2", "b"}));
}

TEST(Projects, ReorderGivesListPositionsCountingUnknownIdsAndLaterDuplicatesWin) {
  TestCore core;
  std::string a = make_project(core, "a")["id"], b = make_project(core, "b")["id"], c = make_project(core, "c")["id"];
  // The unknown id is no error and still uses up position 1, so a gets 2.
  EXPECT_EQ(core.ok("reorder_projects", {{"projectIds", {b, "unknown", a}}}), nullptr);
  auto sort_of = [&](const std::string& id) {
    return core.state->pool->fetch_one("SELECT sort_order FROM projects WHERE id = ?", {id}).i64("sort_order");
  };
  EXPECT_EQ(sort_of(b), 0);
  EXPECT_EQ(sort_of(a), 2);
  EXPECT_EQ(sort_of(c), 2);  // omitted: keeps its number and ties with a

  // a is given 0, c 1, then a again 2: its last position stands.
  core.ok("reorder_projects", {{"projectIds", {a, c, a}}});
  EXPECT_EQ(sort_of(a), 2);
  EXPECT_EQ(sort_of(c), 1);
  EXPECT_EQ(core.ok("reorder_projects", {{"projectIds", Json::array()}}), nullptr);
}

TEST(Projects, ReorderThatFailsHalfwayChangesNoSortNumber) {
  TestCore core;
  std::string a = make_project(core, "a")["id"], b = make_project(core, "b")["id"];
  // A trigger makes the update of b fail after a's update ran in the same transaction.
  core.state->pool->execute(
      "CREATE TRIGGER refuse_b BEFORE UPDATE OF sort_order ON projects WHEN NEW.name = 'b' "
      "BEGIN SELECT RAISE(ABORT, 'b is pinned'); END");
  // The unknown id in front moves a to position 1. Without it a would be set to the 0 it already
  // has, and a missing rollback would go unnoticed.
  EXPECT_EQ(core.err("reorder_projects", {{"projectIds", {"unknown", a, b}}}),
            "error returned from database: (code: 1811) b is pinned");
  Json listed = core.ok("get_projects");
  EXPECT_EQ(listed[0]["id"], a);
  EXPECT_EQ(listed[0]["sortOrder"], 0);
  EXPECT_EQ(listed[1]["sortOrder"], 1);
}

TEST(Projects, SetLastOpenedStampsOnlyLastOpenedAndIgnoresUnknownIds) {
  TestCore core;
  Json p = make_project(core, "a");
  core.state->pool->execute("UPDATE projects SET updated_at = '2000-01-01 00:00:00'");
  EXPECT_EQ(core.ok("set_last_opened", {{"id", p["id"]}}), nullptr);
  // An unknown id is accepted silently here, whereas update_project answers an error for one.
  EXPECT_EQ(core.ok("set_last_opened", {{"id", "unknown"}}), nullptr);
  Json after = core.ok("get_projects")[0];
  EXPECT_TRUE(after["lastOpened"].is_string());
  EXPECT_EQ(after["updatedAt"], "2000-01-01 00:00:00");
}

TEST(Projects, DeletingAProjectRemovesItsAgentsCommandsAndEditorStateButNotGlobalCommands) {
  TestCore core;
  std::string a = make_project(core, "a")["id"], b = make_project(core, "b")["id"];
  for (const auto& pid : {a, b})
    core.ok("create_agent", {{"projectId", pid}, {"name", "n"}, {"executable", "e"}, {"args", Json::array()},
                             {"envVars", Json::object()}});
  core.ok("create_command", {{"projectId", a}, {"name", "own"}, {"command", "ls"}});
  // Created under a, yet it must outlive a because it is global.
  core.ok("create_command", {{"projectId", a}, {"name", "global"}, {"command", "ls"}, {"isGlobal", true}});
  core.ok("create_command", {{"projectId", b}, {"name", "other"}, {"command", "ls"}});
  core.state->pool->execute("INSERT INTO editor_state (project_id) VALUES (?)", {a});

  EXPECT_EQ(core.ok("delete_project", {{"id", a}}), nullptr);
  // Deleting an id that is already gone succeeds as well, so the command can be repeated.
  EXPECT_EQ(core.ok("delete_project", {{"id", a}}), nullptr);
  EXPECT_EQ(listed_names(core), std::vector<std::string>{"b"});
  EXPECT_EQ(count(core, "SELECT COUNT(*) AS n FROM agents"), 1);
  EXPECT_EQ(count(core, "SELECT COUNT(*) AS n FROM editor_state"), 0);
  std::vector<std::string> commands;
  // Asking for b's commands also brings the global ones, which is how the survivor from a shows
  // up.
  for (auto& c : core.ok("get_commands", {{"projectId", b}})) commands.push_back(c["name"]);
  // Sorted because the order of commands is not what is checked here.
  std::sort(commands.begin(), commands.end());
  EXPECT_EQ(commands, (std::vector<std::string>{"global", "other"}));
}
