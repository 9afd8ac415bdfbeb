#include "updates/installer_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "util/errors.h"
#include "util/spawn.h"
#include "util/text.h"

namespace updates {
namespace {

const char* kCouldNotOpen = "The installer could not be opened: ";

// Where the started program finds its own file.
constexpr int kChildFileFd = 3;

// A script names its interpreter on its first line ("#!"); the interpreter then
// reads the script through /dev/fd/<n>, so that descriptor must outlive the exec.
bool is_script(int file) {
  char head[2];
  return ::pread(file, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && head[0] == '#' && head[1] == '!';
}

}  // namespace

void start_detached(int file, const std::string& path) {
  util::StartOptions options;
  options.argv = {path};
  // What runs is the open file that was verified, whatever its name points to now.
  options.placed = {{file, kChildFileFd, is_script(file)}};
  options.exec_fd = kChildFileFd;
  options.detached = true;
  try {
    util::start_program(options);
  } catch (const std::exception& e) {  // a start failure, or a NUL in the path
    throw UpdateError(kCouldNotOpen + std::string(e.what()));
  }
}

void launch_installer(const std::string& path, int file, const std::string& installer_type, const Desktop& desktop) {
  std::string type = util::ascii_lower(installer_type);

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
