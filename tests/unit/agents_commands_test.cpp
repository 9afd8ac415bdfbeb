// Agent records on a real database: the stored JSON texts, the answer's key
// order, updates that always write the working directory and shell, unreadable
// stored texts, and the built-in templates.
#include <gtest/gtest.h>

#include "support/test_app.h"

using base::Json;
using testing_support::TestCore;

namespace {

// Runs the agent commands through the dispatcher on a real database and compares both their
// answers and the rows they leave behind. The fixture registers a project before anything else,
// because an agent row refers to its project by foreign key. The tests then create an agent, act
// on it by the id in the answer, and read its row straight from the pool where the stored text
// matters. The same pool is used to put texts in place that are not readable JSON. Each fixture
// has its own core and folder, so rows do not pass from one test to the next.
struct AgentFixture {
  TestCore core;
  std::string project;

  AgentFixture() {
    project = core.add_project("p", core.dir.path());
  }
  Json create(Json extra = Json::object()) {
    Json args = {{"projectId", project}, {"name", "Claude"}, {"executable", "claude"},
                 {"args", {"--verbose"}}, {"envVars", Json::object()}};
    // A key in `extra` replaces the default of that name whole: `args` given here takes the place
    // of `["--verbose"]` and is not appended to it. Other keys, such as `shell`, are added.
    for (auto& [k, v] : extra.items()) args[k] = v;
    return core.ok("create_agent", args);
  }
  db::Row stored(const Json& agent) {
    return core.state->pool->fetch_one("SELECT * FROM agents WHERE id = ?", {agent["id"].get<std::string>()});
  }
};

}  // namespace

TEST(Agents, CreatedAgentIsStoredAsCompactSortedJsonAndAnsweredInKeyOrder) {
  AgentFixture f;
  // The keys go in as B, A, N, O, L, so the order A, B, L, N, O expected below has to come from
  // sorting.
  Json env = Json::object();
  env["B"] = "2";
  env["A"] = "1";
  env["N"] = 3;
  env["O"] = {{"z", 1}, {"a", nullptr}};
  env["L"] = {true, "é"};
  Json a = f.create({{"envVars", env}, {"args", {"run", "llama3", "ü"}}});

  std::vector<std::string> keys;
  // Compared as a list, so a key that is added, missing or moved fails the test.
  for (auto& [k, v] : a.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "projectId", "name", "executable", "args", "envVars", "workingDir",
                                            "autoRestart", "shell", "sortOrder", "createdAt"}));
  // Sorting stops at the outer keys: the object under O keeps z before a. The é stays as UTF-8 and
  // is not written as an escape.
  EXPECT_EQ(a["envVars"].dump(), R"({"A":"1","B":"2","L":[true,"é"],"N":3,"O":{"z":1,"a":null}})");
  EXPECT_EQ(a["args"], Json({"run", "llama3", "ü"}));
  EXPECT_TRUE(a["workingDir"].is_null());
  EXPECT_EQ(a["autoRestart"], false);
  EXPECT_TRUE(a["shell"].is_null());
  EXPECT_EQ(a["sortOrder"], 0);
  EXPECT_TRUE(a["createdAt"].is_string());

  auto row = f.stored(a);
  EXPECT_EQ(row.text("env_vars"), R"({"A":"1","B":"2","L":[true,"é"],"N":3,"O":{"z":1,"a":null}})");
  EXPECT_EQ(row.text("args"), R"(["run","llama3","ü"])");
  // The list gives back the very record that creation answered, so a caller may keep that answer
  // without fetching again.
  EXPECT_EQ(f.core.ok("get_agents", {{"projectId", f.project}}), Json::array({a}));
}

