#include "util/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "util/environment.h"
#include "util/errors.h"
#include "util/text.h"

namespace util {
namespace {

// The child's three standard streams and the descriptors placed for it, at most.
constexpr std::size_t MAX_CHILD_FDS = 8;
constexpr std::size_t STANDARD_STREAMS = 3;
// Descriptors closed one by one in a child when close_range is not available.
constexpr int FALLBACK_FD_LIMIT = 65536;
// Where a program without "/" is looked for when PATH is unset, as the C library does.
constexpr const char* DEFAULT_SEARCH_PATH = "/bin:/usr/bin";
// The stack the child runs on until it execs: it calls nothing but the system.
constexpr std::size_t CHILD_STACK_BYTES = 64 * 1024;
// The exit status of a child that gave up before exec.
constexpr int CHILD_FAILED_STATUS = 127;

// What a child sends through its error pipe before it gives up.
struct ChildFailure {
  int step;
  int code;
};

// Everything the child reads, prepared before the start, so that it allocates nothing.
struct ChildPlan {
  char* const* argv;
  char* const* envp;
  const char* const* candidates;  // the paths tried in turn, ending in nullptr
  int exec_fd;
  bool detached;
  bool new_session;
  int terminal;
  std::size_t count;  // of sources, targets and across_exec
  int sources[MAX_CHILD_FDS];
  int targets[MAX_CHILD_FDS];
  bool across_exec[MAX_CHILD_FDS];
  std::size_t kept_count;
  int kept[MAX_CHILD_FDS];  // the targets from 3 up, ascending
  int spare;                // the first number above every target
  const char* cwd;          // nullptr: ours
  int report;               // the error pipe's write end
};

// Starts `child(arg)` in a new process that shares our memory until it execs or
// exits, while the calling thread waits (as posix_spawn does). Nothing of our
// address space is copied: a fork of this large, many-threaded program spends
// most of its time copying page tables and then faulting pages back in, which a
// burst of session starts multiplies. `child` may only make system calls (no
// allocation, no locks) and must end in exec or _exit. Answers the pid, or -1
// with errno set.
pid_t spawn_sharing_memory(int (*child)(void*), void* arg) {
  // The child runs on a buffer of the waiting caller's own stack: mapping and
  // unmapping one per start would take the address-space lock and flush the TLB
  // of every thread, which a burst of starts turns into a queue.
  alignas(64) char stack[CHILD_STACK_BYTES];
  // No handler of ours may run in the child before it has reset them all.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  pid_t pid = ::clone(child, stack + CHILD_STACK_BYTES, CLONE_VM | CLONE_VFORK | SIGCHLD, arg);
  int saved = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return pid;
}

// ---- in the child: system calls only ------------------------------------------

[[noreturn]] void fail_in_child(int report, StartStep step) {
  ChildFailure f{static_cast<int>(step), errno};
  ssize_t ignored = ::write(report, &f, sizeof f);
  (void)ignored;
  ::_exit(CHILD_FAILED_STATUS);
}

// Default dispositions for every signal and nothing blocked.
void reset_signals_in_child() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void close_range_in_child(unsigned lo, unsigned hi) {
  if (lo > hi) return;
  if (::close_range(lo, hi, 0) == 0) return;
  int limit = FALLBACK_FD_LIMIT;
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < (rlim_t)limit)
    limit = static_cast<int>(rl.rlim_cur);
  for (unsigned fd = lo; fd <= hi && fd < (unsigned)limit; ++fd) ::close(static_cast<int>(fd));
}

// Closes every descriptor from 3 up but the `n` ascending ones of `keep`. Ours
// are close-on-exec as a rule; this also covers those of libraries that are not.
void close_all_but_in_child(const int* keep, std::size_t n) {
  unsigned lo = STANDARD_STREAMS;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned k = static_cast<unsigned>(keep[i]);
    if (k > lo) close_range_in_child(lo, k - 1);
    lo = k + 1;
  }
  close_range_in_child(lo, UINT_MAX);
}

