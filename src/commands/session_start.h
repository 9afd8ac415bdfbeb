// What agents and saved commands hand to the session manager, and the checks
// made before: working directories confined to project folders by whole path
// components, and texts that would reach execve, chdir or setenv refused when
// they hold a NUL.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pty/session.h"

namespace base {
class AppHandle;
}
namespace state {
struct AppState;
}

namespace runtime {
class Lane;
}

namespace commands {

// The commands that start sessions (terminals, agents, saved commands) take turns
// on this lane: a burst of hundreds of starts then leaves workers, the CPU and
// the UI thread to the other calls in between.
runtime::Lane& session_start_lane();

struct SessionStart {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;  // as chosen, not canonical
  std::optional<std::string> project_id;
  std::vector<std::pair<std::string, std::string>> env;
  std::string name;  // the agent's or saved command's own name
};

// Resolves links, "." and ".." of an existing path; no value when that fails,
// with `error` set to the system's text.
std::optional<std::string> canonical_path(const std::string& path, std::string& error);

// One computation of the executable search path for one start (or one shell
// listing): the login-shell probes run once, on first use, however many programs
// are looked up on it, and the started child gets the same PATH.
class SearchPath {
 public:
  // `asked_at`: when the start was asked for (see pty::SearchInputs).
  explicit SearchPath(std::optional<std::chrono::steady_clock::time_point> asked_at = std::nullopt)
      : asked_at_(asked_at) {}
  const std::string& path();
  const std::optional<std::string>& home();
  // The resolved path of `name` on this search path, or no value.
  std::optional<std::string> lookup(const std::string& name);
  // `lookup` as a function for the shell-line helpers; valid while this lives.
  std::function<std::optional<std::string>(const std::string&)> lookup_fn();

 private:
  std::optional<std::chrono::steady_clock::time_point> asked_at_;
  std::optional<std::string> path_;
  std::optional<std::string> home_;
};

// Starts the prepared program as a session of `kind` on `search_path`: locks the
// session manager, removes exited agent and command sessions, spawns at the
// initial size, and answers the session id.
std::string start_session(state::AppState& state, std::shared_ptr<base::AppHandle> app, pty::SessionKind kind,
                          SessionStart start, SearchPath& search_path);

// A relative working directory is taken inside `folder`; an absolute one and
// the empty text stay as they are.
std::string resolve_in_folder(const std::string& folder, const std::string& dir);

// Throws ipc::CommandError("<what> contains a NUL character").
void refuse_nul(const std::string& text, const std::string& what);

}  // namespace commands
