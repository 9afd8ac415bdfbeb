/*
 * Opens, feeds, resizes, lists and ends the sessions held by one shared session manager, and finds
 * shells to run in them. A session is started first and inserted afterwards, and it is taken out
 * of the manager before it is ended. The manager's lock is therefore free during slow steps:
 * starting and ending programs, writing to a terminal and reading process trees. Several handlers
 * call reap_exited before using the sessions, so that finished ones are cleared away first.
 * is_within_folder is the containment test used for a new terminal's directory and for saved
 * commands.
 */
#include "commands/terminals.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "commands/projects.h"
#include "commands/session_start.h"
#include "pty/manager.h"
#include "pty/path_resolver.h"
#include "pty/resource_usage.h"
#include "state/app_state.h"
#include "util/errors.h"
#include "util/utf8.h"

namespace commands {

namespace fs = std::filesystem;

namespace {

// Order matters: detect_shell takes the first entry that resolves, and detect_shells lists them in
// this order.
constexpr const char* SHELL_CANDIDATES[] = {
    "/bin/zsh",          "/bin/bash",           "/bin/sh",          "/bin/dash",
    "/bin/ksh",          "/bin/fish",           "/usr/local/bin/fish", "/opt/homebrew/bin/fish",
    "/usr/local/bin/nu", "/opt/homebrew/bin/nu", "/usr/local/bin/xonsh", "/opt/homebrew/bin/bash",
    "/opt/homebrew/bin/zsh", "/usr/local/bin/bash", "/usr/local/bin/zsh"};
constexpr const char* FALLBACK_SHELL = "/bin/sh";

// Turns the exception for a path that does not resolve into no value, so that callers can simply
// go on to the next candidate.
std::optional<std::string> accepted_candidate(const char* candidate) {
  try {
    // Candidates are paths, so the lookup runs no search-path probe.
    return pty::resolve_executable(candidate, "", std::nullopt);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The canonical form of `path`, or the system's error text.
fs::path canonical_or_throw(const std::string& path, const std::string& failure_prefix) {
  // A string can hold a NUL but system calls stop at it, so a different, shorter path would be
  // looked up.
  if (util::has_nul(path)) throw ipc::CommandError(failure_prefix + "the path contains a NUL character");
  std::error_code ec;
  // Resolves links and dot components and fails when the path does not exist, so both folders
  // compared later are real ones.
  fs::path out = fs::canonical(path.empty() ? fs::path() : fs::path(path), ec);
  if (ec) throw ipc::CommandError(failure_prefix + util::os_error_text(ec.value()));
  return out;
}

// Both folders are made canonical for the comparison only; the session is started with cwd as it
// was sent. All checks come before the launch, so a refused call starts nothing.
base::Json spawn_terminal(ipc::Call& c) {
  std::string project_id = c.args.text("projectId");
  std::optional<std::string> shell = c.args.opt_text("shell");
  std::string cwd = c.args.text("cwd");

  auto folder = fetch_project_path(*c.state.pool, project_id);
  if (!folder) throw ipc::CommandError("project not found");
  fs::path root = canonical_or_throw(*folder, "project folder unavailable (" + *folder + "): ");
  fs::path dir = canonical_or_throw(cwd, "terminal cwd unavailable (" + cwd + "): ");
  if (!is_within_folder(dir, root))
    throw ipc::CommandError("terminal cwd (" + cwd + ") is outside the project folder (" + *folder + ")");

  // A shell that was sent is used as it is; detection runs only when there is none.
  std::string program = shell ? *shell : detect_shell();
  // The search-path probes run before the manager is locked.
  pty::PreparedLaunch launch = pty::prepare_launch(program, c.received);

  // The terminal and its program start before the manager is locked.
  pty::PtySession session = pty::start_session(pty::SessionKind::Terminal, project_id, launch, {}, cwd, {},
                                               pty::INITIAL_PTY_COLS, pty::INITIAL_PTY_ROWS, c.app);
  // Held from here to the return, so clearing exited sessions and adding the new one happen as one
  // step for other calls.
  auto manager = c.state.pty_manager->lock();
  manager->reap_exited();
  return manager->insert(std::move(session));
}

// Starts the same program anew in the same project and directory, at the initial size and without
// arguments. The answer comes from a fresh insert, so the caller must go on with the id it
// returns.
base::Json restart_terminal(ipc::Call& c) {
  std::string id = c.args.text("sessionId");
  // Read before the session is taken out, because program, project and directory are needed after
  // the old session is gone.
  std::optional<pty::SessionInfo> info = c.state.pty_manager->lock()->get_session_info(id);
  if (!info) throw ipc::CommandError("session not found: " + id);
  // The temporary lock ends with the initialiser, so end_session runs without it. If another call
  // took the session in between, there is nothing to end and the restart goes on.
  if (auto old = c.state.pty_manager->lock()->take(id)) pty::end_session(std::move(*old));
  pty::PreparedLaunch launch = pty::prepare_launch(info->program, c.received);
  pty::PtySession session = pty::start_session(pty::SessionKind::Terminal, info->project_id, launch, {}, info->cwd, {},
                                               pty::INITIAL_PTY_COLS, pty::INITIAL_PTY_ROWS, c.app);
  return c.state.pty_manager->lock()->insert(std::move(session));
}

base::Json pty_write(ipc::Call& c) {
  std::string id = c.args.text("sessionId");
  std::string data = c.args.text("data");
  // The manager is locked only for this statement. The write then holds just this session's writer
  // lock, so a program that is slow to read delays writes to itself and not calls for other
  // sessions.
  auto writer = c.state.pty_manager->lock()->get_writer(id);
  if (!writer) throw ipc::CommandError("session not found: " + id);
  auto w = writer->lock();
  w->write_all(data);
  w->flush();
  return nullptr;
}

base::Json pty_resize(ipc::Call& c) {
  std::string id = c.args.text("sessionId");
  std::uint16_t cols = c.args.u16("cols");
  std::uint16_t rows = c.args.u16("rows");
  // As in pty_write, the manager is released before the terminal's own lock is taken.
  auto master = c.state.pty_manager->lock()->get_master(id);
  if (!master) throw ipc::CommandError("session not found: " + id);
  master->lock()->resize(cols, rows);
  return nullptr;
}

base::Json pty_snapshot(ipc::Call& c) {
  std::string id = c.args.text("sessionId");
  std::vector<pty::BufferedPtyData> chunks = c.state.pty_manager->lock()->snapshot(id);
  base::Json out = base::Json::array();
  for (const auto& chunk : chunks) out.push_back(pty::to_json(chunk));
  return out;
}

// What the session has written and whether its output has ended:
// {"chunks": [{seq, data}, ...], "exitCode": n or null}; for an unknown id no
// chunks and null. Asked by the page once it listens to the session's events.
base::Json pty_replay(ipc::Call& c) {
  std::string id = c.args.text("sessionId");
  std::optional<pty::OutputReplay> replay = c.state.pty_manager->lock()->replay(id);
  base::Json out = base::Json::object();
  out["chunks"] = base::Json::array();
  // Set in advance, so null stands both for an unknown session and for one whose output has not
  // ended.
  out["exitCode"] = nullptr;
  if (!replay) return out;
  for (const auto& chunk : replay->chunks) out["chunks"].push_back(pty::to_json(chunk));
  if (replay->exit_code) out["exitCode"] = *replay->exit_code;
  return out;
}

// The session is taken out under the manager's lock and ended after it is
// released: its pause and its kill hold up no other session command, and many
// stops run at once.
base::Json stop_session(ipc::Call& c) {
  std::string id = c.args.text("sessionId");
  // The lambda limits the lock's life: the guard is destroyed when it returns, before end_session
  // below. An id that is not held gives no value and the call still answers null, so stopping
  // twice is no error.
  std::optional<pty::PtySession> session = [&] {
    auto manager = c.state.pty_manager->lock();
    manager->reap_exited();
    return manager->take(id);
  }();
  if (session) pty::end_session(std::move(*session));
  return nullptr;
}

// The process ids are read under the manager's lock; their process trees are read
// from /proc, all at once, after it is released.
base::Json get_session_resource_usage(ipc::Call& c) {
  std::vector<std::string> ids = c.args.text_list("sessionIds");
  std::vector<std::pair<std::string, std::uint32_t>> measured;
  {
    auto manager = c.state.pty_manager->lock();
    manager->reap_exited();
    for (const auto& id : ids) {
      auto it = manager->sessions().find(id);
      // Unknown ids and sessions without a process id are left out, so the answer can be shorter
      // than the list asked for. Callers must match entries by id, not by position.
      if (it != manager->sessions().end() && it->second.pid) measured.emplace_back(id, *it->second.pid);
    }
  }
  base::Json out = base::Json::array();
  if (measured.empty()) return out;
  std::vector<std::uint32_t> roots;
  for (const auto& m : measured) roots.push_back(m.second);
  // One read covers all roots, and each session's usage is then worked out from these same rows.
  std::vector<pty::ProcessRow> rows = pty::read_process_trees(roots);
  auto usage = pty::usage_in_order(
      measured, [&rows](const std::string& id, std::uint32_t pid) { return pty::usage_from_rows(id, rows, pid); });
  for (const auto& u : usage) out.push_back(pty::to_json(u));
  return out;
}

// The sessions the manager holds, so a page that was loaded again (its web
// process died) finds what is still there; `running` is false for a terminal
// whose program has ended.
base::Json list_sessions(ipc::Call& c) {
  // Held for the whole loop, because it walks the manager's own map.
  auto manager = c.state.pty_manager->lock();
  manager->reap_exited();
  base::Json out = base::Json::array();
  for (const auto& [id, s] : manager->sessions()) {
    base::Json item = base::Json::object();
    item["sessionId"] = id;
    item["projectId"] = s.project_id ? base::Json(*s.project_id) : base::Json(nullptr);
    item["kind"] = s.kind == pty::SessionKind::Agent     ? "agent"
                   : s.kind == pty::SessionKind::Command ? "command"
                                                         : "terminal";
    item["program"] = s.program;
    // try_wait asks without waiting; no exit status yet means the program still runs.
    item["running"] = !s.child->lock()->try_wait().has_value();
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

// SHELL is taken only when it is well-formed UTF-8 and names something that exists; an unset or
// stale value falls through to the candidates. The error code keeps a failed check from throwing.
std::string detect_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell && util::utf8::is_valid(shell)) {
    std::error_code ec;
    if (fs::exists(shell, ec)) return shell;
  }
  for (const char* candidate : SHELL_CANDIDATES)
    if (auto found = accepted_candidate(candidate)) return *found;
  return FALLBACK_SHELL;
}

// Duplicates are judged by the resolved path, and the first one found keeps its place.
std::vector<std::string> detect_shells() {
  std::vector<std::string> out;
  for (const char* candidate : SHELL_CANDIDATES)
    if (auto found = accepted_candidate(candidate))
      if (std::find(out.begin(), out.end(), *found) == out.end()) out.push_back(*found);
  return out;
}

// Compares whole components, so /a/bc is not inside /a/b although the text begins the same: "bc"
// differs from "b". A folder lies within itself. Both paths should be canonical, since ".." is
// compared like any other name.
bool is_within_folder(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

void register_terminals_commands(ipc::CommandTable& table) {
  table.add("detect_shells", ipc::Mode::Sync, {}, [](ipc::Call&) {
    base::Json out = base::Json::array();
    for (const auto& s : detect_shells()) out.push_back(s);
    return out;
  });
  // Both starting commands use the shared lane; the others do not wait for a turn on it.
  table.add("spawn_terminal", ipc::Mode::Async, {.required = {"projectId", "cwd"}, .optional = {"shell"}},
            spawn_terminal, &session_start_lane());
  table.add("restart_terminal", ipc::Mode::Async, {.required = {"sessionId"}}, restart_terminal,
            &session_start_lane());
  table.add("pty_write", ipc::Mode::Async, {.required = {"sessionId", "data"}}, pty_write);
  table.add("pty_resize", ipc::Mode::Async, {.required = {"sessionId", "cols", "rows"}}, pty_resize);
  table.add("pty_snapshot", ipc::Mode::Async, {.required = {"sessionId"}}, pty_snapshot);
  table.add("pty_replay", ipc::Mode::Async, {.required = {"sessionId"}}, pty_replay);
  // Three names lead to the same handler, which does not check the session's kind: any of them
  // ends whichever session has the id.
  table.add("kill_terminal", ipc::Mode::Async, {.required = {"sessionId"}}, stop_session);
  table.add("stop_command", ipc::Mode::Async, {.required = {"sessionId"}}, stop_session);
  table.add("kill_agent", ipc::Mode::Async, {.required = {"sessionId"}}, stop_session);
  table.add("get_session_resource_usage", ipc::Mode::Async, {.required = {"sessionIds"}}, get_session_resource_usage);
  table.add("list_sessions", ipc::Mode::Async, {}, list_sessions);
}

}  // namespace commands