[[noreturn]] void exec_in_child(const ChildPlan& p, int report) {
  if (p.exec_fd >= 0) {
    ::fexecve(p.exec_fd, p.argv, p.envp);
    fail_in_child(report, StartStep::Exec);
  }
  // As a shell searches: a candidate that is missing or not ours to run passes
  // the search on; any other failure is that of the program found.
  bool denied = false;
  for (const char* const* candidate = p.candidates; *candidate; ++candidate) {
    ::execve(*candidate, p.argv, p.envp);
    switch (errno) {
      case EACCES:
        denied = true;
        break;
      case ENOENT:
      case ENOTDIR:
      case ESTALE:
      case ELOOP:
      case ENAMETOOLONG:
      case ENODEV:
      case ETIMEDOUT:
        break;
      default:
        fail_in_child(report, StartStep::Exec);
    }
  }
  if (denied) errno = EACCES;
  fail_in_child(report, StartStep::Exec);
}

int child_main(void* arg) {
  const ChildPlan& p = *static_cast<const ChildPlan*>(arg);
  reset_signals_in_child();
  // The error pipe goes above every number a descriptor is placed at.
  int report = ::fcntl(p.report, F_DUPFD_CLOEXEC, p.spare);
  if (report < 0) fail_in_child(p.report, StartStep::Descriptors);
  if (p.detached) {
    // The middle process leaves at once, so the program is nobody's child here
    // and nothing is left to reap later. A plain fork: this process may not run
    // the C library's own.
#ifdef SYS_fork
    long pid = ::syscall(SYS_fork);
#else
    long pid = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
#endif
    if (pid < 0) fail_in_child(report, StartStep::Detach);
    if (pid > 0) ::_exit(0);
  }
  if (p.new_session ? ::setsid() < 0 : ::setpgid(0, 0) != 0) fail_in_child(report, StartStep::Session);
  if (p.terminal >= 0 && ::ioctl(p.terminal, TIOCSCTTY, 0) != 0) fail_in_child(report, StartStep::Terminal);
  // Copies are made above every target first, so that placing one cannot close another.
  int high[MAX_CHILD_FDS];
  for (std::size_t i = 0; i < p.count; ++i)
    if ((high[i] = ::fcntl(p.sources[i], F_DUPFD_CLOEXEC, p.spare)) < 0) fail_in_child(report, StartStep::Descriptors);
  for (std::size_t i = 0; i < p.count; ++i)
    if (::dup3(high[i], p.targets[i], p.across_exec[i] ? 0 : O_CLOEXEC) < 0) fail_in_child(report, StartStep::Descriptors);
  int keep[MAX_CHILD_FDS + 1];
  for (std::size_t i = 0; i < p.kept_count; ++i) keep[i] = p.kept[i];
  keep[p.kept_count] = report;  // above every target
  close_all_but_in_child(keep, p.kept_count + 1);
  if (p.cwd && ::chdir(p.cwd) != 0) {
    // The folder went away since it was checked: start where we are.
  }
  exec_in_child(p, report);
}

// ---- in our process -----------------------------------------------------------

[[noreturn]] void throw_last_error() {
  int code = errno;
  throw ProcessStartError(code, os_error_text(code));
}

void open_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_last_error();
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
}

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> child_environment(const ChildEnvironment& spec) {
  std::vector<std::string> env = spec.base ? *spec.base : inherited_environment();
  const char* invalid = "environment variable is not a NAME=value pair without NUL bytes";
  for (const std::string& entry : env)
    if (has_nul(entry)) throw std::invalid_argument(invalid);
  if (!spec.unset.empty()) {
    auto unset = [&](const std::string& entry) {
      return std::find(spec.unset.begin(), spec.unset.end(), name_of(entry)) != spec.unset.end();
    };
    env.erase(std::remove_if(env.begin(), env.end(), unset), env.end());
  }
  for (const auto& [name, value] : spec.set) {
    if (has_nul(name) || has_nul(value) || name.empty() || name.find('=') != std::string::npos)
      throw std::invalid_argument(invalid);
    auto same = [&](const std::string& entry) { return name_of(entry) == name; };
    auto it = std::find_if(env.begin(), env.end(), same);
    if (it == env.end()) {
      env.push_back(name + "=" + value);
      continue;
    }
    *it = name + "=" + value;
    env.erase(std::remove_if(std::next(it), env.end(), same), env.end());
  }
  return env;
}

