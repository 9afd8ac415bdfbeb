#include "util/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/fd.h"

namespace util {
namespace {

// Without a process file descriptor, how often a finished child is looked for.
constexpr int EXIT_POLL_MS = 10;
// Bytes moved per read() call; helper output is small.
constexpr std::size_t READ_CHUNK_BYTES = 4096;

// Drains what is readable; false once the stream has ended.
bool drain(int fd, std::string& into, std::size_t capture_limit) {
  char buf[READ_CHUNK_BYTES];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(n), capture_limit - std::min(capture_limit, into.size()));
      into.append(buf, keep);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return false;  // a read error ends the stream
  }
}

bool has_exited(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return info.si_pid == pid;
}

}  // namespace

ProcessOutcome run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                           std::size_t capture_limit, const EnvOverrides& env_overrides) {
  StartOptions options;
  options.argv = argv;
  options.env.set = env_overrides;
  options.out = options.err = Stream::pipe();
  StartedProgram child = start_program(options);
  const pid_t pid = child.pid;

  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  ProcessOutcome outcome;
  bool out_open = true, err_open = true, exited = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;

  while (out_open || err_open || !exited) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.timed_out = true;
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    int out_at = -1, err_at = -1, pid_at = -1;
    if (out_open) { out_at = static_cast<int>(n); fds[n++] = {child.out.get(), POLLIN, 0}; }
    if (err_open) { err_at = static_cast<int>(n); fds[n++] = {child.err.get(), POLLIN, 0}; }
    if (!exited && pidfd.get() >= 0) { pid_at = static_cast<int>(n); fds[n++] = {pidfd.get(), POLLIN, 0}; }
    int wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
    if (!exited && pidfd.get() < 0) wait_ms = std::min(wait_ms, EXIT_POLL_MS);

    int ready = ::poll(fds, n, wait_ms);
    if (ready < 0 && errno != EINTR) {
      outcome.timed_out = true;  // cannot watch it any more: end it rather than hang
      break;
    }
    if (ready > 0) {
      if (out_at >= 0 && fds[out_at].revents) out_open = drain(child.out.get(), outcome.out, capture_limit);
      if (err_at >= 0 && fds[err_at].revents) err_open = drain(child.err.get(), outcome.err, capture_limit);
      if (pid_at >= 0 && fds[pid_at].revents) exited = true;
    }
    if (!exited && pidfd.get() < 0) exited = has_exited(pid);
  }

  // The child is not reaped yet, so its pid still names our own process group.
  if (outcome.timed_out) ::kill(-pid, SIGKILL);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!outcome.timed_out) {
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace util
