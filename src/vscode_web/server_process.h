// One server child process: started in a process group of its own with its
// standard output and error drained from the start into bounded buffers (so a
// chatty server never blocks and a failed start never hangs), polled, ended as a
// whole group, and reported when it ends by itself.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "util/fd.h"
#include "util/spawn.h"

namespace vscode_web {

// Bytes of output kept per stream; older output is dropped first.
inline constexpr std::size_t OUTPUT_KEEP_BYTES = 64 * 1024;
// How long a server has to end after SIGTERM before its group gets SIGKILL.
inline constexpr auto STOP_GRACE = std::chrono::seconds(3);
// Once its output streams have closed, how long the server's first process has
// to become an exited child before the server is taken as still running.
inline constexpr auto EXIT_AFTER_STREAMS_CLOSED = std::chrono::seconds(2);

class ProcessStartFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ServerProcess {
 public:
  // Starts `program` (a path, not looked up on PATH) with `args` and `env`. Throws
  // ProcessStartFailure with the system's error text.
  ServerProcess(const std::string& program, const std::vector<std::string>& args, const util::ChildEnvironment& env);
  ~ServerProcess();  // ends the group (see end_group)
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Polls without waiting; the first exit seen is kept.
  bool running();
  // "exit status: N" or "signal: N (SIGNAME)"; empty while running.
  std::string exit_status_text() const;
  // SIGTERM to the group, up to `grace` for the server to end, then SIGKILL to the
  // group; the server is reaped and the drain stopped. Safe to call twice.
  void end_group(std::chrono::milliseconds grace = STOP_GRACE);
  // After end_group or an exit: "stdout:\n…\n" and "stderr:\n…\n" blocks for the
  // streams that held anything but white space.
  std::string collected_output();
  // Called once, on the drain thread, when the server ends by itself (its output
  // streams closed and its first process exited), with "Process exited with status
  // …." and, after a blank line, the collected output when there is any. Never
  // called once end_group has begun. Set it once, after the start.
  void on_exit(std::function<void(const std::string&)> report);

 private:
  void drain();
  void stop_drain();
  bool reap(bool wait);
  void report_exit();
  std::string output_blocks();  // output_mutex_ held

  pid_t pid_ = -1;
  std::optional<int> wait_status_;
  bool ended_ = false;
  util::UniqueFd out_, err_, wake_read_, wake_write_;
  std::thread drainer_;
  std::mutex output_mutex_;
  std::string out_text_, err_text_;
  std::atomic<bool> ending_{false};
  std::mutex report_mutex_;
  std::function<void(const std::string&)> report_;  // guarded by report_mutex_
  std::optional<std::string> exit_text_;            // guarded by report_mutex_: the report, once due
};

}  // namespace vscode_web
