// Running a helper program to completion under a time limit: the program is found on
// PATH and started (see util/spawn.h) in a session of its own (no controlling
// terminal, no descriptor of ours but the pipes), with standard input on /dev/null
// and standard output and error captured. When the limit passes the whole process
// group is killed; the child is always reaped (only by its own pid).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "util/spawn.h"

namespace util {

struct ProcessOutcome {
  bool timed_out = false;  // the limit passed; the group was killed
  int exit_code = -1;      // when the program exited by itself, else -1
  int signal = 0;          // the signal that ended it, else 0
  std::string out;         // standard output, at most the capture limit
  std::string err;         // standard error, likewise

  bool success() const { return !timed_out && exit_code == 0; }
};

// Bytes kept per captured stream; a helper printing more is drained, the rest dropped.
inline constexpr std::size_t DEFAULT_CAPTURE_LIMIT = 1 << 20;

// Runs argv[0] (looked up on PATH when it has no "/") with the arguments argv[1..].
// Throws ProcessStartError when it cannot be started, std::invalid_argument for an
// empty argv or a NUL inside an argument or a variable. `env` is set on top of
// our own environment.
ProcessOutcome run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                           std::size_t capture_limit = DEFAULT_CAPTURE_LIMIT, const EnvOverrides& env = {});

}  // namespace util
