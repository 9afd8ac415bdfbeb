#include "fs/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "fs/beneath.h"

namespace fs {

namespace {

// Bytes moved per read() call.
constexpr std::size_t READ_CHUNK_BYTES = 65536;
// Temporary names are random; this many collisions in a row mean something else is wrong.
constexpr int SAVE_NAME_ATTEMPTS = 8;

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
  return buf;
}

}  // namespace

struct stat stat_fd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw SysError(errno);
  return st;
}

double mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  auto ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return static_cast<double>(ms);
}

void require_regular(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) throw SysError(EISDIR);
  if (!S_ISREG(st.st_mode)) throw NotRegular();
}

bool read_all(int fd, std::uint64_t limit, std::string& out, std::uint64_t expected) {
  // A block of the expected size, and a byte more to see the end, is read into
  // straight; whatever comes past it is appended piece by piece.
  const std::size_t block = expected ? static_cast<std::size_t>((limit ? std::min(expected, limit) : expected) + 1) : 0;
  out.assign(block, '\0');
  std::size_t got = 0;
  char buf[READ_CHUNK_BYTES];
  for (;;) {
    const bool into_block = got < block;
    ssize_t n = into_block ? ::read(fd, out.data() + got, block - got) : ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SysError(errno);
    }
    if (n == 0) {
      out.resize(got);
      return true;
    }
    if (!into_block) out.append(buf, static_cast<std::size_t>(n));
    got += static_cast<std::size_t>(n);
    if (limit && got > limit) {
      out.resize(got);
      return false;
    }
  }
}

void write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SysError(errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

namespace {

// A new file without a name in `dir`, or an invalid Fd where the file system
// does not make such files (the caller then falls back to a named one).
Fd open_unnamed(int dir, mode_t mode) {
  Fd fd(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (!fd && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) throw SysError(errno);
  return fd;
}

// Gives the unnamed file `fd` the name `name` in `dir` (no capability needed
// through /proc; AT_EMPTY_PATH where /proc is missing).
bool link_unnamed(int fd, int dir, const std::string& name) {
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno == ENOENT && ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  throw SysError(errno);
}

}  // namespace

// The new content is written into a file that has no name yet (O_TMPFILE), so a
// save that is interrupted (even by SIGKILL) leaves nothing behind; it is given a
// temporary name only to be renamed over the target at once. Where the file
// system refuses unnamed files, the content goes into a named temporary file.
struct stat save_file(int dir, const std::string& name, const std::string& content, bool must_exist) {
  struct stat old;
  bool existing = ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (existing) {
    if (S_ISLNK(old.st_mode)) throw SysError(ELOOP);
    require_regular(old);
  } else if (errno != ENOENT || must_exist) {
    throw SysError(errno);
  }
  const mode_t mode = existing ? 0600 : 0666;
  Fd out = open_unnamed(dir, mode);
  const bool unnamed = static_cast<bool>(out);
  std::string tmp;
  for (int attempt = 0; !unnamed && attempt < SAVE_NAME_ATTEMPTS && !out; ++attempt) {
    tmp = ".vantorel-save-" + random_suffix() + ".tmp";
    out = Fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out && errno != EEXIST) throw SysError(errno);
  }
  if (!out) throw SysError(EEXIST);
  bool named = !unnamed;
  try {
    write_all(out.get(), content);
    if (existing) {
      if (::fchmod(out.get(), old.st_mode & 07777) != 0) throw SysError(errno);
      if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
        (void)!::fchown(out.get(), old.st_uid, old.st_gid);
    }
    if (::fsync(out.get()) != 0) throw SysError(errno);
    for (int attempt = 0; unnamed && !named; ++attempt) {
      if (attempt == SAVE_NAME_ATTEMPTS) throw SysError(EEXIST);
      tmp = ".vantorel-save-" + random_suffix() + ".tmp";
      named = link_unnamed(out.get(), dir, tmp);
    }
    int fd = out.release();
    if (::close(fd) != 0) throw SysError(errno);
    if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) throw SysError(errno);
  } catch (...) {
    if (named) ::unlinkat(dir, tmp.c_str(), 0);
    throw;
  }
  ::fsync(dir);
  struct stat now;
  if (::fstatat(dir, name.c_str(), &now, 0) != 0) throw SysError(errno);
  return now;
}

DIR* open_dir_stream(int fd) {
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) throw SysError(errno);
  DIR* d = ::fdopendir(dup);
  if (!d) {
    int e = errno;
    ::close(dup);
    throw SysError(e);
  }
  return d;
}

bool looks_binary(const std::string& bytes) {
  std::size_t n = std::min(bytes.size(), BINARY_SNIFF_BYTES);
  return std::memchr(bytes.data(), 0, n) != nullptr;
}

const char* dominant_line_ending(const std::string& text) {
  std::size_t crlf = 0, lf = 0;
  for (const char* at = text.data(), *end = at + text.size();
       (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))); ++at) {
    ++lf;
    if (at > text.data() && at[-1] == '\r') ++crlf;
  }
  std::size_t lone_lf = lf > crlf ? lf - crlf : 0;
  return crlf > lone_lf ? "crlf" : "lf";
}

}  // namespace fs
