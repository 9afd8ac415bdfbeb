#include "lib/setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "util/errors.h"
#include "util/fd.h"

namespace lib {

namespace {
// Agent environment variables (often API keys) live in the database: the folder
// is the user's alone.
constexpr mode_t DATA_DIR_MODE = 0700;
constexpr mode_t PARENT_DIR_MODE = 0755;

// mkdir -p: parents with PARENT_DIR_MODE, the folder itself with DATA_DIR_MODE;
// an existing folder is used unchanged.
void create_data_dir(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  auto last = std::prev(dir.end());
  for (auto it = dir.begin(); it != dir.end(); ++it) {
    partial /= *it;
    if (it->empty()) continue;
    mode_t mode = (it == last) ? DATA_DIR_MODE : PARENT_DIR_MODE;
    if (::mkdir(partial.c_str(), mode) == 0) continue;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (err == EEXIST) err = ENOTDIR;
    throw FatalError("failed to create app data dir", util::os_error_text(err));
  }
}

// Takes group and other bits off an open folder of this user's; other users'
// folders are left as they are. False with errno set when the change fails.
bool narrow(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_uid != ::geteuid() || (st.st_mode & ~DATA_DIR_MODE & 0777) == 0) return true;
  return ::fchmod(fd, st.st_mode & DATA_DIR_MODE) == 0;
}

// The folders directly in the data folder, symbolic links not followed. They are
// the program's and its web engine's; a failure leaves that one as it was.
void narrow_folders_in(int dir_fd) {
  util::UniqueFd listing(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* dir = listing ? ::fdopendir(listing.get()) : nullptr;
  if (!dir) return;
  listing.release();  // closedir closes it
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    util::UniqueFd sub(::openat(dir_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub) narrow(sub.get());
  }
}
}  // namespace

void prepare_app_data_dir(const std::filesystem::path& dir, std::initializer_list<const char*> private_folders) {
  create_data_dir(dir);
  util::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || !narrow(fd.get())) throw FatalError("failed to create app data dir", util::last_os_error());
  narrow_folders_in(fd.get());
  for (const char* name : private_folders)
    if (::mkdirat(fd.get(), name, DATA_DIR_MODE) != 0 && errno != EEXIST)
      throw FatalError("failed to create app data dir", util::last_os_error());
}

std::filesystem::path resolve_app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / APP_IDENTIFIER;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".local" / "share" / APP_IDENTIFIER;
  throw FatalError("failed to get app data dir", "neither XDG_DATA_HOME nor HOME is set");
}

std::shared_ptr<state::AppState> setup_app_state(const std::filesystem::path& data_dir) {
  prepare_app_data_dir(data_dir);
  std::shared_ptr<db::Pool> pool;
  try {
    pool = db::Pool::open(data_dir / DATABASE_FILE);
  } catch (const std::exception& e) {
    throw FatalError("failed to connect to SQLite database", e.what());
  }
  try {
    db::run_migrations(*pool);
  } catch (const std::exception& e) {
    throw FatalError("failed to run database migrations", e.what());
  }
  return state::AppState::create(std::move(pool));
}

}  // namespace lib
