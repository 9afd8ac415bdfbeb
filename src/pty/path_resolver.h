// The executable search path given to every program started in a session (our
// PATH, the login shell's PATH, fixed system and tool folders, installed node
// versions) and the lookup of programs on it. Starts that ask for the same
// login-shell probe while it runs share its answer, and so do starts that asked
// before the last run began (they waited for their turn meanwhile); any other
// start probes again.
//
// augmented_path() starts the user's login shell (with a time limit), so callers
// that hold the session manager's lock compute it beforehand; see
// pty::prepare_launch in pty/manager.h.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pty {

// A login-shell probe that has not printed its PATH by then is killed (its whole
// process group), so a slow shell start-up file cannot hold up a session start.
constexpr auto LOGIN_SHELL_PROBE_LIMIT = std::chrono::seconds(3);

// What the search path is computed from. inputs_from_environment() reads PATH,
// SHELL and HOME (USERPROFILE where HOME is unset); tests build their own.
struct SearchInputs {
  std::optional<std::string> path;
  std::optional<std::string> shell;  // probed for its PATH; "/bin/zsh" when unset
  std::optional<std::string> home;
  bool run_probes = true;
  // When the start asked for its search path; none means now.
  std::optional<std::chrono::steady_clock::time_point> asked_at;
};
SearchInputs inputs_from_environment();

// The folders joined with ':'. Folders under the home folder come first, then the
// others, each group sorted by path components; a folder given twice (up to
// repeated or trailing separators and "." components) appears once, in the form
// first met. Empty and relative entries, and entries that hold ':' or are not
// valid UTF-8, are left out.
std::string augmented_path();
std::string augmented_path(const SearchInputs& inputs);

// The path of an existing file for a program name or path; throws
// std::runtime_error with the text to show:
//   "executable is required"
//   "Unable to spawn {} because it was not found in PATH. Install it first, or
//    edit the agent and use the full executable path. Searched PATH: {}"
//   "Unable to spawn {} because it does not exist on the filesystem."
// A bare name is searched on augmented_path() (so this runs the probes); the
// overload with `search_path` searches that instead and runs nothing.
std::string resolve_executable(const std::string& name);
std::string resolve_executable(const std::string& name, const std::string& search_path,
                               const std::optional<std::string>& home);

// Adds <entry>/bin of every entry of `root` whose bin folder holds "node" or
// "node.exe" (links followed). An unreadable root adds nothing.
void collect_child_bin_dirs(const std::filesystem::path& root, std::vector<std::filesystem::path>& out);

// The PATH a login shell reports: `shell` run with `flag` ("-lc" or "-lic") and
// printf %s "$PATH"; nothing when it fails, prints nothing or passes the limit.
// A call made while the same shell is being probed with the same flag waits for
// that run and answers what it answered; a call `asked_at` a moment no later than
// the start of the last finished run takes that run's answer.
std::optional<std::string> probe_shell_path(
    const std::string& shell, const std::string& flag,
    std::optional<std::chrono::steady_clock::time_point> asked_at = std::nullopt);

}  // namespace pty
