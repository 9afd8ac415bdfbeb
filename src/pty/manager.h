// The session manager: starts programs in pseudo-terminals, streams each session's
// output as numbered chunks ("pty:data:<id>" {seq, data}, then once
// "pty:exit:<id>" {code}) while keeping a bounded copy, and stops sessions.
//
// Every operation runs with the manager's lock held by the caller
// (state.pty_manager->lock()). Work that may take long and needs no lock is split
// out: prepare_launch() runs the login-shell probes and resolves the program, and
// is called BEFORE the lock is taken; spawn() then only opens the terminal and
// starts the child; the start commands even start the child before they take the
// lock (start_session(), then insert()). Stopping takes the session out under the lock and ends it
// after (take(), then end_session()). A session's reader never takes the
// manager's lock.
//
//   auto launch = pty::prepare_launch(program);          // no lock held
//   auto mgr = state.pty_manager->lock();
//   mgr->reap_exited();                                  // throws std::runtime_error
//   std::string id = mgr->spawn(pty::SessionKind::Agent, project_id, launch, args,
//                               cwd, env_pairs, pty::INITIAL_PTY_COLS,
//                               pty::INITIAL_PTY_ROWS, app);  // throws std::runtime_error
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"
#include "pty/session.h"
#include "pty/types.h"

namespace pty {

// Every session opens at this size; the web UI sends its real size afterwards.
constexpr std::uint16_t INITIAL_PTY_COLS = 220;
constexpr std::uint16_t INITIAL_PTY_ROWS = 50;
// Bytes taken from the terminal per read; one read makes at most one chunk.
constexpr std::size_t PTY_READ_BYTES = 4096;

using PtyDataPayload = BufferedPtyData;

struct PtyExitPayload {
  std::int32_t code = 0;
};

struct SessionResourceUsage {
  std::string session_id;
  double cpu_percent = 0;
  double memory_mb = 0;
};
base::Json to_json(const SessionResourceUsage& u);

struct SessionInfo {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::optional<std::string> project_id;
};

// A program made ready for spawn(): the search path for the child's PATH and the
// program looked up on it (or the lookup's error, reported by spawn() after the
// terminal has been opened, in that order).
struct PreparedLaunch {
  std::string search_path;
  std::optional<std::string> program;  // the resolved path
  std::string resolve_error;           // the lookup's text when `program` is empty
};
// Runs the login-shell probes (with their time limit) and the program lookup.
// Call it without holding the manager's lock.
// `asked_at`: when the start was asked for (see SearchInputs).
PreparedLaunch prepare_launch(const std::string& program,
                              std::optional<std::chrono::steady_clock::time_point> asked_at = std::nullopt);
// The same on a search path computed beforehand (runs no probe).
PreparedLaunch prepare_launch(const std::string& program, const std::string& search_path,
                              const std::optional<std::string>& home);

// Incremental UTF-8 decoding of terminal output: appends `bytes` to `pending`,
// answers the decodable text (ill-formed subparts as U+FFFD) and keeps a trailing
// incomplete sequence in `pending`; nothing when there is no text yet.
std::optional<std::string> decode_pty_chunk(std::string& pending, std::string_view bytes);

// What spawn() does before it holds the new session: opens the terminal, starts
// the program and its reader. Needs no lock of the manager, so the start commands
// run it before they take the lock and many sessions can start at once; the
// result goes to PtyManager::insert(). Throws as spawn() does.
PtySession start_session(SessionKind kind, std::optional<std::string> project_id, const PreparedLaunch& launch,
                         std::vector<std::string> args, std::string cwd,
                         std::vector<std::pair<std::string, std::string>> env, std::uint16_t cols, std::uint16_t rows,
                         std::shared_ptr<base::AppHandle> app);

// Ends a session taken out of the manager: SIGTERM to its group, up to 150 ms for
// its program to end, then the child's kill and SIGKILL to what is left of its
// group. Needs no lock of the manager, so the stop commands run it after
// releasing it and many sessions can be ended at once.
void end_session(PtySession session);

class PtyManager {
 public:
  PtyManager() = default;
  PtyManager(const PtyManager&) = delete;
  PtyManager& operator=(const PtyManager&) = delete;
  // Ends every remaining session's process group; their children are reaped.
  ~PtyManager();

  // Starts `launch`'s program with `args` in `cwd` (as given) on a new terminal of
  // `cols` x `rows`, with the session environment (our own, PATH = the prepared
  // search path, HOME/USER/LOGNAME/SHELL/TMPDIR again, then `env` in order, then
  // the terminal variables, NO_COLOR removed). Answers the new session id; throws
  // std::runtime_error with the text to show, leaving no session behind.
  std::string spawn(SessionKind kind, std::optional<std::string> project_id, const PreparedLaunch& launch,
                    std::vector<std::string> args, std::string cwd,
                    std::vector<std::pair<std::string, std::string>> env, std::uint16_t cols, std::uint16_t rows,
                    std::shared_ptr<base::AppHandle> app);

  // Holds a session made by start_session() under its id (one held under that id
  // before is released) and answers the id.
  std::string insert(PtySession session);

  // Removes agent and command sessions whose program has exited once they have
  // been handed over (see replay()); terminal sessions stay. A program that ends
  // before the page has subscribed to its session thus keeps its output and exit
  // for the page. Throws std::runtime_error when a status query fails.
  void reap_exited();

  // Removes the session and hands it over, for end_session() once the manager's
  // lock is released; nothing for an unknown id.
  std::optional<PtySession> take(const std::string& id);

  // take() and end_session() in one, with the lock held throughout. Unknown ids
  // are fine.
  void kill(const std::string& id);

  std::shared_ptr<util::Guarded<PtyMaster>> get_master(const std::string& id) const;
  std::shared_ptr<util::Guarded<PtyWriter>> get_writer(const std::string& id) const;
  std::optional<SessionInfo> get_session_info(const std::string& id) const;
  // The buffered chunks, oldest first; empty for an unknown id.
  std::vector<BufferedPtyData> snapshot(const std::string& id) const;
  // The buffered chunks and, once the output has ended, the exit code; nothing
  // for an unknown id. Hands the session over: the page subscribes to its events
  // before it asks, so from here on it has the session's end from this answer or
  // from the exit event, and an exited agent or command may be reaped.
  std::optional<OutputReplay> replay(const std::string& id);

  // What still runs a program of its own, named for the user, in name order: an
  // agent or saved command that has not exited ("Agent “name”", "Saved command
  // “name”"), and a terminal whose foreground process group is not its shell's
  // (its command line, as "Terminal: sleep 100"). An idle shell is not listed.
  std::vector<std::string> running_programs() const;

  const std::unordered_map<std::string, PtySession>& sessions() const { return sessions_; }
  std::size_t session_count() const { return sessions_.size(); }

 private:
  std::unordered_map<std::string, PtySession> sessions_;
};

}  // namespace pty
