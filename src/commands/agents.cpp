/*
 * Stores, lists and edits agent definitions in the agents table and turns one into a session
 * start. Reads go from a database row through AgentRow, which holds the raw texts, to Agent with
 * its JSON parsed, and on to the answer. Create and update write first and then answer with the
 * row read back through fetch_agent. Starting an agent runs prepare_agent_start, which checks
 * folder, environment and arguments before start_session gets the result.
 */
#include "commands/agents.h"

#include "commands/projects.h"
#include "commands/session_start.h"
#include "commands/record_update.h"
#include "commands/shell_line.h"
#include "commands/terminals.h"
#include "state/app_state.h"
#include "util/uuid.h"

namespace commands {

namespace {

constexpr const char* SELECT_AGENT_COLUMNS =
    "SELECT id, project_id, name, executable, args, env_vars, working_dir, auto_restart, shell, sort_order, "
    "created_at FROM agents ";

// The object's members in ascending (byte-wise) key order; values as given.
base::Json sorted_members(const base::Json& object) {
  // The map sorts the keys and holds only pointers into object, so values are copied once, into
  // out. Since base::Json keeps insertion order, filling out from the map fixes the order: members
  // b, A come out as A, b, because upper-case letters have lower byte values.
  std::map<std::string, const base::Json*> by_key;
  for (auto it = object.begin(); it != object.end(); ++it) by_key[it.key()] = &*it;
  base::Json out = base::Json::object();
  for (const auto& [key, value] : by_key) out[key] = *value;
  return out;
}

// Stored as compact JSON text.
std::string args_text(const std::vector<std::string>& args) { return base::Json(args).dump(); }
std::string env_text(const base::Json& env) { return sorted_members(env).dump(); }

base::Json get_agents(ipc::Call& c) {
  auto project_id = c.args.text("projectId");
  // created_at settles the order among agents with the same sort_order.
  auto rows = c.state.pool->fetch_all(
      std::string(SELECT_AGENT_COLUMNS) + "WHERE project_id = ? ORDER BY sort_order ASC, created_at ASC",
      {project_id});
  base::Json out = base::Json::array();
  for (const auto& row : rows) out.push_back(agent_from_row(agent_row_from(row)).to_json());
  return out;
}

base::Json create_agent(ipc::Call& c) {
  auto project_id = c.args.text("projectId");
  auto name = c.args.text("name");
  auto executable = c.args.text("executable");
  auto args = c.args.text_list("args");
  auto env = c.args.object("envVars");
  auto working_dir = c.args.opt_text("workingDir");
  auto auto_restart = c.args.opt_bool("autoRestart").value_or(false);
  auto shell = c.args.opt_text("shell");

  auto id = util::new_uuid_v4();
  auto args_json = args_text(args);
  auto env_json = env_text(env);
  // sort_order and created_at are left to the table, so only reading the row back below gives
  // their values.
  c.state.pool->execute(
      "INSERT INTO agents (id, project_id, name, executable, args, env_vars, working_dir, auto_restart, shell) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, project_id, name, executable, args_json, env_json, db::param(working_dir), db::param(auto_restart),
       db::param(normalize_shell_id(shell))});
  return fetch_agent(*c.state.pool, id).to_json();
}

base::Json update_agent(ipc::Call& c) {
  auto id = c.args.text("id");
  auto name = c.args.opt_text("name");
  auto executable = c.args.opt_text("executable");
  auto args = c.args.opt_text_list("args");
  auto env = c.args.opt_object("envVars");
  auto working_dir = c.args.opt_text("workingDir");
  auto auto_restart = c.args.opt_bool("autoRestart");
  auto shell = c.args.opt_text("shell");

  auto& pool = *c.state.pool;
  // args and env_vars are nullopt when the call leaves them out. shell and working_dir are handed
  // over through db::param whether or not the call named them.
  update_columns(pool, "agents", id,
                 {{"name", sent(name)},
                  {"executable", sent(executable)},
                  {"args", args ? sent(std::optional(args_text(*args))) : std::nullopt},
                  {"env_vars", env ? sent(std::optional(env_text(*env))) : std::nullopt},
                  {"auto_restart", sent(auto_restart)},
                  {"shell", db::param(normalize_shell_id(shell))},
                  {"working_dir", db::param(working_dir)}});
  return fetch_agent(pool, id).to_json();
}

base::Json delete_agent(ipc::Call& c) {
  auto id = c.args.text("id");
  // An id that matches no row deletes nothing and still answers null.
  c.state.pool->execute("DELETE FROM agents WHERE id = ?", {id});
  return nullptr;
}

base::Json spawn_agent(ipc::Call& c) {
  auto agent_id = c.args.text("agentId");
  // One search path serves both the shell lookup and the start of the session, so the two work
  // from the same one.
  SearchPath search_path(c.received);
  auto start = prepare_agent_start(*c.state.pool, agent_id, search_path.lookup_fn());
  return start_session(c.state, c.app, pty::SessionKind::Agent, std::move(start), search_path);
}

base::Json agent_templates(ipc::Call&) {
  base::Json out = base::Json::array();
  for (const auto& t : get_agent_templates()) {
    base::Json j = base::Json::object();
    j["name"] = t.name;
    j["executable"] = t.executable;
    j["args"] = t.args;
    j["description"] = t.description;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace

base::Json Agent::to_json() const {
  // The order of these assignments is the order of keys in the answer.
  base::Json j = base::Json::object();
  j["id"] = id;
  j["projectId"] = project_id;
  j["name"] = name;
  j["executable"] = executable;
  j["args"] = args;
  j["envVars"] = env_vars;
  j["workingDir"] = base::opt_json(working_dir);
  j["autoRestart"] = auto_restart;
  j["shell"] = base::opt_json(shell);
  j["sortOrder"] = sort_order;
  j["createdAt"] = created_at;
  return j;
}

AgentRow agent_row_from(const db::Row& row) {
  AgentRow r;
  r.id = row.text("id");
  r.project_id = row.text("project_id");
  r.name = row.text("name");
  r.executable = row.text("executable");
  r.args = row.text("args");
  r.env_vars = row.text("env_vars");
  r.working_dir = row.opt_text("working_dir");
  r.auto_restart = row.boolean("auto_restart");
  r.shell = row.opt_text("shell");
  r.sort_order = row.i64("sort_order");
  r.created_at = row.text("created_at");
  return r;
}

Agent agent_from_row(AgentRow row) {
  Agent a;
  a.id = std::move(row.id);
  a.project_id = std::move(row.project_id);
  a.name = std::move(row.name);
  a.executable = std::move(row.executable);
  // With exceptions turned off, text that does not parse gives a discarded value, for which
  // is_array and is_object are false, so the defaults of Agent stay.
  auto args = base::Json::parse(row.args, nullptr, false);
  if (args.is_array()) {
    // get would throw on an element that is no string, so the list is taken whole or not at all:
    // ["run", 3] leaves args empty.
    bool all_strings = true;
    for (const auto& e : args) all_strings = all_strings && e.is_string();
    if (all_strings) a.args = args.get<std::vector<std::string>>();
  }
  auto env = base::Json::parse(row.env_vars, nullptr, false);
  if (env.is_object()) a.env_vars = sorted_members(env);
  a.working_dir = std::move(row.working_dir);
  a.auto_restart = row.auto_restart;
  a.shell = std::move(row.shell);
  a.sort_order = row.sort_order;
  a.created_at = std::move(row.created_at);
  return a;
}

Agent fetch_agent(db::Pool& pool, const std::string& id) {
  auto row = pool.fetch_optional(std::string(SELECT_AGENT_COLUMNS) + "WHERE id = ?", {id});
  if (!row) throw db::Error(db::NO_ROWS_TEXT);
  return agent_from_row(agent_row_from(*row));
}

std::vector<AgentTemplate> get_agent_templates() {
  return {
      {"Claude Code", "claude", {}, "Anthropic Claude Code CLI"},
      {"Codex", "codex", {}, "OpenAI Codex CLI"},
      {"Gemini CLI", "gemini", {}, "Google Gemini CLI"},
      {"Aider", "aider", {}, "Aider AI pair programmer"},
      {"Cursor Agent", "cursor-agent", {}, "Cursor terminal agent"},
      {"Qwen Code", "qwen", {}, "Alibaba Qwen Code CLI"},
      {"OpenCode", "opencode", {}, "OpenCode terminal agent"},
      {"Goose", "goose", {"session"}, "Block Goose AI agent (interactive session)"},
      {"Ollama", "ollama", {"run", "llama3"}, "Ollama local model chat"},
  };
}

// Starts nothing itself: it reads the agent and its project folder, throws at the first check that
// fails, and returns program, arguments, folder and environment. lookup is used only when the
// agent names a shell.
SessionStart prepare_agent_start(db::Pool& pool, const std::string& agent_id, const ExecutableLookup& lookup) {
  auto agent = fetch_agent(pool, agent_id);
  auto folder = fetch_project_path(pool, agent.project_id);
  if (!folder) throw db::Error(db::NO_ROWS_TEXT);
  refuse_nul(*folder, "project folder");

  std::string cwd = agent.working_dir ? resolve_in_folder(*folder, *agent.working_dir) : *folder;
  refuse_nul(cwd, "agent working directory");

  auto root = fetch_project_path(pool, agent.project_id);
  if (!root) throw ipc::CommandError("project not found");
  std::string error;
  // The two folders are compared in canonical form, so each has to resolve first; error carries
  // the reason into the message.
  auto canonical_root = canonical_path(*root, error);
  if (!canonical_root) throw ipc::CommandError("project folder unavailable (" + *root + "): " + error);
  auto canonical_cwd = canonical_path(cwd, error);
  if (!canonical_cwd) throw ipc::CommandError("agent working directory unavailable (" + cwd + "): " + error);
  if (!is_within_folder(*canonical_cwd, *canonical_root))
    throw ipc::CommandError("agent working directory (" + cwd + ") is outside the project folder (" + *root + ")");

  std::vector<std::pair<std::string, std::string>> env;
  for (auto it = agent.env_vars.begin(); it != agent.env_vars.end(); ++it) {
    // agent_from_row keeps values that are no strings; they are dropped here, before their names
    // are checked.
    if (!it->is_string()) continue;
    const std::string& name = it.key();
    refuse_nul(name, "environment variable name");
    if (name.empty()) throw ipc::CommandError("environment variable name is empty");
    // An environment entry is written NAME=value and split at its first '=': the name A=B with
    // value c would read as A with value B=c.
    if (name.find('=') != std::string::npos)
      throw ipc::CommandError("environment variable name contains '=': " + name);
    refuse_nul(it->get<std::string>(), "value of environment variable " + name);
    env.emplace_back(name, it->get<std::string>());
  }

  // A new process gets its program and arguments as C strings, which end at the first NUL, so the
  // rest of such a text would be lost.
  refuse_nul(agent.executable, "agent executable");
  for (const auto& arg : agent.args) refuse_nul(arg, "agent argument");

  // executable and args are copied, as the shell case below still reads them from agent.
  SessionStart start{agent.executable, agent.args, cwd, agent.project_id, std::move(env), agent.name};
  // Without a shell, or with an empty one or "auto", the program gets its arguments as a list.
  // Otherwise program and arguments become one line, quoted for that shell, and the shell takes
  // the program's place; folder, environment, project and name stay as set.
  if (agent.shell && !agent.shell->empty() && *agent.shell != "auto") {
    auto line = build_shell_line(agent.executable, agent.args, quote_style_for(*agent.shell));
    auto shell = shell_command(line, agent.shell, lookup);
    start.program = std::move(shell.program);
    start.args = std::move(shell.args);
  }
  return start;
}

void register_agents_commands(ipc::CommandTable& table) {
  table.add("get_agents", ipc::Mode::Async, {.required = {"projectId"}}, get_agents);
  table.add("create_agent", ipc::Mode::Async,
            {.required = {"projectId", "name", "executable", "args", "envVars"},
             .optional = {"workingDir", "autoRestart", "shell"}},
            create_agent);
  table.add("update_agent", ipc::Mode::Async,
            {.required = {"id"},
             .optional = {"name", "executable", "args", "envVars", "workingDir", "autoRestart", "shell"}},
            update_agent);
  table.add("delete_agent", ipc::Mode::Async, {.required = {"id"}}, delete_agent);
  // The one answer here built without the database, and the one command added as Sync.
  table.add("get_agent_templates", ipc::Mode::Sync, {}, agent_templates);
  table.add("spawn_agent", ipc::Mode::Async, {.required = {"agentId"}}, spawn_agent, &session_start_lane());
}

}  // namespace commands
