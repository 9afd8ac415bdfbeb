#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/environment.h"
#include "util/errors.h"
#include "util/fd.h"

namespace util {
namespace {

// Without a process file descriptor, how often a finished child is looked for.
constexpr int EXIT_POLL_MS = 10;
// Bytes moved per read() call; helper output is small.
constexpr std::size_t READ_CHUNK_BYTES = 4096;

using Fd = UniqueFd;

struct Pipe {
  Fd read, write;
};

void open_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    int code = errno;
    throw ProcessStartError(code, os_error_text(code));
  }
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  ::fcntl(p.read.get(), F_SETFL, O_NONBLOCK);
}

// Owns the spawn attributes and file actions for one start.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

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

// Our environment with `overrides` replacing or added to its variables.
std::vector<std::string> environment_with(const EnvOverrides& overrides) {
  std::vector<std::string> env = inherited_environment();
  for (const auto& [name, value] : overrides) {
    if (has_nul(name) || has_nul(value) || name.empty() || name.find('=') != std::string::npos)
      throw std::invalid_argument("environment variable is not a NAME=value pair without NUL bytes");
    std::string entry = name + "=" + value;
    auto same = [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; };
    auto it = std::find_if(env.begin(), env.end(), same);
    if (it == env.end()) {
      env.push_back(std::move(entry));
      continue;
    }
    *it = entry;
    env.erase(std::remove_if(std::next(it), env.end(), same), env.end());
  }
  return env;
}

}  // namespace

ProcessOutcome run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                           std::size_t capture_limit, const EnvOverrides& env_overrides) {
  if (argv.empty()) throw std::invalid_argument("no program given");
  for (const auto& a : argv)
    if (has_nul(a)) throw std::invalid_argument("argument contains a NUL byte");
  std::vector<std::string> env = environment_with(env_overrides);

  Pipe out, err;
  open_pipe(out);
  open_pipe(err);

  SpawnSetup setup;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  // A new session is a new process group too, and leaves our terminal (if any) alone.
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  std::vector<char*> cenv;
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, cargv[0], &setup.actions, &setup.attr, cargv.data(), cenv.data());
  if (rc != 0) throw ProcessStartError(rc, os_error_text(rc));
  out.write.reset();
  err.write.reset();

  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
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
    if (out_open) { out_at = static_cast<int>(n); fds[n++] = {out.read.get(), POLLIN, 0}; }
    if (err_open) { err_at = static_cast<int>(n); fds[n++] = {err.read.get(), POLLIN, 0}; }
    if (!exited && pidfd.get() >= 0) { pid_at = static_cast<int>(n); fds[n++] = {pidfd.get(), POLLIN, 0}; }
    int wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
    if (!exited && pidfd.get() < 0) wait_ms = std::min(wait_ms, EXIT_POLL_MS);

    int ready = ::poll(fds, n, wait_ms);
    if (ready < 0 && errno != EINTR) {
      outcome.timed_out = true;  // cannot watch it any more: end it rather than hang
      break;
    }
    if (ready > 0) {
      if (out_at >= 0 && fds[out_at].revents) out_open = drain(out.read.get(), outcome.out, capture_limit);
      if (err_at >= 0 && fds[err_at].revents) err_open = drain(err.read.get(), outcome.err, capture_limit);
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
