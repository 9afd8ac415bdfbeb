/*
 * Copies, empties and renames folder entries relative to open descriptors. Copying recurses
 * between copy_entry, which decides what an entry is and whether a link is followed, and
 * copy_open, which writes the file or folder. Both share a CopyWalk, whose avoid set holds the
 * folders that must not be entered again. Failures mostly surface as SysError, while
 * rename_no_replace returns the error number.
 */
#include "fs/entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "fs/beneath.h"
#include "fs/path_text.h"

namespace fs {

namespace {

// The longest link target copied; Linux refuses longer ones anyway.
constexpr std::size_t LINK_TARGET_BYTES = 4096;
// Bytes asked of one copy_file_range call; the kernel caps it below 2 GiB.
constexpr std::size_t COPY_RANGE_BYTES = 1 << 30;
// Bytes moved per read() call when the kernel cannot copy by itself.
constexpr std::size_t COPY_CHUNK_BYTES = 65536;

// The target text is copied unchanged, so a relative link is resolved from its new place.
// readlinkat adds no terminator; its result gives the length.
void copy_link_itself(int src_dir, const std::string& name, int dst_dir, const std::string& dst_name) {
  std::string target(LINK_TARGET_BYTES, '\0');
  ssize_t n = ::readlinkat(src_dir, name.c_str(), target.data(), target.size());
  if (n < 0) throw SysError(errno);
  target.resize(static_cast<std::size_t>(n));
  if (::symlinkat(target.c_str(), dst_dir, dst_name.c_str()) != 0) throw SysError(errno);
}

void copy_file_data(int in, int out) {
  for (;;) {
    // Null offsets make both file positions advance, so the read loop below continues where this
    // one stopped.
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, COPY_RANGE_BYTES, 0);
    if (n == 0) return;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These codes mean that the kernel cannot copy between these two files by itself; other errors
    // end the copy.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) throw SysError(errno);
    break;
  }
  char buf[COPY_CHUNK_BYTES];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SysError(errno);
    }
    if (n == 0) return;
    write_all(out, std::string(buf, static_cast<std::size_t>(n)));
  }
}

// Copies the entry `name` of the source folder `src_dir`. Links are followed
// while they stay inside the projects and do not lead back up the tree; other
// links are copied as links.
void copy_entry(int src_dir, const std::string& name, int dst_dir, CopyWalk& w) {
  struct stat lst;
  if (::fstatat(src_dir, name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) throw SysError(errno);
  if (S_ISLNK(lst.st_mode)) {
    // Follows the link. O_NONBLOCK keeps a FIFO at its end from blocking the open, and the checks
    // below use the opened descriptor, so what was checked is what gets copied.
    Fd fd(::openat(src_dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) throw SysError(errno);  // a broken link stops the copy
    struct stat st = stat_fd(fd.get());
    bool inside = root_containing(w.roots, fd_path(fd.get())) != nullptr;
    bool loops = S_ISDIR(st.st_mode) && w.avoid.count(dir_id(st));
    if (!inside || loops) return copy_link_itself(src_dir, name, dst_dir, name);
    return copy_open(fd.get(), st, dst_dir, name, w);
  }
  if (!S_ISDIR(lst.st_mode) && !S_ISREG(lst.st_mode)) throw NotRegular();
  Fd fd(::openat(src_dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw SysError(errno);
  struct stat st = stat_fd(fd.get());
  // Copying a folder into itself ends here: the new destination is already in avoid when the walk
  // meets it.
  if (S_ISDIR(st.st_mode) && w.avoid.count(dir_id(st))) throw SysError(ELOOP);
  copy_open(fd.get(), st, dst_dir, name, w);
}

}  // namespace

void copy_open(int fd, const struct stat& st, int dst_dir, const std::string& dst_name, CopyWalk& w) {
  if (S_ISREG(st.st_mode)) {
    // O_EXCL refuses an existing name. The file stays private to the user while it fills; fchmod
    // then sets the source's permission bits, without setuid, setgid or sticky.
    Fd out(::openat(dst_dir, dst_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) throw SysError(errno);
    copy_file_data(fd, out.get());
    if (::fchmod(out.get(), st.st_mode & 0777) != 0) throw SysError(errno);
    return;
  }
  if (!S_ISDIR(st.st_mode)) throw NotRegular();
  if (::mkdirat(dst_dir, dst_name.c_str(), 0777) != 0) throw SysError(errno);
  Fd out(::openat(dst_dir, dst_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!out) throw SysError(errno);
  // The new folder stays in avoid for the rest of the walk, while the source folder is listed only
  // during its own copy. Two links to one folder therefore both copy it, but a link back to a
  // parent is not followed.
  w.avoid.insert(dir_id(stat_fd(out.get())));
  DirId self = dir_id(st);
  w.avoid.insert(self);
  DIR* d = open_dir_stream(fd);
  try {
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      copy_entry(fd, name, out.get(), w);
      // readdir returns null both at the end and on failure, so errno must be cleared again after
      // copy_entry may have changed it.
      errno = 0;
    }
    if (errno != 0) throw SysError(errno);
  } catch (...) {
    ::closedir(d);
    throw;
  }
  ::closedir(d);
  w.avoid.erase(self);
}

// Empties the folder but leaves the folder itself to the caller. Names are collected before
// deleting, because changing a folder while reading it can make entries appear or not.
void remove_contents(int fd) {
  DIR* d = open_dir_stream(fd);
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems do not report the type, so it is looked up without following links.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.emplace_back(name, is_dir);
  }
  ::closedir(d);
  for (const auto& [name, is_dir] : entries) {
    if (is_dir) {
      Fd sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) {
        if (errno == ENOENT) continue;
        throw SysError(errno);
      }
      remove_contents(sub.get());
    }
    // Links are removed, not followed, and an entry that is already gone counts as done.
    if (::unlinkat(fd, name.c_str(), is_dir ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) throw SysError(errno);
  }
}

int rename_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL can also mean moving a folder into itself; the plain rename below then reports it
  // again.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: test, then rename.
  struct stat st;
  // The link itself is tested, so even a broken link counts as occupying the name.
  if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0) return 0;
  return errno;
}

bool same_dir(int a, int b) {
  struct stat sa, sb;
  // Device and inode together identify a folder; if either descriptor cannot be examined the
  // answer is false.
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace fs
