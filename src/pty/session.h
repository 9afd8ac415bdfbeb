// One session: a program on the slave end of a pseudo-terminal, the shared
// handles the commands and the session's reader use, and what it was started with.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pty/fd.h"
#include "pty/process.h"
#include "pty/types.h"
#include "util/guarded.h"

namespace pty {

enum class SessionKind : std::uint8_t { Terminal = 0, Agent = 1, Command = 2 };

// The master end, for size changes.
struct PtyMaster {
  UniqueFd fd;
  void resize(std::uint16_t cols, std::uint16_t rows) { resize_pty(fd.get(), cols, rows); }
};

// The writer into the master end (the child's input).
struct PtyWriter {
  // A write that makes no progress for this long fails, so a program that never
  // reads its input cannot hold a worker (and the writer's lock) forever.
  static constexpr auto STALL_LIMIT = std::chrono::seconds(5);

  UniqueFd fd;
  // Writes every byte; throws std::runtime_error with the system's text.
  void write_all(const std::string& data);
  // Bytes go straight to the terminal; there is nothing to flush.
  void flush() {}
};

// Wakes a session's reader so that it drains what is left and ends, also when a
// process outside our reach still holds the terminal open.
class ReaderWake {
 public:
  ReaderWake();
  void wake();
  bool woken() const { return woken_.load(std::memory_order_acquire); }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::atomic<bool> woken_{false};
};

struct PtySession {
  std::string id;
  std::optional<std::string> project_id;
  std::shared_ptr<util::Guarded<PtyMaster>> master;
  std::shared_ptr<util::Guarded<ChildProcess>> child;
  std::shared_ptr<util::Guarded<PtyWriter>> writer;
  std::shared_ptr<SharedOutput> output;
  std::string cwd;      // as the caller gave it
  std::string program;  // as resolved
  std::string name;     // an agent's or saved command's own name; empty for a terminal
  std::vector<std::string> args;
  std::optional<std::uint32_t> pid;
  SessionKind kind = SessionKind::Terminal;
  std::shared_ptr<ReaderWake> reader_wake;
  bool handed_over = false;  // a replay has been answered (PtyManager::replay)

  PtySession() = default;
  PtySession(PtySession&&) = default;
  PtySession& operator=(PtySession&&) = delete;
  // Releasing a session ends what is left of its process group and session.
  ~PtySession();
};

}  // namespace pty
