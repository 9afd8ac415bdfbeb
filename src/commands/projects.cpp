/*
 * Serves the page's project commands from the rows of `projects`. Each handler reads its named
 * arguments, runs its SQL through the shared pool and answers with JSON. Creating and updating
 * read the row back, so the page receives the values the database filled in. project_from_row
 * gives the list and the single answers the same shape.
 */
#include "commands/projects.h"

#include <cstdint>

#include "commands/record_update.h"
#include "state/app_state.h"
#include "util/errors.h"
#include "util/uuid.h"

namespace commands {

namespace {

// Names the same columns as the query in get_projects; project_from_row reads them by name, so a
// column added there has to be added to both.
constexpr const char* SELECT_PROJECT =
    "SELECT id, name, path, color, badge, sort_order, editor_engine, last_opened, created_at, updated_at "
    "FROM projects WHERE id = ?";

base::Json fetch_project(db::Pool& pool, const std::string& id) {
  return project_from_row(pool.fetch_one(SELECT_PROJECT, {id}));
}

base::Json get_projects(ipc::Call& c) {
  // The id comes last to settle remaining ties, so rows equal in all else keep the same order from
  // call to call.
  auto rows = c.state.pool->fetch_all(
      "SELECT id, name, path, color, badge, sort_order, editor_engine, last_opened, created_at, updated_at "
      "FROM projects ORDER BY sort_order ASC, last_opened DESC, created_at DESC, id ASC");
  base::Json out = base::Json::array();
  for (const auto& row : rows) out.push_back(project_from_row(row));
  return out;
}

base::Json create_project(ipc::Call& c) {
  auto name = c.args.text("name");
  auto path = c.args.text("path");
  auto color = c.args.text("color");
  auto badge = c.args.text("badge");
  auto engine = c.args.opt_text("editorEngine");

  // The folder becomes a working directory and a confinement root later: a
  // relative path would be read against wherever the program happens to run.
  if (util::has_nul(path)) throw ipc::CommandError("project path must not contain a NUL character");
  // The empty test comes first because front() is undefined on an empty string. The folder need
  // not exist yet: the path is stored as sent.
  if (path.empty() || path.front() != '/')
    throw ipc::CommandError("project path must be an absolute folder path: " + path);

  auto id = util::new_uuid_v4();
  // A new project goes to the end of the list: with no rows MAX is NULL and the result is -1 + 1 =
  // 0, with a highest sort_order of 4 it is 5.
  c.state.pool->execute(
      "INSERT INTO projects (id, name, path, color, badge, editor_engine, sort_order) VALUES (?, ?, ?, ?, ?, ?, "
      "(SELECT COALESCE(MAX(sort_order), -1) + 1 FROM projects))",
      {id, name, path, color, badge, normalize_editor_engine(engine)});
  return fetch_project(*c.state.pool, id);
}

base::Json update_project(ipc::Call& c) {
  auto id = c.args.text("id");
  auto name = c.args.opt_text("name");
  auto color = c.args.opt_text("color");
  auto badge = c.args.opt_text("badge");
  auto engine = c.args.opt_text("editorEngine");

  auto& pool = *c.state.pool;
  // A field that was not sent becomes a column without a value and is left alone. The engine is
  // normalized only when sent, because normalizing a missing one would store "builtin" over the
  // current choice. updated_at moves only along with a sent column.
  update_columns(pool, "projects", id,
                 {{"name", sent(name)},
                  {"color", sent(color)},
                  {"badge", sent(badge)},
                  {"editor_engine", engine ? sent(std::optional(normalize_editor_engine(engine))) : std::nullopt}},
                 ", updated_at = CURRENT_TIMESTAMP");
  return fetch_project(pool, id);
}

base::Json reorder_projects(ipc::Call& c) {
  auto ids = c.args.text_list("projectIds");
  // One transaction, so that readers do not see half of the new order. The ids c, a, b get 0, 1,
  // 2; an unknown id changes no row but still uses up a position, and projects left out of the
  // list keep their old value.
  db::Transaction tx(c.state.pool->acquire());
  std::int64_t position = 0;
  for (const auto& id : ids) {
    tx.conn().execute("UPDATE projects SET sort_order = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                      {position, id});
    ++position;
  }
  tx.commit();
  return nullptr;
}

base::Json set_last_opened(ipc::Call& c) {
  auto id = c.args.text("id");
  // Leaves updated_at as it is, since opening a project does not edit its record.
  c.state.pool->execute("UPDATE projects SET last_opened = CURRENT_TIMESTAMP WHERE id = ?", {id});
  return nullptr;
}

base::Json delete_project(ipc::Call& c) {
  auto id = c.args.text("id");
  // Removes the record only and does not touch the folder on disk. An unknown id matches no row
  // and still answers null.
  c.state.pool->execute("DELETE FROM projects WHERE id = ?", {id});
  return nullptr;
}

}  // namespace

std::string normalize_editor_engine(const std::optional<std::string>& engine) {
  if (engine && (*engine == "vscode_web" || *engine == "vscodeWeb")) return "vscodeWeb";
  return "builtin";
}

base::Json project_from_row(const db::Row& row) {
  base::Json p = base::Json::object();
  p["id"] = row.text("id");
  p["name"] = row.text("name");
  p["path"] = row.text("path");
  p["color"] = row.text("color");
  p["badge"] = row.text("badge");
  // sort_order and last_opened may be NULL in the table and reach the page as null.
  auto sort = row.opt_i64("sort_order");
  p["sortOrder"] = sort ? base::Json(*sort) : base::Json(nullptr);
  p["editorEngine"] = row.text("editor_engine");
  p["lastOpened"] = base::opt_json(row.opt_text("last_opened"));
  p["createdAt"] = row.text("created_at");
  p["updatedAt"] = row.text("updated_at");
  return p;
}

std::optional<std::string> fetch_project_path(db::Pool& pool, const std::string& project_id) {
  auto row = pool.fetch_optional("SELECT path FROM projects WHERE id = ?", {project_id});
  if (!row) return std::nullopt;
  return row->text("path");
}

// Fields listed as optional are read with opt_text in their handlers, required ones with text or
// text_list, so a list and its handler have to change together.
void register_projects_commands(ipc::CommandTable& table) {
  table.add("get_projects", ipc::Mode::Async, {}, get_projects);
  table.add("create_project", ipc::Mode::Async,
            {.required = {"name", "path", "color", "badge"}, .optional = {"editorEngine"}}, create_project);
  table.add("update_project", ipc::Mode::Async,
            {.required = {"id"}, .optional = {"name", "color", "badge", "editorEngine"}}, update_project);
  table.add("reorder_projects", ipc::Mode::Async, {.required = {"projectIds"}}, reorder_projects);
  table.add("set_last_opened", ipc::Mode::Async, {.required = {"id"}}, set_last_opened);
  table.add("delete_project", ipc::Mode::Async, {.required = {"id"}}, delete_project);
}

}  // namespace commands
