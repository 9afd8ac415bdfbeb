#include "lib/setup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "util/errors.h"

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
}  // namespace

std::filesystem::path resolve_app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / APP_IDENTIFIER;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".local" / "share" / APP_IDENTIFIER;
  throw FatalError("failed to get app data dir", "neither XDG_DATA_HOME nor HOME is set");
}

std::shared_ptr<state::AppState> setup_app_state(const std::filesystem::path& data_dir) {
  create_data_dir(data_dir);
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
