// Starting another program: the one way this program starts a child. The child
// runs without a shell, in a session or a process group of its own, with default
// signal dispositions and an empty signal mask, and with only the descriptors it
// is given (its standard streams and the ones placed for it; every other one is
// closed). It shares our memory only until it execs, while the starting thread
// waits, so nothing of this large, many-threaded process is copied. A failure in
// the child before or at exec comes back through a close-on-exec pipe and is
// thrown here, with the step that failed; a child that failed is reaped (only by
// its own pid).
#pragma once

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "util/fd.h"

namespace util {

// Where a start failed: in our own process (a pipe, /dev/null, the new process),
// or in the child at one of its steps.
enum class StartStep { Prepare, Detach, Session, Terminal, Descriptors, Exec };

// The program could not be started (not found, not executable, out of resources).
class ProcessStartError : public std::runtime_error {
 public:
  ProcessStartError(int code, const std::string& text, StartStep step = StartStep::Prepare)
      : std::runtime_error(text), code_(code), step_(step) {}
  int code() const { return code_; }  // the errno of the failure
  StartStep step() const { return step_; }

 private:
  int code_;
  StartStep step_;
};

// One of the child's standard streams: /dev/null, a pipe whose other end we keep,
// or a descriptor of ours.
struct Stream {
  enum class Kind { Null, Pipe, Fd };
  Kind kind = Kind::Null;
  int fd = -1;

  static Stream null() { return {}; }
  static Stream pipe() { return {Kind::Pipe, -1}; }
  static Stream of(int fd) { return {Kind::Fd, fd}; }
};

// A descriptor of ours that the child gets as number `at` (3 or above), open
// across exec only when `across_exec`.
struct PlacedFd {
  int fd;
  int at;
  bool across_exec;
};

// Variables set on top of an environment.
using EnvOverrides = std::vector<std::pair<std::string, std::string>>;

// The child's environment: `base` (NAME=value entries; our inherited environment
// when there is none) without the variables named in `unset`, with `set` on top.
struct ChildEnvironment {
  std::optional<std::vector<std::string>> base;
  std::vector<std::string> unset;
  EnvOverrides set;
};

enum class Grouping {
  Session,  // a new session, which is a new process group too, without a controlling terminal
  Group,    // a process group of its own in our session
};

struct StartOptions {
  std::vector<std::string> argv;  // argv[0] is the program and the name it runs under
  bool search_path = true;        // an argv[0] without "/" is looked up on our PATH
  // A descriptor of the child (one of `placed`) whose open file runs in place of
  // argv[0]: what runs is that very file, whatever its name points to by then.
  int exec_fd = -1;
  ChildEnvironment env;
  Grouping grouping = Grouping::Session;
  int controlling_terminal = -1;  // with a session: a terminal of ours that becomes the child's
  Stream in, out, err;            // stdin may not be a pipe
  std::vector<PlacedFd> placed;
  std::string cwd;       // where the child starts (ours when empty; a folder it cannot enter is passed over)
  bool detached = false;  // handed to init at once: nobody's child, no pid, nothing to reap
};

struct StartedProgram {
  pid_t pid = -1;     // none when detached
  UniqueFd out, err;  // our ends of the piped streams: non-blocking and close-on-exec
};

// Starts the program. Throws ProcessStartError when it cannot be started,
// std::invalid_argument for an empty argv, a NUL in an argument, a variable or
// the folder, or descriptors placed twice at one number.
StartedProgram start_program(const StartOptions& options);

}  // namespace util
