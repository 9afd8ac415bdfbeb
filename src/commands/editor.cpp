/*
 * Keeps one row per project with its open files and the active one. Saving encodes the list of
 * paths as JSON text; loading parses that text again and falls back to an empty list when there is
 * no row or the text is not a list of strings.
 */
#include "commands/editor.h"

#include "state/app_state.h"

namespace commands {

namespace {

// ON CONFLICT(project_id) needs a unique constraint on that column; a second save for a project
// then overwrites its row and renews updated_at.
constexpr const char* UPSERT_EDITOR_STATE_SQL =
    "INSERT INTO editor_state (project_id, open_files, active_file, updated_at) VALUES (?, ?, ?, "
    "CURRENT_TIMESTAMP) ON CONFLICT(project_id) DO UPDATE SET open_files = excluded.open_files, "
    "active_file = excluded.active_file, updated_at = CURRENT_TIMESTAMP";

base::Json save_editor_state(ipc::Call& c) {
  std::string project_id = c.args.text("projectId");
  std::vector<std::string> open_files = c.args.text_list("openFiles");
  std::optional<std::string> active_file = c.args.opt_text("activeFile");
  std::string encoded = base::Json(open_files).dump();  // compact, UTF-8 kept as is
  c.state.pool->execute(UPSERT_EDITOR_STATE_SQL, {project_id, encoded, db::param(active_file)});
  return nullptr;
}

base::Json get_editor_state(ipc::Call& c) {
  std::string project_id = c.args.text("projectId");
  auto row = c.state.pool->fetch_optional("SELECT open_files, active_file FROM editor_state WHERE project_id = ?",
                                          {project_id});
  base::Json open_files = base::Json::array();
  std::optional<std::string> active_file;
  if (row) {
    std::string stored = row->text("open_files");
    active_file = row->opt_text("active_file");
    base::Json parsed = base::Json::parse(stored, nullptr, false);
    bool all_strings = parsed.is_array();
    if (all_strings)
      for (const auto& e : parsed)
        if (!e.is_string()) all_strings = false;
    // One element of another kind discards the whole list: ["a.txt", 7] gives []. The stored
    // active_file is returned even then.
    if (all_strings) open_files = parsed;
  }
  base::Json out = base::Json::object();
  out["openFiles"] = open_files;
  out["activeFile"] = base::opt_json(active_file);
  return out;
}

}  // namespace

void register_editor_commands(ipc::CommandTable& table) {
  table.add("save_editor_state", ipc::Mode::Async,
            {.required = {"projectId", "openFiles"}, .optional = {"activeFile"}}, save_editor_state);
  table.add("get_editor_state", ipc::Mode::Async, {.required = {"projectId"}}, get_editor_state);
}

}  // namespace commands
