// Per-project editor state kept in the database.
#include <gtest/gtest.h>

#include "support/test_app.h"

using base::Json;

namespace {

// Saves and reads the editor state of one project through the commands and compares the answers
// with the raw database row. SetUp inserts p1 first, because a save for an unknown project fails
// on the foreign key. stored_list goes round the commands, so the exact stored text can be checked
// apart from what a read makes of it.
class EditorState : public ::testing::Test {
 protected:
  testing_support::TestCore core;
  void SetUp() override {
    core.state->pool->execute("INSERT INTO projects (id, name, path) VALUES ('p1', 'one', '/tmp/one')");
  }
  std::string stored_list() {
    return core.state->pool->fetch_one("SELECT open_files FROM editor_state WHERE project_id = 'p1'").text("open_files");
  }
};

TEST_F(EditorState, SavesReplaceTheListAndActiveFileAndReadBack) {
  Json empty = core.ok("get_editor_state", {{"projectId", "p1"}});
  EXPECT_EQ(empty.dump(), R"({"openFiles":[],"activeFile":null})");
  EXPECT_EQ(core.ok("get_editor_state", {{"projectId", "no-such"}}), empty);

  EXPECT_EQ(core.ok("save_editor_state",
                    {{"projectId", "p1"}, {"openFiles", {"/a \"q\".txt", "/b\\c", "/é\n"}}, {"activeFile", "/x"}}),
            nullptr);
  EXPECT_EQ(stored_list(), "[\"/a \\\"q\\\".txt\",\"/b\\\\c\",\"/é\\n\"]");  // compact JSON, UTF-8 kept
  Json got = core.ok("get_editor_state", {{"projectId", "p1"}});
  EXPECT_EQ(got["openFiles"], Json({"/a \"q\".txt", "/b\\c", "/é\n"}));
  EXPECT_EQ(got["activeFile"], "/x");

  // Leaving out activeFile clears it: the earlier /x must not survive this save.
  core.ok("save_editor_state", {{"projectId", "p1"}, {"openFiles", Json::array()}});
  EXPECT_EQ(stored_list(), "[]");
  EXPECT_EQ(core.ok("get_editor_state", {{"projectId", "p1"}}), empty);
}

TEST_F(EditorState, UnreadableListsReadAsEmptyAndRowsGoWithTheirProject) {
  // One null beside a good string is enough to empty the whole list. The upsert changes open_files
  // alone, so /kept stays from the first round and shows that a bad list does not cost the active
  // file.
  for (const char* bad : {"not json", "{\"a\":1}", "[1,2]", "[\"a\",null]"}) {
    core.state->pool->execute(
        "INSERT INTO editor_state (project_id, open_files, active_file) VALUES ('p1', ?, '/kept') "
        "ON CONFLICT(project_id) DO UPDATE SET open_files = excluded.open_files",
        {std::string(bad)});
    Json got = core.ok("get_editor_state", {{"projectId", "p1"}});
    EXPECT_EQ(got["openFiles"], Json::array()) << bad;
    EXPECT_EQ(got["activeFile"], "/kept") << bad;
  }
  std::string err = core.err("save_editor_state", {{"projectId", "ghost"}, {"openFiles", {"/a"}}});
  EXPECT_NE(err.find("FOREIGN KEY constraint failed"), std::string::npos) << err;
  core.state->pool->execute("DELETE FROM projects WHERE id = 'p1'");
  EXPECT_EQ(core.ok("get_editor_state", {{"projectId", "p1"}}).dump(), R"({"openFiles":[],"activeFile":null})");
  // p1 is gone by now, yet the argument error comes back, so arguments are checked before the
  // foreign key can fail.
  EXPECT_EQ(core.err("save_editor_state", {{"projectId", "p1"}, {"openFiles", {1}}}),
            "invalid args `openFiles` for command `save_editor_state`: invalid type: integer `1`, expected a string");
}

}  // namespace
