#include "updates/installer_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "util/environment.h"
#include "util/errors.h"
#include "util/fd.h"

namespace updates {
namespace {

const char* kCouldNotOpen = "The installer could not be opened: ";

// Where the started program finds its own file and the error pipe, in the child
// before it becomes the installer; nothing above them stays open.
constexpr int kChildFileFd = 3;
constexpr int kChildErrorFd = 4;
// Copies are first made above these two, so that placing one cannot close the other.
constexpr int kFirstSpareFd = 10;

// A script names its interpreter on its first line ("#!"); the interpreter then
// reads the script through /dev/fd/<n>, so that descriptor must outlive the exec.
bool is_script(int file) {
  char head[2];
  return ::pread(file, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && head[0] == '#' && head[1] == '!';
}

}  // namespace

void start_detached(int file, const std::string& path) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw UpdateError(kCouldNotOpen + util::last_os_error());
  util::UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  const char* argv[] = {path.c_str(), nullptr};
  // The installer gets the environment we were started with; built before the fork.
  std::vector<std::string> env = util::inherited_environment();
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const bool script = is_script(file);

  pid_t child = ::fork();
  if (child < 0) throw UpdateError(kCouldNotOpen + util::last_os_error());
  if (child == 0) {
    // The middle process leaves at once, so the installer is nobody's child here
    // and nothing is left to reap later.
    pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    ::setsid();
    auto fail = [](int error_fd) {
      int code = errno;
      ssize_t ignored = ::write(error_fd, &code, sizeof code);
      (void)ignored;
      ::_exit(127);
    };
    int file_high = ::fcntl(file, F_DUPFD_CLOEXEC, kFirstSpareFd);
    int error_high = ::fcntl(pipe_fds[1], F_DUPFD_CLOEXEC, kFirstSpareFd);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (file_high < 0 || error_high < 0 || null < 0) fail(pipe_fds[1]);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::dup3(file_high, kChildFileFd, script ? 0 : O_CLOEXEC);
    ::dup3(error_high, kChildErrorFd, O_CLOEXEC);
    // Descriptors of this process are close-on-exec as a rule; this also covers
    // those of libraries that do not follow it.
    ::syscall(SYS_close_range, static_cast<unsigned>(kChildErrorFd + 1), ~0u, 0u);
    // What runs is the open file that was verified, whatever its name points to now.
    ::fexecve(kChildFileFd, const_cast<char* const*>(argv), envp.data());
    fail(kChildErrorFd);
  }
  write_end.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int code = 0;
  ssize_t n;
  do {
    n = ::read(read_end.get(), &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof code)) throw UpdateError(kCouldNotOpen + util::os_error_text(code));
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) throw UpdateError(kCouldNotOpen + util::os_error_text(EAGAIN));
}

void launch_installer(const std::string& path, int file, const std::string& installer_type, const Desktop& desktop) {
  std::string type;
  for (char c : installer_type) type += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;

  if (type == "appimage") {
    if (::fchmod(file, 0700) != 0) throw UpdateError(kCouldNotOpen + util::last_os_error());
    start_detached(file, path);
    return;
  }
  if (type == "deb") {
    if (!desktop.open_with_default_app) throw UpdateError(std::string(kCouldNotOpen) + "no desktop is available");
    if (auto failure = desktop.open_with_default_app(path)) throw UpdateError(kCouldNotOpen + *failure);
    return;
  }
  if (type == "tar.gz") {
    if (!desktop.show_in_file_manager) throw UpdateError(std::string(kCouldNotOpen) + "no desktop is available");
    if (auto failure = desktop.show_in_file_manager(path)) throw UpdateError(kCouldNotOpen + *failure);
    return;
  }
  throw UpdateError("The downloaded Linux installer type is not supported.");
}

}  // namespace updates
