// The pseudo-terminal facility: opening a master/slave pair, starting a program on
// the slave as a session leader (with the program's one starter, util/spawn.h),
// the child's status and its kill.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pty/fd.h"

namespace pty {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// A freshly opened pseudo-terminal. Both ends are close-on-exec; the master is
// non-blocking (readers poll, writers have a stall limit).
struct PtyPair {
  UniqueFd master;
  UniqueFd slave;
};

// Throws std::runtime_error("failed to openpty: <reason>").
PtyPair open_pty(std::uint16_t cols, std::uint16_t rows);

// Sets the terminal size on a master; throws std::runtime_error with the reason.
void resize_pty(int master_fd, std::uint16_t cols, std::uint16_t rows);

// A duplicate of `fd` that is close-on-exec; throws std::runtime_error on failure.
UniqueFd duplicate_fd(int fd);

struct PtyCommand {
  std::string program;            // a path; relative paths count from our own directory
  std::vector<std::string> args;  // without the program itself
  std::string cwd;                // the home folder is used when this is not a folder
  EnvPairs env;                   // the child's whole environment, in order
};

// Starts the command on the slave end: the child leads a new session and process
// group with the slave as its controlling terminal, has the slave as its standard
// streams, no other descriptor, default signal dispositions and an empty signal
// mask. A failed exec is reported through a pipe. Answers the child's pid; throws
// std::runtime_error with the text to show otherwise.
pid_t start_on_slave(int slave_fd, const PtyCommand& command);

// A child we started, and its status. Status queries never reap while other
// processes of the child's session or process group are alive, so the child's
// pid (which is also their group and session id) cannot be reused while they
// might still be signalled.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The exit code once the child has exited (its status, or 1 when a signal ended
  // it), nothing while it runs. Throws std::runtime_error with the system's text
  // when the status cannot be queried.
  std::optional<int> try_wait();

  // Sends `sig` to the child's process group and to every process of its session,
  // while those ids still belong to it. Errors are ignored.
  void signal_group(int sig);

  // SIGHUP to the child; up to five status queries 50 ms apart; SIGKILL when it
  // is still running; then SIGKILL to the rest of its group and session so nothing
  // keeps the terminal open. Errors are ignored.
  void kill();

 private:
  bool group_reserved() const { return !reaped_; }
  void reap_if_alone();

  pid_t pid_;
  std::optional<int> code_;
  bool reaped_ = false;
};

// Processes other than `leader` whose session or process group id is `leader`.
std::vector<pid_t> session_members(pid_t leader);

// Waits until process `pid` (a child not reaped yet) has exited or `limit` has
// passed.
void wait_for_exit(pid_t pid, std::chrono::milliseconds limit);

// Our own environment as ordered pairs.
EnvPairs current_environment();

}  // namespace pty
