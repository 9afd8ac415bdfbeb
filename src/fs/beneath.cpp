/*
 * Opens a path under a root folder while refusing symbolic links on the way. open_beneath first
 * opens the root and then the relative path from that descriptor with openat2. Once the kernel has
 * refused openat2, a process-wide flag sends later calls straight to the walk, which opens one
 * component at a time.
 */
#include "fs/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "util/errors.h"
#include "util/text.h"

namespace fs {

SysError::SysError(int code) : std::runtime_error(util::os_error_text(code)), code_(code) {}

namespace {

std::atomic<bool> g_no_openat2{false};  // the kernel (or a sandbox) refused openat2 once

constexpr unsigned long long STRICT_RESOLVE = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

int sys_openat2(int dirfd, const char* path, int flags, mode_t mode, unsigned long long resolve) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = resolve;
  return static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
}

}  // namespace

// Every component opened with O_NOFOLLOW from "/": the same guarantee as
// RESOLVE_NO_SYMLINKS for a canonical path.
Fd open_beneath_by_walk(const std::string& root, const std::string& rel, int flags, mode_t mode, int& err) {
  // Root "/a/b" with rel "c/d" gives a, b, c, d: the first three must be folders, and only d is
  // opened with the caller's flags.
  std::vector<std::string> parts;
  for (std::string_view name : util::path_names(root)) parts.emplace_back(name);
  for (std::string_view name : util::path_names(rel)) parts.emplace_back(name);
  for (const auto& p : parts)
    if (p == "." || p == "..") {
      // EXDEV is also what openat2 answers when a path would leave its folder.
      err = EXDEV;
      return Fd();
    }
  if (parts.empty()) {
    Fd fd(::open("/", flags | O_CLOEXEC, mode));
    if (!fd) err = errno;
    return fd;
  }
  Fd cur(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!cur) {
    err = errno;
    return Fd();
  }
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    Fd next(::openat(cur.get(), parts[k].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      err = errno;
      return Fd();
    }
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so the type has to be checked
    // here before going on.
    struct stat st;
    if (::fstat(next.get(), &st) != 0) {
      err = errno;
      return Fd();
    }
    if (!S_ISDIR(st.st_mode)) {
      err = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
      return Fd();
    }
    cur = std::move(next);
  }
  Fd last(::openat(cur.get(), parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!last) err = errno;
  return last;
}

Fd open_beneath(const std::string& root, const std::string& rel, int flags, mode_t mode, int& err) {
  err = 0;
  if (!g_no_openat2.load()) {
    // The root is opened without RESOLVE_BENEATH, which would reject an absolute path.
    Fd dir(sys_openat2(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0,
                       RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS));
    if (!dir && (errno == ENOSYS || errno == EPERM)) {
      g_no_openat2.store(true);  // kernel or sandbox without openat2
    } else if (!dir) {
      err = errno;
      return Fd();
    } else {
      // openat2 rejects an empty path, so the folder itself is named ".".
      Fd fd(sys_openat2(dir.get(), rel.empty() ? "." : rel.c_str(), flags | O_CLOEXEC, mode, STRICT_RESOLVE));
      if (!fd) err = errno;
      return fd;
    }
  }
  return open_beneath_by_walk(root, rel, flags, mode, err);
}

std::string fd_path(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  // readlink cuts a long target without an error, so a completely filled buffer counts as unknown.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

}  // namespace fs
