/*
 * Keeps command lines in the commands table and turns a stored one into a terminal session.
 * Creating and updating write the row and then answer with it as read back through fetch_command,
 * so the caller sees what the database holds. A run first passes through prepare_command_run,
 * which loads the row, picks and checks the directory, fills in the variables and wraps the line
 * for a shell; start_session then starts the result. One SearchPath object serves both the shell
 * lookup and the start. A refused check throws before any session exists.
 */
#include "commands/saved_commands.h"

#include <map>

#include "commands/projects.h"
#include "commands/session_start.h"
#include "commands/record_update.h"
#include "commands/terminals.h"
#include "runtime/runtime.h"
#include "state/app_state.h"
#include "util/uuid.h"

namespace commands {

namespace {

// Shared by the list query and fetch_command. It must name every column that command_from_row
// reads, and it ends in a space because the WHERE clause is appended directly.
constexpr const char* SELECT_COMMAND_COLUMNS =
    "SELECT id, project_id, name, description, command, working_dir, category, color, is_global, auto_restart, "
    "shell, sort_order, created_at FROM commands ";
// Used on creation only when the field was not sent; an empty text that was sent is stored as it
// is.
constexpr const char* DEFAULT_CATEGORY = "general";
constexpr const char* DEFAULT_COLOR = "#4c8cf5";
constexpr const char* EM_DASH = "\u2014";
constexpr const char* EN_DASH = "\u2013";

// Builds the result in a separate string and continues behind each hit, so inserted text is not
// searched again. `from` must not be empty: find would then hit at the same position each time and
// the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out += to;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Global commands are mixed in with the project's own, and created_at decides between rows of
// equal sort_order.
base::Json get_commands(ipc::Call& c) {
  auto project_id = c.args.text("projectId");
  auto rows = c.state.pool->fetch_all(std::string(SELECT_COMMAND_COLUMNS) +
                                          "WHERE project_id = ? OR is_global = 1 ORDER BY sort_order ASC, created_at ASC",
                                      {project_id});
  base::Json out = base::Json::array();
  for (const auto& row : rows) out.push_back(command_from_row(row).to_json());
  return out;
}

// projectId is registered as optional, so its absence is answered here with a message of its own.
// Even a global command must be sent with a project, although none is stored for it.
base::Json create_command(ipc::Call& c) {
  auto project_id = c.args.opt_text("projectId");
  auto name = c.args.text("name");
  auto description = c.args.opt_text("description");
  auto command = c.args.text("command");
  auto working_dir = c.args.opt_text("workingDir");
  auto category = c.args.opt_text("category");
  auto color = c.args.opt_text("color");
  auto is_global = c.args.opt_bool("isGlobal").value_or(false);
  auto auto_restart = c.args.opt_bool("autoRestart").value_or(false);
  auto shell = c.args.opt_text("shell");

  if (!project_id) throw ipc::CommandError("A project is required when creating a command.");
  auto id = util::new_uuid_v4();
  // A global command is stored with no project. That later decides how it runs: its directory may
  // lie in any registered project folder, and update_command refuses to make it non-global.
  std::optional<std::string> stored_project = is_global ? std::nullopt : project_id;
  c.state.pool->execute(
      "INSERT INTO commands (id, project_id, name, description, command, working_dir, category, color, is_global, "
      "auto_restart, shell) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, db::param(stored_project), name, db::param(description), command, db::param(working_dir),
       category.value_or(DEFAULT_CATEGORY), color.value_or(DEFAULT_COLOR), db::param(is_global),
       db::param(auto_restart), db::param(normalize_shell_id(shell))});
  // The INSERT names neither sort_order nor created_at, so these are known only after reading the
  // row back.
  return fetch_command(*c.state.pool, id).to_json();
}

base::Json update_command(ipc::Call& c) {
  auto id = c.args.text("id");
  auto name = c.args.opt_text("name");
  auto description = c.args.opt_text("description");
  auto command = c.args.opt_text("command");
  auto working_dir = c.args.opt_text("workingDir");
  auto category = c.args.opt_text("category");
  auto color = c.args.opt_text("color");
  auto is_global = c.args.opt_bool("isGlobal");
  auto auto_restart = c.args.opt_bool("autoRestart");
  auto shell = c.args.opt_text("shell");

  auto& pool = *c.state.pool;
  // A command without a project is listed only because it is global; clearing the
  // flag would leave a row that no project lists. Checked before any write.
  if (is_global && !*is_global) {
    auto row = pool.fetch_optional("SELECT project_id FROM commands WHERE id = ?", {id});
    // An unknown id yields no row and passes this check; the closing fetch_command has no row to
    // return for it and throws.
    if (row && !row->opt_text("project_id"))
      throw ipc::CommandError("A command without a project must stay global: it would be listed nowhere.");
  }
  update_columns(pool, "commands", id,
                 {{"name", sent(name)},
                  {"command", sent(command)},
                  {"category", sent(category)},
                  {"color", sent(color)},
                  {"is_global", sent(is_global)},
                  {"auto_restart", sent(auto_restart)},
                  {"description", db::param(description)},
                  {"working_dir", db::param(working_dir)},
                  {"shell", db::param(normalize_shell_id(shell))}});
  return fetch_command(pool, id).to_json();
}

// Deleting an unknown id matches no row and is no error. Sessions already started from the command
// are not touched.
base::Json delete_command(ipc::Call& c) {
  auto id = c.args.text("id");
  c.state.pool->execute("DELETE FROM commands WHERE id = ?", {id});
  return nullptr;
}

base::Json run_command(ipc::Call& c) {
  auto command_id = c.args.text("commandId");
  auto vars = c.args.text_map("vars");
  auto cwd = c.args.opt_text("cwd");
  // Must outlive the function from lookup_fn, which points back to this object. Passing it on to
  // start_session as well means the search path is computed once for the whole run.
  SearchPath search_path(c.received);
  auto start = prepare_command_run(*c.state.pool, command_id, vars, cwd, search_path.lookup_fn());
  return start_session(c.state, c.app, pty::SessionKind::Command, std::move(start), search_path);
}

base::Json shell_info_json(const ShellInfo& s) {
  base::Json j = base::Json::object();
  j["id"] = s.id;
  j["label"] = s.label;
  j["path"] = base::opt_json(s.path);
  return j;
}

// Looking up shells may run login-shell probes, so the work is handed to run_blocking. The
// SearchPath lives inside the task, next to the lookup that refers to it.
base::Json list_shells(ipc::Call&) {
  std::vector<ShellInfo> shells;
  try {
    shells = runtime::Runtime::shared().run_blocking([] {
      SearchPath search_path;
      return list_shells_blocking(search_path.lookup_fn());
    });
  } catch (const std::exception& e) {
    // Whatever escapes the task becomes a CommandError, with a prefix that tells where it came
    // from.
    throw ipc::CommandError(std::string("list_shells task failed: ") + e.what());
  }
  base::Json out = base::Json::array();
  for (const auto& s : shells) out.push_back(shell_info_json(s));
  return out;
}

}  // namespace

