/*
 * Connects projects to VS Code, either through a local web server or through the desktop program.
 * Both ways of opening start from a project id, which canonical_project_folder turns into a real
 * directory before anything is launched. The web commands share one manager in the application
 * state and reach it through its lock, whereas launch_vscode keeps no state and tries launchers in
 * turn until one succeeds.
 */
#include "commands/vscode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>

#include "commands/projects.h"
#include "pty/path_resolver.h"
#include "state/app_state.h"
#include "util/errors.h"
#include "util/process.h"
#include "util/text.h"
#include "util/utf8.h"
#include "vscode_web/manager.h"
#include "vscode_web/resolve.h"

namespace commands {

namespace fs = std::filesystem;

namespace {

// The desktop launcher starts VS Code in the background and returns; one that
// takes longer than this is treated as failed (and its group killed).
constexpr auto LAUNCHER_LIMIT = std::chrono::seconds(60);
// Sent when a started VS Code Web server ends by itself: {port, message}.
constexpr const char* VSCODE_WEB_EXIT_EVENT = "vscode-web:exit";
const char* const LAUNCHER_NAMES[] = {"code", "code-insiders"};
const char* const LAUNCHER_FILES[] = {"/usr/share/code/bin/code", "/usr/share/code-insiders/bin/code-insiders",
                                      "/snap/bin/code"};

// The type check matters because directories usually carry the execute bit too. stat follows
// symbolic links, so a link to an executable regular file passes.
bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

base::Json get_vscode_web_status(ipc::Call&) { return vscode_web::get_status(vscode_web::default_search_places()); }

base::Json start_vscode_web_editor(ipc::Call& c) {
  std::string project_id = c.args.text("projectId");
  c.args.text("projectPath");  // required, but the folder comes from the project's record
  fs::path folder = canonical_project_folder(*c.state.pool, project_id);
  vscode_web::StartContext ctx{vscode_web::default_search_places(), c.app->app_data_dir(), {}};
  // The server may end after the app handle is gone, so the callback holds a weak pointer: it
  // neither prolongs the handle's life nor emits through a dead one.
  ctx.on_exit = [app = std::weak_ptr<base::AppHandle>(c.app)](std::uint16_t port, const std::string& message) {
    if (auto handle = app.lock()) handle->emit(VSCODE_WEB_EXIT_EVENT, base::Json{{"port", port}, {"message", message}});
  };
  // Taken after the folder is resolved, so the database lookup and path resolution do not hold up
  // other users of the manager.
  auto manager = c.state.vscode_web_manager->lock();
  try {
    return manager->start(project_id, folder, ctx).to_json();
  } catch (const std::runtime_error& e) {
    throw ipc::CommandError(e.what());
  }
}

base::Json stop_vscode_web_editor(ipc::Call& c) {
  std::string project_id = c.args.text("projectId");
  c.state.vscode_web_manager->lock()->stop(project_id);
  return nullptr;
}

base::Json open_project_in_vscode(ipc::Call& c) {
  std::string project_id = c.args.text("projectId");
  launch_vscode(canonical_project_folder(*c.state.pool, project_id));
  return nullptr;
}

}  // namespace

fs::path canonical_project_folder(db::Pool& pool, const std::string& project_id) {
  std::optional<std::string> stored = fetch_project_path(pool, project_id);
  if (!stored) throw ipc::CommandError("The selected project no longer exists.");
  // A C string stops at its first NUL, so without this check realpath would resolve a shortened
  // path instead of the stored one.
  if (util::has_nul(*stored)) throw ipc::CommandError("The project folder cannot be opened: the path contains a NUL byte");
  char* real = ::realpath(stored->c_str(), nullptr);
  // The error text must be read straight after realpath fails, before another call can overwrite
  // errno.
  if (!real) throw ipc::CommandError("The project folder cannot be opened: " + util::last_os_error());
  fs::path folder(real);
  ::free(real);
  // realpath also succeeds for regular files, so being a directory needs its own check.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw ipc::CommandError("The selected project path is not a folder.");
  return folder;
}

// Gathers the candidates first, names on the search path before fixed install files, then runs
// them one at a time. Returning early is the success path; reaching the end means that none was
// found or each one tried failed.
void launch_vscode(const fs::path& folder) {
  std::vector<fs::path> launchers;
  for (const char* name : LAUNCHER_NAMES) {
    // A name that cannot be resolved is simply left out, since another launcher may still exist.
    try {
      launchers.emplace_back(pty::resolve_executable(name));
    } catch (const std::exception&) {
    }
  }
  for (const char* file : LAUNCHER_FILES)
    if (is_executable_file(file)) launchers.emplace_back(file);

  std::set<fs::path> tried;  // one program under two names runs once
  std::string detail;
  for (const auto& launcher : launchers) {
    std::error_code ec;
    fs::path real = fs::canonical(launcher, ec);
    // Duplicates are recognised by their canonical path: if /usr/bin/code links to
    // /usr/share/code/bin/code, the second is skipped, even when the first run failed. When
    // canonicalisation fails, the path as found serves as the key.
    if (!tried.insert(ec ? launcher : real).second) continue;
    try {
      util::ProcessOutcome outcome = util::run_program({launcher.string(), folder.string()}, LAUNCHER_LIMIT);
      if (outcome.success()) return;
      // Each failure replaces the previous detail, so the final error carries the last one.
      // Launcher output may not be valid UTF-8, hence the lossy decoding.
      detail = outcome.timed_out ? "the launcher did not finish in time" : util::trim_ascii(util::utf8::decode_lossy(outcome.err));
    } catch (const util::ProcessStartError& e) {
      detail = e.what();
    }
  }
  throw ipc::CommandError(std::string(VSCODE_NOT_INSTALLED_TEXT) + (detail.empty() ? "" : " " + detail));
}

void register_vscode_commands(ipc::CommandTable& table) {
  table.add("get_vscode_web_status", ipc::Mode::Async, {}, get_vscode_web_status);
  table.add("start_vscode_web_editor", ipc::Mode::Async,
            {.required = {"projectId", "projectPath"}}, start_vscode_web_editor);
  table.add("stop_vscode_web_editor", ipc::Mode::Async, {.required = {"projectId"}}, stop_vscode_web_editor);
  table.add("open_project_in_vscode", ipc::Mode::Async, {.required = {"projectId"}}, open_project_in_vscode);
}

}  // namespace commands
