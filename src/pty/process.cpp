/*
 * Opens pseudo-terminals, starts a program on the slave side as leader of its own session, and
 * follows that session until its processes are gone. start_on_slave checks the command first, so
 * most bad input fails before a process exists. ChildProcess then separates learning the exit code
 * from reaping: the dead leader stays a zombie while other members of its session live, which
 * keeps its id from being reused while signals are still sent to it. Those members are found in
 * process table listings that concurrent callers share through one mutex and condition variable.
 */
#include "pty/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "util/environment.h"
#include "util/errors.h"
#include "util/spawn.h"

namespace pty {

namespace {

// The facility's kill: status queries after SIGHUP before SIGKILL follows.
constexpr int KILL_STATUS_QUERIES = 5;
// The first query comes without a wait, so five queries hold four waits, about 200 ms at most,
// before SIGKILL.
constexpr auto KILL_QUERY_INTERVAL = std::chrono::milliseconds(50);

std::string spawn_refusal(const std::string& program, int err) {
  return "Unable to spawn " + program + " because it doesn't exist on the filesystem or is not executable (" +
         util::os_error_text(err) + ")";
}

// The system calls take C strings, which end at the first NUL, so such text would be cut short
// silently if it were let through.
void refuse_nul(const std::string& text, const char* what) {
  if (util::has_nul(text)) throw std::runtime_error(std::string(what) + " contains a NUL character");
}

// The first match wins when a name occurs twice.
std::optional<std::string> lookup(const EnvPairs& env, const std::string& name) {
  for (const auto& [k, v] : env)
    if (k == name) return v;
  return std::nullopt;
}

struct Account {
  std::string home;
  std::string shell;
};

// Uses the reentrant call because other threads may look up accounts too. The entry's strings
// point into buf, so they are copied before it goes away. A failed lookup leaves both fields
// empty.
Account account_entry() {
  Account a;
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found) {
    if (pw.pw_dir) a.home = pw.pw_dir;
    if (pw.pw_shell) a.shell = pw.pw_shell;
  }
  return a;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

PtyPair open_pty(std::uint16_t cols, std::uint16_t rows) {
  auto fail = [] { throw std::runtime_error("failed to openpty: " + util::last_os_error()); };
  // O_NOCTTY keeps the terminal from becoming our own controlling terminal, and O_CLOEXEC keeps
  // programs started meanwhile from inheriting the master.
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) fail();
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) fail();
  // Opens the slave through the master's descriptor, without a path under /dev. Where the kernel
  // refuses this request, the slave is opened by name instead.
  UniqueFd slave(::ioctl(master.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave) {
    char name[128];
    if (::ptsname_r(master.get(), name, sizeof name) != 0) fail();
    slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) fail();
  }
  // The size is set before any program runs on the terminal, so its first size query already sees
  // the right values.
  struct winsize ws {};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0) fail();
  // Only the master becomes non-blocking. The slave is a separate open file, so the program's
  // standard streams keep blocking as programs expect.
  int flags = ::fcntl(master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) fail();
  return PtyPair{std::move(master), std::move(slave)};
}

// When the size really changes, the kernel sends SIGWINCH to the terminal's foreground process
// group, so nothing has to be signalled here.
void resize_pty(int master_fd, std::uint16_t cols, std::uint16_t rows) {
  struct winsize ws {};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::ioctl(master_fd, TIOCSWINSZ, &ws) != 0)
    throw std::runtime_error("failed to resize the terminal: " + util::last_os_error());
}

UniqueFd duplicate_fd(int fd) {
  // Takes the lowest free number from 3 up, clear of the standard streams, and sets close-on-exec
  // in the same step. The copy shares the open file with the original, its non-blocking mode
  // included.
  UniqueFd dup(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!dup) throw std::runtime_error("failed to clone the terminal handle: " + util::last_os_error());
  return dup;
}