// Keys are in camel case while the columns use underscores. Every key is present in the result; an
// optional field without a value goes through opt_json instead of being left out.
base::Json Command::to_json() const {
  base::Json j = base::Json::object();
  j["id"] = id;
  j["projectId"] = base::opt_json(project_id);
  j["name"] = name;
  j["description"] = base::opt_json(description);
  j["command"] = command;
  j["workingDir"] = base::opt_json(working_dir);
  j["category"] = category;
  j["color"] = color;
  j["isGlobal"] = is_global;
  j["autoRestart"] = auto_restart;
  j["shell"] = base::opt_json(shell);
  j["sortOrder"] = sort_order;
  j["createdAt"] = created_at;
  return j;
}

// Columns read with opt_text may be NULL, the others are expected to hold a value. A new column
// needs a line here, in SELECT_COMMAND_COLUMNS and in to_json.
Command command_from_row(const db::Row& row) {
  Command c;
  c.id = row.text("id");
  c.project_id = row.opt_text("project_id");
  c.name = row.text("name");
  c.description = row.opt_text("description");
  c.command = row.text("command");
  c.working_dir = row.opt_text("working_dir");
  c.category = row.text("category");
  c.color = row.text("color");
  c.is_global = row.boolean("is_global");
  c.auto_restart = row.boolean("auto_restart");
  c.shell = row.opt_text("shell");
  c.sort_order = row.i64("sort_order");
  c.created_at = row.text("created_at");
  return c;
}

Command fetch_command(db::Pool& pool, const std::string& id) {
  auto row = pool.fetch_optional(std::string(SELECT_COMMAND_COLUMNS) + "WHERE id = ?", {id});
  if (!row) throw db::Error(db::NO_ROWS_TEXT);
  return command_from_row(*row);
}

std::string fill_command_line(const std::string& text, const std::vector<std::pair<std::string, std::string>>& vars) {
  std::map<std::string, std::string> placeholders;
  // When a name occurs twice in vars, the later value wins.
  for (const auto& [name, value] : vars) placeholders["{{" + name + "}}"] = value;

  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Where placeholders of two names both start here ("{{a}}" and "{{a}}b}}"),
    // the longer one is filled, so the result never depends on the order of vars.
    const std::pair<const std::string, std::string>* hit = nullptr;
    // Only a position that starts with two braces can match, so the placeholders are not compared
    // anywhere else. Near the end of the text, compare shortens the range itself and cannot read
    // past it.
    if (text.compare(i, 2, "{{") == 0) {
      for (const auto& entry : placeholders)
        if (text.compare(i, entry.first.size(), entry.first) == 0 && (!hit || entry.first.size() > hit->first.size()))
          hit = &entry;
    }
    if (hit) {
      // With a = "{{b}}" and b = "x", the text "run {{a}}" becomes "run {{b}}": i jumps behind the
      // placeholder in the source text, and the value is not looked at again.
      out += hit->second;
      i += hit->first.size();
    } else {
      // Copied byte by byte, which leaves multi-byte characters intact. A placeholder whose name
      // is not in vars ends up here and stays in the line.
      out += text[i++];
    }
  }
  // Runs on the filled text, so dashes inside inserted values are replaced too.
  return replace_all(replace_all(out, EM_DASH, "--"), EN_DASH, "-");
}

