/*
 * Starts the child with piped output and a drainer thread that reads both pipes until they close
 * or a byte on the wake pipe stops it. An exit is seen from two sides: the drainer peeks at the
 * process and reports, while the owner reaps it through running() or end_group. The output texts
 * are shared under output_mutex_ and the report under report_mutex_. The wait status and ended_
 * have no lock, so the owner's calls must not overlap. Ending goes in order: bar reports, signal,
 * reap, join the drainer.
 */
#include "vscode_web/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "util/errors.h"
#include "util/text.h"

namespace vscode_web {

namespace {

constexpr std::size_t READ_CHUNK = 4096;
constexpr auto EXIT_POLL = std::chrono::milliseconds(20);

// With 65000 bytes held and 4096 new ones, the oldest 3560 are dropped to return to 65536.
void keep_tail(std::string& buffer, const char* data, std::size_t n) {
  buffer.append(data, n);
  if (buffer.size() > OUTPUT_KEEP_BYTES) buffer.erase(0, buffer.size() - OUTPUT_KEEP_BYTES);
}

std::string signal_text(int sig) {
  // The C library gives the name without "SIG" and null for an unknown number: 9 becomes "signal:
  // 9 (SIGKILL)".
  const char* abbrev = ::sigabbrev_np(sig);
  return "signal: " + std::to_string(sig) + " (" + (abbrev ? std::string("SIG") + abbrev : "unknown") + ")";
}

}  // namespace

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& args,
                             const util::ChildEnvironment& env) {
  // The system takes C strings, so an argument would be cut silently at its first NUL.
  for (const auto& t : args)
    if (util::has_nul(t)) throw ProcessStartFailure("an argument contains a NUL byte");
  if (util::has_nul(program)) throw ProcessStartFailure("the program path contains a NUL byte");
  int wake[2];
  // Close-on-exec keeps the wake pipe out of the server.
  if (::pipe2(wake, O_CLOEXEC) != 0) throw ProcessStartFailure(util::last_os_error());
  wake_read_.reset(wake[0]);
  wake_write_.reset(wake[1]);

  util::StartOptions options;
  options.argv = {program};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.search_path = false;
  options.env = env;
  // The child leads its own group, so pid_ is also the group id that end_group signals as -pid_.
  options.grouping = util::Grouping::Group;
  options.out = options.err = util::Stream::pipe();
  util::StartedProgram started;
  try {
    started = util::start_program(options);
  } catch (const std::exception& e) {
    throw ProcessStartFailure(e.what());
  }
  pid_ = started.pid;
  out_ = std::move(started.out);
  err_ = std::move(started.err);
  // Started last, because the thread reads pid_, out_ and err_ without a lock.
  drainer_ = std::thread([this] { drain(); });
}

ServerProcess::~ServerProcess() { end_group(); }