// The paths an exec tries in turn for `program`.
std::vector<std::string> exec_candidates(const std::string& program, bool search_path) {
  if (!search_path || program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  std::vector<std::string> out;
  for (std::string_view dir : split(path ? path : DEFAULT_SEARCH_PATH, ':'))
    out.push_back(dir.empty() ? program : std::string(dir) + "/" + program);  // empty: the current folder
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

StartedProgram start_program(const StartOptions& o) {
  if (o.argv.empty()) throw std::invalid_argument("no program given");
  for (const auto& a : o.argv)
    if (has_nul(a)) throw std::invalid_argument("argument contains a NUL byte");
  if (has_nul(o.cwd)) throw std::invalid_argument("the working directory contains a NUL byte");
  if (o.in.kind == Stream::Kind::Pipe) throw std::invalid_argument("standard input cannot be a pipe");
  if (STANDARD_STREAMS + o.placed.size() > MAX_CHILD_FDS) throw std::invalid_argument("too many descriptors to place");

  std::vector<std::string> argv_texts = o.argv;
  std::vector<std::string> env_texts = child_environment(o.env);
  std::vector<std::string> candidate_texts;
  if (o.exec_fd < 0) candidate_texts = exec_candidates(o.argv.front(), o.search_path);
  std::vector<char*> argv = pointers(argv_texts), envp = pointers(env_texts), candidates = pointers(candidate_texts);

  ChildPlan plan{};
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.candidates = candidates.data();
  plan.exec_fd = o.exec_fd;
  plan.detached = o.detached;
  plan.new_session = o.grouping == Grouping::Session;
  plan.terminal = o.controlling_terminal;
  plan.cwd = o.cwd.empty() ? nullptr : o.cwd.c_str();

  StartedProgram started;
  UniqueFd null_fd, out_write, err_write;
  auto stream_source = [&](const Stream& s, UniqueFd& ours, UniqueFd& theirs) {
    switch (s.kind) {
      case Stream::Kind::Fd:
        return s.fd;
      case Stream::Kind::Pipe:
        open_pipe(ours, theirs);
        ::fcntl(ours.get(), F_SETFL, O_NONBLOCK);
        return theirs.get();
      case Stream::Kind::Null:
        break;
    }
    if (!null_fd) {
      null_fd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
      if (!null_fd) throw_last_error();
    }
    return null_fd.get();
  };
  UniqueFd no_read, no_write;
  const int streams[STANDARD_STREAMS] = {stream_source(o.in, no_read, no_write),
                                         stream_source(o.out, started.out, out_write),
                                         stream_source(o.err, started.err, err_write)};
  for (std::size_t i = 0; i < STANDARD_STREAMS; ++i) {
    plan.sources[i] = streams[i];
    plan.targets[i] = static_cast<int>(i);
    plan.across_exec[i] = true;
  }
  plan.count = STANDARD_STREAMS;
  plan.spare = STANDARD_STREAMS;
  for (const PlacedFd& placed : o.placed) {
    if (placed.at < static_cast<int>(STANDARD_STREAMS) || placed.fd < 0 ||
        std::find(plan.kept, plan.kept + plan.kept_count, placed.at) != plan.kept + plan.kept_count)
      throw std::invalid_argument("descriptors are placed at 3 and above, one at each number");
    plan.sources[plan.count] = placed.fd;
    plan.targets[plan.count] = placed.at;
    plan.across_exec[plan.count] = placed.across_exec;
    ++plan.count;
    plan.kept[plan.kept_count++] = placed.at;
    plan.spare = std::max(plan.spare, placed.at + 1);
  }
  std::sort(plan.kept, plan.kept + plan.kept_count);

  UniqueFd report_read, report_write;
  open_pipe(report_read, report_write);
  plan.report = report_write.get();

  pid_t pid = spawn_sharing_memory(child_main, &plan);
  if (pid < 0) throw_last_error();
  report_write.reset();
  out_write.reset();
  err_write.reset();

  ChildFailure failure{};
  ssize_t got;
  do {
    got = ::read(report_read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == 0 && !o.detached) {
    started.pid = pid;  // the pipe closed on a successful exec
    return started;
  }
  // A child that failed, or the middle process of a detached start: ours to reap.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof failure))
    throw ProcessStartError(failure.code, os_error_text(failure.code), static_cast<StartStep>(failure.step));
  if (got != 0) throw ProcessStartError(0, "the child ended before it could run");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw ProcessStartError(EAGAIN, os_error_text(EAGAIN), StartStep::Detach);
  return started;
}

}  // namespace util