pid_t start_on_slave(int slave_fd, const PtyCommand& command) {
  refuse_nul(command.program, "the program path");
  for (const auto& a : command.args) refuse_nul(a, "an argument");
  refuse_nul(command.cwd, "the working directory");
  for (const auto& [k, v] : command.env) {
    refuse_nul(k, "an environment variable name");
    refuse_nul(v, "an environment variable value");
  }

  // The child changes directory before exec, so a relative program must be made
  // absolute against our own directory first.
  std::string program = command.program;
  // With our directory at "/srv", "bin/tool" becomes "/srv/bin/tool". Messages still use
  // command.program, the spelling the caller gave.
  if (!program.empty() && program.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) program = std::string(cwd) + "/" + program;
  }
  {
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0) throw std::runtime_error(spawn_refusal(command.program, errno));
    // stat succeeded here, so errno says nothing useful; a folder or device is reported as a
    // permission error instead.
    if (!S_ISREG(st.st_mode)) throw std::runtime_error(spawn_refusal(command.program, EACCES));
    if (::access(program.c_str(), X_OK) != 0) throw std::runtime_error(spawn_refusal(command.program, errno));
  }

  EnvPairs env = command.env;
  Account account;
  // The account entry is needed only as a source for a missing SHELL or for a working directory
  // that cannot be used, so the lookup is skipped otherwise.
  bool need_account = !lookup(env, "SHELL") || !is_directory(command.cwd);
  if (need_account) account = account_entry();
  if (!lookup(env, "SHELL"))
    env.emplace_back("SHELL", !account.shell.empty() && is_executable_file(account.shell) ? account.shell : "/bin/sh");
  std::string cwd = command.cwd;
  // Falls back from the requested folder to a non-empty HOME of the command's environment, then to
  // the account's home. An empty cwd takes this route too.
  if (!is_directory(cwd)) {
    auto home = lookup(env, "HOME");
    cwd = home && !home->empty() ? *home : account.home;
  }

  util::StartOptions options;
  options.argv = {program};
  options.argv.insert(options.argv.end(), command.args.begin(), command.args.end());
  // The program has been made a path above, so no PATH search is wanted.
  options.search_path = false;
  options.env.base.emplace();
  for (const auto& [k, v] : env) options.env.base->push_back(k + "=" + v);
  options.controlling_terminal = slave_fd;
  options.in = options.out = options.err = util::Stream::of(slave_fd);
  options.cwd = cwd;
  try {
    return util::start_program(options).pid;
  } catch (const util::ProcessStartError& e) {
    const char* what = nullptr;
    switch (e.step()) {
      // The file can change between the checks above and the exec, so a refusal at that point gets
      // the same wording as an early one.
      case util::StartStep::Exec: throw std::runtime_error(spawn_refusal(command.program, e.code()));
      case util::StartStep::Session: what = "could not create a new session"; break;
      case util::StartStep::Terminal: what = "could not take the terminal as its controlling terminal"; break;
      case util::StartStep::Descriptors: what = "could not attach the terminal to its standard streams"; break;
      case util::StartStep::Prepare:
      case util::StartStep::Detach: break;
    }
    // Steps without their own phrase leave `what` null and are reported with the error's text
    // alone.
    if (!what) throw std::runtime_error("failed to start " + command.program + ": " + e.what());
    throw std::runtime_error("failed to start " + command.program + ": " + what + ": " + e.what());
  }
}

// ---------------------------------------------------------------------------

namespace {

// One line of the process table: what a kill needs to know of a process.
struct ListedProcess {
  pid_t pid;
  pid_t pgrp;
  pid_t session;
};

struct ProcessListing {
  std::chrono::steady_clock::time_point began;
  std::vector<ListedProcess> live;  // zombies left out
};

std::vector<ListedProcess> read_process_table() {
  std::vector<ListedProcess> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (struct dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Entries such as "self" or "meminfo" are not numbers; requiring the digits to reach the end
    // of the name skips them.
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = std::fopen(path, "re");
    // A process may end between the directory read and this open, so a missing file is normal and
    // the entry is skipped.
    if (!f) continue;
    char buf[1024];
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // "pid (comm) state ppid pgrp session ...": comm may hold spaces and ')'.
    char* close = std::strrchr(buf, ')');
    if (!close) continue;
    char state = 0;
    int ppid = 0, pgrp = 0, session = 0;
    // For "42 (a) b) S 1 40 39" the last ')' precedes " S 1 40 39", which gives state S, parent 1,
    // group 40 and session 39. The parent is read only to reach the fields after it.
    if (std::sscanf(close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4) continue;
    if (state == 'Z' || state == 'X') continue;  // already dead
    out.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(pgrp), static_cast<pid_t>(session)});
  }
  ::closedir(dir);
  return out;
}

// The process table is read by one caller at a time, and a listing that began
// after a caller asked serves that caller too: stopping hundreds of sessions at
// once then reads it a few times instead of several times per session, each
// read opening every process's status.
struct SharedListing {
  std::mutex mutex;
  std::condition_variable done;
  bool running = false;
  std::shared_ptr<const ProcessListing> last;
};

// Never destroyed: session readers and stops still use it while the program exits.
SharedListing& shared_listing() {
  static SharedListing* listing = new SharedListing;
  return *listing;
}

