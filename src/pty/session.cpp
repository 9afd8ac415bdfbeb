/*
 * Feeds a session's input to the terminal master under a stall limit, signals the reader through a
 * flag plus an eventfd, and ends the session's processes when its record is released.
 */
#include "pty/session.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "util/errors.h"

namespace pty {

void PtyWriter::write_all(const std::string& data) {
  std::size_t done = 0;
  auto last_progress = std::chrono::steady_clock::now();
  while (done < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      last_progress = std::chrono::steady_clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The limit runs from the last progress, not from the call's start: after 2 seconds without
      // a byte taken, poll waits at most 3 more.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          STALL_LIMIT - (std::chrono::steady_clock::now() - last_progress));
      if (left.count() <= 0)
        throw std::runtime_error("the program in this session is not reading its input (nothing could be written for " +
                                 std::to_string(std::chrono::seconds(STALL_LIMIT).count()) + " seconds)");
      struct pollfd p {fd.get(), POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
      continue;
    }
    throw std::runtime_error(util::last_os_error());
  }
}

ReaderWake::ReaderWake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_) throw std::runtime_error("failed to create the session's reader: " + util::last_os_error());
}

void ReaderWake::wake() {
  // The flag is set before the descriptor becomes readable, so a reader roused by it already finds
  // woken() true.
  woken_.store(true, std::memory_order_release);
  std::uint64_t one = 1;
  ssize_t ignored = ::write(fd_.get(), &one, sizeof one);
  (void)ignored;
}

PtySession::~PtySession() {
  // A moved-from session holds null pointers, so destroying it signals nothing.
  if (child) child->lock()->signal_group(SIGKILL);
  if (reader_wake) reader_wake->wake();
}

}  // namespace pty