void ensure_cwd_allowed(db::Pool& pool, const std::optional<std::string>& project_id, const std::string& cwd) {
  std::string error;
  // Links are resolved before comparing: a link inside a project folder that leads to /tmp is
  // judged as /tmp. The directory must exist, since realpath fails otherwise.
  auto canonical = canonical_path(cwd, error);
  if (!canonical) throw ipc::CommandError("command cwd unavailable (" + cwd + "): " + error);
  // A linked command gets at most its own project's row; an unknown project gives no rows and so
  // ends in the throw below.
  auto rows = project_id ? pool.fetch_all("SELECT path FROM projects WHERE id = ?", {*project_id})
                         : pool.fetch_all("SELECT path FROM projects");
  for (const auto& row : rows) {
    std::string ignored;
    auto root = canonical_path(row.text("path"), ignored);
    // A registered folder that cannot be resolved, for instance because it was removed, is passed
    // over so that the remaining ones can still match.
    if (root && is_within_folder(*canonical, *root)) return;
  }
  throw ipc::CommandError("command cwd (" + cwd + ") is outside registered project folders");
}

SessionStart prepare_command_run(db::Pool& pool, const std::string& command_id,
                                 const std::vector<std::pair<std::string, std::string>>& vars,
                                 const std::optional<std::string>& cwd_arg, const ExecutableLookup& lookup) {
  auto command = fetch_command(pool, command_id);
  // Names are checked before values because the message about a value contains the name.
  for (const auto& [name, value] : vars) {
    refuse_nul(name, "variable name");
    refuse_nul(value, "value of variable " + name);
  }

  // The first source present wins: the stored directory, then the project folder, then the
  // caller's cwd. The caller's cwd therefore counts only for a command with neither of the others.
  std::string cwd;
  if (command.working_dir) {
    cwd = *command.working_dir;
    // With the project folder /home/p, a stored "sub" becomes /home/p/sub. A "../x" is joined in
    // the same way and left for ensure_cwd_allowed to judge. An empty stored directory stays empty
    // and fails there, as realpath does not accept it.
    if (command.project_id && !cwd.empty() && cwd.front() != '/') {
      auto folder = fetch_project_path(pool, *command.project_id);
      if (!folder) throw db::Error(db::NO_ROWS_TEXT);
      refuse_nul(*folder, "project folder");
      cwd = resolve_in_folder(*folder, cwd);
    }
  } else if (command.project_id) {
    auto folder = fetch_project_path(pool, *command.project_id);
    if (!folder) throw db::Error(db::NO_ROWS_TEXT);
    cwd = *folder;
  } else if (cwd_arg) {
    cwd = *cwd_arg;
  } else {
    throw ipc::CommandError("command has no working directory and is not linked to a project");
  }
  refuse_nul(cwd, "command working directory");
  // Without a project there is no folder to take a relative directory in, and the
  // program's own working directory is no place to start a command.
  if (!command.project_id && !cwd.empty() && cwd.front() != '/')
    throw ipc::CommandError("command cwd (" + cwd + ") must be an absolute path for a command without a project");
  ensure_cwd_allowed(pool, command.project_id, cwd);

  // The variables were checked above, so once the stored text has passed too, the filled line
  // holds no NUL.
  refuse_nul(command.command, "command line");
  auto line = fill_command_line(command.command, vars);
  auto shell = shell_command(line, command.shell, lookup);
  // The session gets the directory as it was chosen; the canonical form served only for the check.
  // No extra environment is passed.
  return SessionStart{shell.program, shell.args, cwd, command.project_id, {}, command.name};
}

void register_saved_commands(ipc::CommandTable& table) {
  table.add("get_commands", ipc::Mode::Async, {.required = {"projectId"}}, get_commands);
  table.add("create_command", ipc::Mode::Async,
            {.required = {"name", "command"},
             .optional = {"projectId", "description", "workingDir", "category", "color", "isGlobal", "autoRestart",
                          "shell"}},
            create_command);
  table.add("update_command", ipc::Mode::Async,
            {.required = {"id"},
             .optional = {"name", "description", "command", "workingDir", "category", "color", "isGlobal",
                          "autoRestart", "shell"}},
            update_command);
  table.add("delete_command", ipc::Mode::Async, {.required = {"id"}}, delete_command);
  // Shares its lane with the terminal starts, so saved commands and terminals together are held to
  // the lane's limit.
  table.add("run_command", ipc::Mode::Async, {.required = {"commandId", "vars"}, .optional = {"cwd"}}, run_command,
            &session_start_lane());
  table.add("list_shells", ipc::Mode::Async, {}, list_shells);
}

}  // namespace commands