// Returns a listing that began no earlier than `asked`, so it covers processes that were running
// at that moment and still are. If a caller asks at 100 while a read begun at 90 is under way, it
// waits, finds 90 too old, and then either reads itself or waits for another caller's newer read.
// The result is shared and const, so it stays valid after a later listing replaces it.
std::shared_ptr<const ProcessListing> listing_since(std::chrono::steady_clock::time_point asked) {
  SharedListing& shared = shared_listing();
  std::unique_lock lock(shared.mutex);
  for (;;) {
    if (shared.last && shared.last->began >= asked) return shared.last;
    if (!shared.running) break;
    shared.done.wait(lock);
  }
  shared.running = true;
  auto began = std::chrono::steady_clock::now();
  // Released for the slow read so that others can queue up; `running` keeps them from starting a
  // second one.
  lock.unlock();
  std::shared_ptr<const ProcessListing> fresh;
  try {
    fresh = std::make_shared<const ProcessListing>(ProcessListing{began, read_process_table()});
  } catch (...) {
    // Without this reset the waiters would sleep forever. Once woken, one of them becomes the next
    // reader.
    lock.lock();
    shared.running = false;
    shared.done.notify_all();
    throw;
  }
  lock.lock();
  shared.running = false;
  shared.last = fresh;
  shared.done.notify_all();
  return fresh;
}

}  // namespace

// The leader's pid is also its group and session id. Testing the session as well finds the
// background jobs of a shell, which have groups of their own; a process that has moved to a new
// session is no longer found.
std::vector<pid_t> session_members(pid_t leader) {
  std::vector<pid_t> out;
  auto listing = listing_since(std::chrono::steady_clock::now());
  for (const auto& p : listing->live)
    if (p.pid != leader && (p.pgrp == leader || p.session == leader)) out.push_back(p.pid);
  return out;
}

ChildProcess::~ChildProcess() {
  if (reaped_) return;
  signal_group(SIGKILL);
  int status = 0;
  // Tries once without blocking, since a destructor should not wait for a process that is slow to
  // die.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
  // Killed above; it is gone as soon as the kernel has torn it down.
  pid_t pid = pid_;
  // Takes the pid by value because the object is gone by the time the thread runs. The wait
  // collects the zombie that would otherwise remain.
  std::thread([pid] {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Reaping frees the pid, which is also the group id. It is put off while other members live, so
// that a later signal to the group cannot reach an unrelated process that got the same number.
void ChildProcess::reap_if_alone() {
  if (reaped_ || !session_members(pid_).empty()) return;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
}

std::optional<int> ChildProcess::try_wait() {
  // The code is known from an earlier call, but the leader may still be unreaped, so each later
  // call tries again.
  if (code_) {
    reap_if_alone();
    return code_;
  }
  siginfo_t info{};
  int r;
  do {
    // WNOWAIT reads the status and leaves the zombie in place; reap_if_alone() decides when it
    // goes.
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) throw std::runtime_error(util::last_os_error());
  // With WNOHANG, a child that is still running also gives a result of 0, and only the zero si_pid
  // tells the two cases apart.
  if (info.si_pid == 0) return std::nullopt;
  // A program that exits with 3 gives 3; one ended by a signal gives 1, whatever the signal was.
  code_ = info.si_code == CLD_EXITED ? info.si_status : 1;
  reap_if_alone();
  return code_;
}

void ChildProcess::signal_group(int sig) {
  if (!group_reserved()) return;
  ::kill(pid_, sig);
  ::kill(-pid_, sig);
  // Reaches members that moved into groups of their own, which the group signal misses. Others may
  // get the signal more than once.
  for (pid_t member : session_members(pid_)) ::kill(member, sig);
}

// Waits until the process ends or the limit passes, without reaping it or saying which happened,
// so the caller has to query afterwards. A pidfd becomes readable on exit, which ends the poll
// early.
void wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    struct pollfd p {pidfd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(limit.count()));
    ::close(pidfd);
  } else {
    std::this_thread::sleep_for(std::min(limit, std::chrono::milliseconds(5)));
  }
}

// Asks the leader to hang up, gives it a short time to leave, then forces whatever is left of the
// session to end.
void ChildProcess::kill() {
  if (reaped_) return;  // gone, and its id may belong to someone else by now
  if (::kill(pid_, SIGHUP) == 0) {
    bool exited = false;
    for (int i = 0; i < KILL_STATUS_QUERIES; ++i) {
      if (i > 0) wait_for_exit(pid_, KILL_QUERY_INTERVAL);
      try {
        if (try_wait()) {
          exited = true;
          break;
        }
      } catch (const std::exception&) {
        // If the status cannot be read, `exited` stays false and the forced kill follows at once.
        break;
      }
    }
    // try_wait() may have reaped the leader inside the loop, after which its pid must not be
    // signalled.
    if (!exited && !reaped_) ::kill(pid_, SIGKILL);
  }
  // Sent even when the leader left on SIGHUP, because its background jobs may have ignored the
  // hangup.
  signal_group(SIGKILL);
  // Picks up the exit code if the leader is already dead. If it is still being torn down, a later
  // try_wait() or the destructor collects it.
  try {
    try_wait();
  } catch (const std::exception&) {
  }
}

// ---------------------------------------------------------------------------

EnvPairs current_environment() {
  EnvPairs out;
  for (const std::string& entry : util::inherited_environment()) {
    // Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c". Entries without
    // '=' or with an empty name are dropped, while "A=" keeps its empty value.
    auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return out;
}

}  // namespace pty