TEST(Agents, ShellIsTrimmedAndAutoOrBlankStoredAsNull) {
  struct Case {
    Json given;
    Json stored;
  };
  // Trimming comes before the comparison with "auto", and it takes Unicode spaces (U+00A0, U+2003)
  // as well as blanks and tabs. The comparison heeds case, so "Auto" is kept as a shell name.
  std::vector<Case> cases = {{" zsh ", "zsh"}, {"auto", nullptr}, {"  auto\t", nullptr}, {"", nullptr},
                             {" \u00a0\u2003", nullptr}, {"Auto", "Auto"},  {nullptr, nullptr}, {"\u2003fish", "fish"}};
  AgentFixture f;
  for (const auto& c : cases) {
    Json a = f.create({{"shell", c.given}});
    EXPECT_EQ(a["shell"], c.stored) << "create " << c.given.dump();
    // The update gets the untrimmed text again, not the stored one, so it has to apply the same
    // rule itself.
    Json u = f.core.ok("update_agent", {{"id", a["id"]}, {"shell", c.given}});
    EXPECT_EQ(u["shell"], c.stored) << "update " << c.given.dump();
  }
}

TEST(Agents, UpdateAlwaysClearsWorkingDirAndShellButWritesOtherColumnsOnlyWhenGiven) {
  AgentFixture f;
  Json env = {{"KEY", "v"}};
  // An empty working directory is kept as an empty text, whereas a blank shell becomes null.
  Json a = f.create({{"workingDir", ""}, {"shell", "bash"}, {"autoRestart", true}, {"envVars", env}});
  EXPECT_EQ(a["workingDir"], "");

  // With nothing but the id given, the directory and the shell are lost. A caller that changes
  // some other column must send these two along to keep them.
  Json cleared = f.core.ok("update_agent", {{"id", a["id"]}});
  EXPECT_TRUE(cleared["workingDir"].is_null());
  EXPECT_TRUE(cleared["shell"].is_null());
  for (const char* key : {"name", "executable", "args", "envVars", "autoRestart", "projectId", "createdAt"})
    EXPECT_EQ(cleared[key], a[key]) << key;

  // An empty array, an empty object and false count as given values and are written; they are not
  // taken for absent ones.
  Json changed = f.core.ok("update_agent", {{"id", a["id"]}, {"args", Json::array()}, {"envVars", Json::object()},
                                            {"autoRestart", false}, {"workingDir", "sub"}, {"name", "N"}});
  EXPECT_EQ(changed["args"], Json::array());
  EXPECT_EQ(changed["envVars"], Json::object());
  EXPECT_EQ(changed["autoRestart"], false);
  EXPECT_EQ(changed["workingDir"], "sub");
  EXPECT_EQ(changed["name"], "N");
  EXPECT_EQ(f.stored(a).text("args"), "[]");
  EXPECT_EQ(f.stored(a).text("env_vars"), "{}");
}

TEST(Agents, UnreadableStoredJsonIsAnsweredEmptyAndLeftAsStored) {
  struct Case {
    std::string args, env;
  };
  // Either the shape or the syntax can be at fault. The 1 in `["a",1]` empties the whole list, not
  // just that element; `["a"] x` is good JSON with text after it; the last pair is valid JSON of
  // the wrong kind.
  std::vector<Case> cases = {{R"(["a",1])", R"(["x"])"}, {"not json", "not json"}, {R"(["a"] x)", R"({"A":"1"} x)"},
                             {R"({"a":1})", "3"}};
  AgentFixture f;
  Json a = f.create();
  for (const auto& c : cases) {
    f.core.state->pool->execute("UPDATE agents SET args = ?, env_vars = ? WHERE id = ?",
                                {c.args, c.env, a["id"].get<std::string>()});
    Json listed = f.core.ok("get_agents", {{"projectId", f.project}})[0];
    EXPECT_EQ(listed["args"], Json::array()) << c.args;
    EXPECT_EQ(listed["envVars"], Json::object()) << c.env;
    // Reading does not repair the row, so the original text can still be recovered from the
    // database.
    EXPECT_EQ(f.stored(a).text("args"), c.args);
  }
  // A repeated key does not make the text unreadable: the last value is the one answered.
  f.core.state->pool->execute("UPDATE agents SET env_vars = ? WHERE id = ?",
                              {R"({"K":"first","K":"last"})", a["id"].get<std::string>()});
  EXPECT_EQ(f.core.ok("get_agents", {{"projectId", f.project}})[0]["envVars"], Json({{"K", "last"}}));
}

