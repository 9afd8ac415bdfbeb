#include "commands/session_start.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ipc/dispatcher.h"
#include "pty/manager.h"
#include "pty/path_resolver.h"
#include "runtime/runtime.h"
#include "state/app_state.h"
#include "util/errors.h"

namespace commands {

namespace {
// Starts that run at once. Each is short (the search path, a terminal, a child
// and its reader); more of them at once only contend with each other.
constexpr std::size_t CONCURRENT_STARTS = 4;
}  // namespace

runtime::Lane& session_start_lane() {
  static runtime::Lane* lane = new runtime::Lane(CONCURRENT_STARTS);  // outlives every task
  return *lane;
}

std::optional<std::string> canonical_path(const std::string& path, std::string& error) {
  if (util::has_nul(path)) {
    error = util::os_error_text(EINVAL);
    return std::nullopt;
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    error = util::os_error_text(errno);
    return std::nullopt;
  }
  return std::string(resolved.get());
}

const std::string& SearchPath::path() {
  if (!path_) {
    auto inputs = pty::inputs_from_environment();
    inputs.asked_at = asked_at_;
    home_ = inputs.home;
    path_ = pty::augmented_path(inputs);
  }
  return *path_;
}

const std::optional<std::string>& SearchPath::home() {
  path();
  return home_;
}

std::optional<std::string> SearchPath::lookup(const std::string& name) {
  try {
    return pty::resolve_executable(name, path(), home());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::function<std::optional<std::string>(const std::string&)> SearchPath::lookup_fn() {
  return [this](const std::string& name) { return lookup(name); };
}

std::string start_session(state::AppState& state, std::shared_ptr<base::AppHandle> app, pty::SessionKind kind,
                          SessionStart start, SearchPath& search_path) {
  // The search-path probes and the program lookup run before the manager is locked.
  pty::PreparedLaunch launch = pty::prepare_launch(start.program, search_path.path(), search_path.home());
  // So do the terminal and the program.
  pty::PtySession session = pty::start_session(kind, std::move(start.project_id), launch, std::move(start.args),
                                               std::move(start.cwd), std::move(start.env), pty::INITIAL_PTY_COLS,
                                               pty::INITIAL_PTY_ROWS, std::move(app));
  session.name = std::move(start.name);
  auto manager = state.pty_manager->lock();
  manager->reap_exited();
  return manager->insert(std::move(session));
}

std::string resolve_in_folder(const std::string& folder, const std::string& dir) {
  if (dir.empty() || dir.front() == '/') return dir;
  return (std::filesystem::path(folder) / dir).string();
}

void refuse_nul(const std::string& text, const std::string& what) {
  if (util::has_nul(text)) throw ipc::CommandError(what + " contains a NUL character");
}

}  // namespace commands