void ServerProcess::drain() {
  bool out_open = true, err_open = true, finishing = false;
  char buf[READ_CHUNK];
  // Reads until the stream has nothing more for now. The lock covers the append only, never the
  // read.
  auto read_some = [&](int fd, std::string& into, bool& open) {
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard lock(output_mutex_);
        keep_tail(into, buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      open = false;  // end of stream or a read error
      return;
    }
  };
  while ((out_open || err_open) && !finishing) {
    // poll skips negative descriptors; a closed stream left in the set would wake the loop again
    // and again.
    pollfd fds[3] = {{out_open ? out_.get() : -1, POLLIN, 0},
                     {err_open ? err_.get() : -1, POLLIN, 0},
                     {wake_read_.get(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
    if (fds[2].revents) finishing = true;  // take what is there, then stop
    if (out_open) read_some(out_.get(), out_text_, out_open);
    if (err_open) read_some(err_.get(), err_text_, err_open);
  }
  // A wake byte means the owner is stopping the drain, so even streams that closed in the same
  // round give no report.
  if (!out_open && !err_open && !finishing) report_exit();
}

void ServerProcess::report_exit() {
  // Both streams closed: the server has ended once its first process has exited.
  // That process is looked at without reaping it, which stays running()'s work.
  auto deadline = std::chrono::steady_clock::now() + EXIT_AFTER_STREAMS_CLOSED;
  std::string status;
  for (;;) {
    if (ending_) return;
    // Cleared because waitid with WNOHANG also returns 0 when nothing has exited; si_pid is then
    // still 0.
    siginfo_t info{};
    // WNOWAIT leaves the exited child in place, so reap can still collect its status.
    int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0 && info.si_pid == pid_) {
      status = info.si_code == CLD_EXITED ? "exit status: " + std::to_string(info.si_status) : signal_text(info.si_status);
      break;
    }
    if (rc != 0 && errno == ECHILD) break;  // reaped meanwhile: ended, its status taken
    if (rc != 0 && errno != EINTR) return;
    if (std::chrono::steady_clock::now() >= deadline) return;  // still running without its streams
    std::this_thread::sleep_for(EXIT_POLL);
  }
  std::string text = status.empty() ? std::string("Process exited.") : "Process exited with status " + status + ".";
  {
    std::lock_guard lock(output_mutex_);
    std::string output = output_blocks();
    if (!output.empty()) text += "\n\n" + output;
  }
  std::function<void(const std::string&)> report;
  {
    std::lock_guard lock(report_mutex_);
    // Checked again under the lock that end_group takes to set it: either the text is stored
    // before the end begins, or no report follows.
    if (ending_) return;
    exit_text_ = text;
    report = report_;
  }
  // Called without the lock, but on the drainer thread: the callback must not call end_group or
  // collected_output, which would join that thread from itself.
  if (report) report(text);
}

// The server may have ended before the callback is set. The stored text is then reported here, on
// the caller's thread. As both sides swap under one lock, just one of them makes the call.
void ServerProcess::on_exit(std::function<void(const std::string&)> report) {
  std::optional<std::string> text;
  {
    std::lock_guard lock(report_mutex_);
    report_ = report;
    text = exit_text_;
  }
  if (text && report) report(*text);
}

void ServerProcess::stop_drain() {
  if (!drainer_.joinable()) return;
  // If the drainer has already returned, the byte merely stays in the pipe, whose read end this
  // object still holds.
  char b = 1;
  (void)!::write(wake_write_.get(), &b, 1);
  drainer_.join();
}

bool ServerProcess::reap(bool wait) {
  // A reaped pid may be given to another process, so the kept status answers and waitpid is not
  // asked again.
  if (wait_status_) return true;
  if (pid_ <= 0) return true;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
    if (r == pid_) {
      wait_status_ = status;
      return true;
    }
    if (r < 0 && errno == EINTR) continue;
    return false;  // still running, or the poll failed
  }
}

bool ServerProcess::running() { return !reap(false); }

std::string ServerProcess::exit_status_text() const {
  // Filled only by reap, so running() or end_group must have seen the exit first.
  if (!wait_status_) return {};
  int st = *wait_status_;
  if (WIFEXITED(st)) return "exit status: " + std::to_string(WEXITSTATUS(st));
  if (WIFSIGNALED(st)) return signal_text(WTERMSIG(st));
  return "wait status: " + std::to_string(st);
}

void ServerProcess::end_group(std::chrono::milliseconds grace) {
  if (ended_) return;
  ended_ = true;
  {
    std::lock_guard lock(report_mutex_);  // no report begins after this
    ending_ = true;
  }
  if (pid_ > 0) {
    // The group outlives its leader while a grandchild holds it, so it is
    // signalled even when the leader has already ended.
    ::kill(-pid_, SIGTERM);
    // Waits for the first process only. Once it has ended, group members still alive get SIGKILL
    // without the rest of the grace.
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (!reap(false) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(EXIT_POLL);
    ::kill(-pid_, SIGKILL);
    reap(true);
  }
  // A report already under way is waited for here, so the caller must not hold a lock its callback
  // needs.
  stop_drain();
}

std::string ServerProcess::collected_output() {
  // Draining ends for good, so a server still running could later block on a full pipe.
  stop_drain();
  std::lock_guard lock(output_mutex_);
  return output_blocks();
}

std::string ServerProcess::output_blocks() {
  std::string out;
  if (!util::is_blank_ascii(out_text_)) out += "stdout:\n" + util::trim_ascii(out_text_) + "\n";
  if (!util::is_blank_ascii(err_text_)) out += "stderr:\n" + util::trim_ascii(err_text_) + "\n";
  return out;
}

}  // namespace vscode_web