TEST(Agents, ErrorsForUnknownProjectsIdsAndBadArguments) {
  AgentFixture f;
  // Well formed but for the unknown project, so it gets past the argument checks and fails at the
  // insert with the database's own message.
  Json base = {{"projectId", "nope"}, {"name", "n"}, {"executable", "e"}, {"args", Json::array()},
               {"envVars", Json::object()}};
  EXPECT_EQ(f.core.err("create_agent", base), "error returned from database: (code: 787) FOREIGN KEY constraint failed");
  EXPECT_EQ(f.core.state->pool->fetch_one("SELECT COUNT(*) AS n FROM agents").i64("n"), 0);
  // An unknown id is an error for an update, whereas listing an unknown project answers an empty
  // array and deleting an unknown agent answers null.
  EXPECT_EQ(f.core.err("update_agent", {{"id", "nope"}, {"name", "x"}}),
            "no rows returned by a query that expected to return at least one row");
  EXPECT_EQ(f.core.ok("get_agents", {{"projectId", "nope"}}), Json::array());
  EXPECT_EQ(f.core.ok("delete_agent", {{"id", "nope"}}), nullptr);

  // The unknown project is still in these arguments, yet the argument error is the one reported:
  // arguments are checked before the database is asked.
  Json bad_arg = base;
  bad_arg["args"] = {"ok", 1};
  EXPECT_EQ(f.core.err("create_agent", bad_arg),
            "invalid args `args` for command `create_agent`: invalid type: integer `1`, expected a string");
  Json bad_env = base;
  bad_env["envVars"] = Json::array();
  EXPECT_EQ(f.core.err("create_agent", bad_env),
            "invalid args `envVars` for command `create_agent`: invalid type: a sequence, expected a map");
}

TEST(Agents, DeletingTwiceAnswersNullBothTimes) {
  AgentFixture f;
  Json a = f.create();
  // The answer does not tell whether a row was there, so a repeated delete does no harm.
  EXPECT_EQ(f.core.ok("delete_agent", {{"id", a["id"]}}), nullptr);
  EXPECT_EQ(f.core.ok("delete_agent", {{"id", a["id"]}}), nullptr);
  EXPECT_EQ(f.core.ok("get_agents", {{"projectId", f.project}}), Json::array());
}

TEST(AgentTemplates, NineTemplatesInFixedOrderWithFourKeys) {
  TestCore core;
  Json expected = Json::parse(R"json([
    {"name":"Claude Code","executable":"claude","args":[],"description":"Anthropic Claude Code CLI"},
    {"name":"Codex","executable":"codex","args":[],"description":"OpenAI Codex CLI"},
    {"name":"Gemini CLI","executable":"gemini","args":[],"description":"Google Gemini CLI"},
    {"name":"Aider","executable":"aider","args":[],"description":"Aider AI pair programmer"},
    {"name":"Cursor Agent","executable":"cursor-agent","args":[],"description":"Cursor terminal agent"},
    {"name":"Qwen Code","executable":"qwen","args":[],"description":"Alibaba Qwen Code CLI"},
    {"name":"OpenCode","executable":"opencode","args":[],"description":"OpenCode terminal agent"},
    {"name":"Goose","executable":"goose","args":["session"],"description":"Block Goose AI agent (interactive session)"},
    {"name":"Ollama","executable":"ollama","args":["run","llama3"],"description":"Ollama local model chat"}
  ])json");
  // Comparing the dumped texts also pins the order of the keys within each template.
  EXPECT_EQ(core.ok("get_agent_templates").dump(), expected.dump());
  EXPECT_EQ(core.dispatcher->table().find("get_agent_templates")->mode, ipc::Mode::Sync);
}
