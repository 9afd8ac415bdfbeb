#include "commands/session_start.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ipc/dispatcher.h"
#include "util/errors.h"

namespace commands {

std::optional<std::string> canonical_path(const std::string& path, std::string& error) {
  if (util::has_nul(path)) {
    error = util::os_error_text(EINVAL);
    return std::nullopt;
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    error = util::os_error_text(errno);
    return std::nullopt;
  }
  return std::string(resolved.get());
}

bool path_within(const std::string& root, const std::string& dir) {
  std::filesystem::path r(root), d(dir);
  auto ri = r.begin(), di = d.begin();
  for (; ri != r.end(); ++ri, ++di) {
    if (di == d.end() || *ri != *di) return false;
  }
  return true;
}

std::string resolve_in_folder(const std::string& folder, const std::string& dir) {
  if (dir.empty() || dir.front() == '/') return dir;
  return (std::filesystem::path(folder) / dir).string();
}

void refuse_nul(const std::string& text, const std::string& what) {
  if (util::has_nul(text)) throw ipc::CommandError(what + " contains a NUL character");
}

}  // namespace commands
