#include "commands/file_system.h"

#include <openssl/evp.h>

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <random>
#include <set>
#include <utility>

#include "fs/beneath.h"
#include "fs/path_text.h"
#include "state/app_state.h"
#include "util/errors.h"

namespace commands {

using fs_io::Fd;
using fs_io::SysError;
using ipc::CommandError;
using base::Json;

namespace {

// The editor loads files up to this size unless told to force it.
constexpr std::uint64_t EDITOR_LOAD_LIMIT = 52'428'800;
// Previews (images) are sent as Base64, so their raw size is kept smaller.
constexpr std::uint64_t PREVIEW_LIMIT = 16'777'216;
// A plain text read holds the file in memory twice (bytes and JSON text).
constexpr std::uint64_t PLAIN_READ_LIMIT = EDITOR_LOAD_LIMIT;
// Only the start of a file is searched for a zero byte.
constexpr std::size_t BINARY_SNIFF_BYTES = 8192;
// Folders below this depth are listed without children.
constexpr int TREE_DEPTH_LIMIT = 8;
// Saves within this many milliseconds of the expected time are no conflict.
constexpr double CONFLICT_TOLERANCE_MS = 2.0;

constexpr const char* NOT_REGULAR_TEXT = "path is not a regular file";
constexpr const char* NUL_TEXT = "path must not contain a NUL character";
constexpr const char* TOO_LARGE_PREVIEW_TEXT = "file is too large to preview";
constexpr const char* TOO_LARGE_READ_TEXT = "file is too large to read";
constexpr const char* INVALID_UTF8_TEXT = "stream did not contain valid UTF-8";
constexpr const char* PASTE_NOT_DIR_TEXT = "paste target is not a directory";
constexpr const char* NO_FILE_NAME_TEXT = "source has no file name";
constexpr const char* INTO_ITSELF_TEXT = "cannot paste a folder into itself";

// ---------------------------------------------------------------------------
// Resolution and the guards

std::optional<std::string> resolve(const std::string& path, int& err) {
  char* out = ::realpath(path.c_str(), nullptr);
  if (!out) {
    err = errno;
    return std::nullopt;
  }
  std::string s(out);
  std::free(out);
  return s;
}

std::string resolve_or_throw(const std::string& path) {
  int err = 0;
  auto r = resolve(path, err);
  if (!r) throw SysError(err);
  return *r;
}

void refuse_nul(const std::string& path) {
  if (util::has_nul(path)) throw CommandError(NUL_TEXT);
}

const std::string* root_containing(const std::vector<std::string>& roots, const std::string& resolved) {
  for (const auto& r : roots)
    if (fs_text::is_same_or_under(resolved, r)) return &r;
  return nullptr;
}

bool is_root(const std::vector<std::string>& roots, const std::string& resolved) {
  return std::find(roots.begin(), roots.end(), resolved) != roots.end();
}

std::string rel_of(const std::string& resolved, const std::string& root) {
  if (resolved.size() == root.size()) return "";
  return resolved.substr(root == "/" ? 1 : root.size() + 1);
}

// Opens a resolved path beneath its root; a link met on the way means the path
// changed since it was checked, and is refused as outside.
Fd open_allowed(const std::string& root, const std::string& resolved, int flags, mode_t mode = 0) {
  int err = 0;
  Fd fd = fs_io::open_beneath(root, rel_of(resolved, root), flags, mode, err);
  if (!fd) {
    if (err == ELOOP || err == EXDEV) throw CommandError(OUTSIDE_PROJECTS_TEXT);
    throw SysError(err);
  }
  return fd;
}

Fd open_allowed(const Allowed& a, int flags) { return open_allowed(a.root, a.resolved, flags); }

// An entry named by its folder (opened beneath a root) and its own name, so that
// the entry itself is acted on: a link is renamed or removed as the link.
struct EntryRef {
  Fd dir;
  std::string dir_path;  // resolved
  std::string name;
  std::string path() const { return fs_text::join(dir_path, name); }
};

// A registered project folder itself is refused with `root_text`: these commands
// never remove or move one away.
EntryRef entry_of(const std::string& path, const Allowed& allowed, const char* root_text) {
  std::string dir_text, name;
  if (auto n = fs_text::file_name(path)) {
    dir_text = resolve_or_throw(*fs_text::lexical_parent(path));
    name = *n;
  } else {
    // Ends in "..": the entry is the resolved folder itself.
    auto p = fs_text::lexical_parent(allowed.resolved);
    auto nm = fs_text::file_name(allowed.resolved);
    if (!p || !nm) throw CommandError(root_text);  // the file-system root
    dir_text = *p;
    name = *nm;
  }
  std::string entry = fs_text::join(dir_text, name);
  struct stat st;
  if (is_root(allowed.roots, entry) && ::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw CommandError(root_text);
  const std::string* root = root_containing(allowed.roots, dir_text);
  if (!root) throw CommandError(OUTSIDE_PROJECTS_TEXT);
  EntryRef e;
  e.dir = open_allowed(*root, dir_text, O_RDONLY | O_DIRECTORY);
  e.dir_path = dir_text;
  e.name = name;
  return e;
}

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

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
  return buf;
}

// Reads everything from `fd`, failing with `too_large` past `limit` bytes (0: no limit).
bool read_all(int fd, std::uint64_t limit, std::string& out) {
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SysError(errno);
    }
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
    if (limit && out.size() > limit) return false;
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

// A regular file opened for reading (never blocks on a FIFO or device); the
// caller's size test runs on `st` before anything is read.
struct OpenedFile {
  Fd fd;
  struct stat st;
};

OpenedFile open_for_reading(const Allowed& a) {
  OpenedFile f;
  f.fd = open_allowed(a, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  f.st = stat_fd(f.fd.get());
  return f;
}

void require_regular(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) throw SysError(EISDIR);
  if (!S_ISREG(st.st_mode)) throw CommandError(NOT_REGULAR_TEXT);
}

// Saves `content` as the file `name` in `dir`: written to a temporary file in the
// same folder and renamed over the old one, so a failed save leaves the old
// content whole. An existing file keeps its mode and owner.
struct stat save_file(int dir, const std::string& name, const std::string& content, bool must_exist) {
  struct stat old;
  bool existing = ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (existing) {
    if (S_ISLNK(old.st_mode)) throw CommandError(OUTSIDE_PROJECTS_TEXT);  // swapped since the check
    require_regular(old);
  } else if (errno != ENOENT || must_exist) {
    throw SysError(errno);
  }
  std::string tmp;
  Fd out;
  for (int attempt = 0; attempt < 8 && !out; ++attempt) {
    tmp = ".vantorel-save-" + random_suffix() + ".tmp";
    out = Fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      existing ? 0600 : 0666));
    if (!out && errno != EEXIST) throw SysError(errno);
  }
  if (!out) throw SysError(EEXIST);
  try {
    write_all(out.get(), content);
    if (existing) {
      if (::fchmod(out.get(), old.st_mode & 07777) != 0) throw SysError(errno);
      if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
        (void)!::fchown(out.get(), old.st_uid, old.st_gid);
    }
    if (::fsync(out.get()) != 0) throw SysError(errno);
    int fd = out.release();
    if (::close(fd) != 0) throw SysError(errno);
    if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) throw SysError(errno);
  } catch (...) {
    ::unlinkat(dir, tmp.c_str(), 0);
    throw;
  }
  ::fsync(dir);
  struct stat now;
  if (::fstatat(dir, name.c_str(), &now, 0) != 0) throw SysError(errno);
  return now;
}

// The folder and name of a resolved file, with the folder opened beneath its root.
struct FileSlot {
  Fd dir;
  std::string name;
};

FileSlot slot_of_resolved(const Allowed& a) {
  std::string rel = rel_of(a.resolved, a.root);
  if (rel.empty()) throw SysError(EISDIR);  // the project folder itself
  auto parent = fs_text::lexical_parent(a.resolved);
  FileSlot s;
  s.dir = open_allowed(a.root, *parent, O_RDONLY | O_DIRECTORY);
  s.name = *fs_text::file_name(a.resolved);
  return s;
}

// ---------------------------------------------------------------------------
// The file tree

struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator<(const DirId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

locale_t utf8_locale() {
  static locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

void put_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The lower-case form of a (valid UTF-8) name, for sorting.
std::string lower_key(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  locale_t loc = utf8_locale();
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    char32_t c;
    std::size_t n;
    if (b < 0x80) { c = b; n = 1; }
    else if (b < 0xE0) { c = b & 0x1F; n = 2; }
    else if (b < 0xF0) { c = b & 0x0F; n = 3; }
    else { c = b & 0x07; n = 4; }
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (c == 0x130) {  // capital I with dot: lower-cases to two characters
      out += "i\xCC\x87";
      continue;
    }
    char32_t lc = c;
    if (c >= 'A' && c <= 'Z') lc = c + 32;
    else if (c >= 0x80 && loc) lc = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), loc));
    put_utf8(out, lc);
  }
  return out;
}

struct TreeWalk {
  const std::vector<std::string>& roots;
  std::set<DirId> open_dirs;  // folders on the current branch, to stop at loops
};

Json file_node(const std::string& name, const std::string& path, bool is_dir, Json children) {
  Json n = Json::object();
  n["name"] = name;
  n["path"] = path;
  n["isDir"] = is_dir;
  n["children"] = std::move(children);
  auto ext = is_dir ? std::nullopt : fs_text::extension(name);
  n["extension"] = base::opt_json(ext);
  return n;
}

Json list_dir(int dirfd, const std::string& path_text, int depth, TreeWalk& w);

// Children of a subfolder, or null when it cannot (or must not) be listed.
Json subfolder_children(int parent, const std::string& name, bool is_link, const std::string& path_text,
                        int depth, TreeWalk& w) {
  if (depth >= TREE_DEPTH_LIMIT) return nullptr;
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_link ? 0 : O_NOFOLLOW);
  Fd fd(::openat(parent, name.c_str(), flags));
  if (!fd) return nullptr;
  if (is_link && !root_containing(w.roots, fs_io::fd_path(fd.get()))) return nullptr;  // leads out
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return nullptr;
  DirId id{st.st_dev, st.st_ino};
  if (w.open_dirs.count(id)) return nullptr;  // a link back up the tree
  try {
    return list_dir(fd.get(), path_text, depth + 1, w);
  } catch (...) {
    return nullptr;
  }
}

// A stream over the entries of the folder `fd`, on a duplicate of it so that
// closedir() leaves `fd` open. Throws SysError when either step fails.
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

Json list_dir(int dirfd, const std::string& path_text, int depth, TreeWalk& w) {
  DIR* d = open_dir_stream(dirfd);
  struct stat self;
  if (::fstat(dirfd, &self) == 0) w.open_dirs.insert({self.st_dev, self.st_ino});
  struct Item {
    Json node;
    bool is_dir;
    std::string key;
  };
  std::vector<Item> items;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    if (raw == "target" || raw == "node_modules") continue;
    std::string name = fs_text::lossy_utf8(raw);
    std::string child_path = fs_text::join(path_text, name);
    struct stat lst, st;
    bool is_link = ::fstatat(dirfd, e->d_name, &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode);
    bool is_dir = ::fstatat(dirfd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    Json children = nullptr;
    if (is_dir) children = subfolder_children(dirfd, raw, is_link, child_path, depth, w);
    items.push_back({file_node(name, child_path, is_dir, std::move(children)), is_dir, lower_key(name)});
  }
  ::closedir(d);
  w.open_dirs.erase({self.st_dev, self.st_ino});
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.key < b.key;
  });
  Json out = Json::array();
  for (auto& it : items) out.push_back(std::move(it.node));
  return out;
}

// ---------------------------------------------------------------------------
// Copy and delete

struct CopyWalk {
  const std::vector<std::string>& roots;
  std::set<DirId> avoid;  // source folders on the current branch and the copy's own folders
};

void copy_link_itself(int src_dir, const std::string& name, int dst_dir, const std::string& dst_name) {
  std::string target(4096, '\0');
  ssize_t n = ::readlinkat(src_dir, name.c_str(), target.data(), target.size());
  if (n < 0) throw SysError(errno);
  target.resize(static_cast<std::size_t>(n));
  if (::symlinkat(target.c_str(), dst_dir, dst_name.c_str()) != 0) throw SysError(errno);
}

void copy_file_data(int in, int out) {
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) throw SysError(errno);
    break;
  }
  char buf[65536];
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

void copy_open(int fd, const struct stat& st, int dst_dir, const std::string& dst_name, CopyWalk& w);

// Copies the entry `name` of the source folder `src_dir`. Links are followed
// while they stay inside the projects and do not lead back up the tree; other
// links are copied as links.
void copy_entry(int src_dir, const std::string& name, int dst_dir, CopyWalk& w) {
  struct stat lst;
  if (::fstatat(src_dir, name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) throw SysError(errno);
  if (S_ISLNK(lst.st_mode)) {
    Fd fd(::openat(src_dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) throw SysError(errno);  // a broken link stops the copy
    struct stat st = stat_fd(fd.get());
    bool inside = root_containing(w.roots, fs_io::fd_path(fd.get())) != nullptr;
    bool loops = S_ISDIR(st.st_mode) && w.avoid.count({st.st_dev, st.st_ino});
    if (!inside || loops) return copy_link_itself(src_dir, name, dst_dir, name);
    return copy_open(fd.get(), st, dst_dir, name, w);
  }
  if (!S_ISDIR(lst.st_mode) && !S_ISREG(lst.st_mode)) throw CommandError(NOT_REGULAR_TEXT);
  Fd fd(::openat(src_dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw SysError(errno);
  struct stat st = stat_fd(fd.get());
  if (S_ISDIR(st.st_mode) && w.avoid.count({st.st_dev, st.st_ino})) throw SysError(ELOOP);
  copy_open(fd.get(), st, dst_dir, name, w);
}

void copy_open(int fd, const struct stat& st, int dst_dir, const std::string& dst_name, CopyWalk& w) {
  if (S_ISREG(st.st_mode)) {
    Fd out(::openat(dst_dir, dst_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) throw SysError(errno);
    copy_file_data(fd, out.get());
    if (::fchmod(out.get(), st.st_mode & 0777) != 0) throw SysError(errno);
    return;
  }
  if (!S_ISDIR(st.st_mode)) throw CommandError(NOT_REGULAR_TEXT);
  if (::mkdirat(dst_dir, dst_name.c_str(), 0777) != 0) throw SysError(errno);
  Fd out(::openat(dst_dir, dst_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!out) throw SysError(errno);
  struct stat ost = stat_fd(out.get());
  w.avoid.insert({ost.st_dev, ost.st_ino});
  DirId self{st.st_dev, st.st_ino};
  w.avoid.insert(self);
  DIR* d = open_dir_stream(fd);
  try {
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      copy_entry(fd, name, out.get(), w);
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

// Removes everything inside the folder `fd` without following any link.
void remove_contents(int fd) {
  DIR* d = open_dir_stream(fd);
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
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
    if (::unlinkat(fd, name.c_str(), is_dir ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) throw SysError(errno);
  }
}

// Renames without ever replacing an existing entry.
int rename_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: test, then rename.
  struct stat st;
  if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0) return 0;
  return errno;
}

bool same_dir(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// ---------------------------------------------------------------------------
// Commands

Json read_dir(ipc::Call& c) {
  std::string path = c.args.text("path");
  Allowed a = ensure_existing_path_allowed(c.state, path);
  Fd dir = open_allowed(a, O_RDONLY | O_DIRECTORY);
  TreeWalk w{a.roots, {}};
  return list_dir(dir.get(), fs_text::lossy_utf8(path), 0, w);
}

Json read_file_meta(ipc::Call& c) {
  std::string path = c.args.text("path");
  bool force = c.args.opt_bool("force").value_or(false);
  Allowed a = ensure_existing_path_allowed(c.state, path);
  OpenedFile f = open_for_reading(a);
  auto size = static_cast<std::uint64_t>(f.st.st_size);
  double mtime = mtime_ms(f.st);
  auto answer = [&](std::string content, bool binary, bool too_large, const char* ending) {
    Json out = Json::object();
    out["content"] = std::move(content);
    out["mtimeMs"] = mtime;
    out["size"] = size;
    out["isBinary"] = binary;
    out["tooLarge"] = too_large;
    out["lineEnding"] = ending;
    return out;
  };
  if (size > EDITOR_LOAD_LIMIT && !force) return answer("", false, true, "lf");
  require_regular(f.st);
  std::string bytes;
  if (!read_all(f.fd.get(), force ? 0 : EDITOR_LOAD_LIMIT, bytes)) return answer("", false, true, "lf");
  if (looks_binary(bytes) || !fs_text::is_valid_utf8(bytes)) return answer("", true, false, "lf");
  const char* ending = dominant_line_ending(bytes);
  return answer(std::move(bytes), false, false, ending);
}

Json read_file_base64(ipc::Call& c) {
  std::string path = c.args.text("path");
  Allowed a = ensure_existing_path_allowed(c.state, path);
  OpenedFile f = open_for_reading(a);
  if (static_cast<std::uint64_t>(f.st.st_size) > PREVIEW_LIMIT) throw CommandError(TOO_LARGE_PREVIEW_TEXT);
  require_regular(f.st);
  std::string bytes;
  if (!read_all(f.fd.get(), PREVIEW_LIMIT, bytes)) throw CommandError(TOO_LARGE_PREVIEW_TEXT);
  return base64_encode(bytes);
}

Json read_file(ipc::Call& c) {
  std::string path = c.args.text("path");
  Allowed a = ensure_existing_path_allowed(c.state, path);
  OpenedFile f = open_for_reading(a);
  require_regular(f.st);
  if (static_cast<std::uint64_t>(f.st.st_size) > PLAIN_READ_LIMIT) throw CommandError(TOO_LARGE_READ_TEXT);
  std::string bytes;
  if (!read_all(f.fd.get(), PLAIN_READ_LIMIT, bytes)) throw CommandError(TOO_LARGE_READ_TEXT);
  if (!fs_text::is_valid_utf8(bytes)) throw CommandError(INVALID_UTF8_TEXT);
  return bytes;
}

Json write_file(ipc::Call& c) {
  std::string path = c.args.text("path");
  std::string content = c.args.text("content");
  Allowed a = ensure_existing_path_allowed(c.state, path);
  FileSlot s = slot_of_resolved(a);
  save_file(s.dir.get(), s.name, content, true);
  return nullptr;
}

Json write_file_checked(ipc::Call& c) {
  std::string path = c.args.text("path");
  std::string content = c.args.text("content");
  std::optional<double> expected = c.args.opt_number("expectedMtimeMs");
  bool force = c.args.opt_bool("force").value_or(false);
  refuse_nul(path);

  FileSlot s;
  std::optional<Allowed> existing;
  try {
    existing = ensure_existing_path_allowed(c.state, path);
  } catch (const std::exception& first) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) throw;  // something is there, and it is not allowed
    Allowed parent = ensure_target_parent_allowed(c.state, path);
    auto name = fs_text::file_name(path);
    if (!name) throw SysError(EISDIR);
    s.dir = open_allowed(parent, O_RDONLY | O_DIRECTORY);
    s.name = *name;
  }
  if (existing) s = slot_of_resolved(*existing);

  if (!force && expected) {
    struct stat st;
    if (::fstatat(s.dir.get(), s.name.c_str(), &st, 0) == 0) {
      double current = mtime_ms(st);
      if (std::fabs(current - *expected) > CONFLICT_TOLERANCE_MS) {
        Json out = Json::object();
        out["mtimeMs"] = current;
        out["conflict"] = true;
        return out;
      }
    }
  }
  struct stat now = save_file(s.dir.get(), s.name, content, false);
  Json out = Json::object();
  out["mtimeMs"] = mtime_ms(now);
  out["conflict"] = false;
  return out;
}

// The folder (opened beneath its root) and name where a new entry goes.
FileSlot new_entry_slot(state::AppState& st, const std::string& path, std::optional<std::string>& name) {
  Allowed parent = ensure_target_parent_allowed(st, path);
  FileSlot s;
  s.dir = open_allowed(parent, O_RDONLY | O_DIRECTORY);
  name = fs_text::file_name(path);
  if (name) s.name = *name;
  return s;
}

// A path written with a trailing "/" or "/." names a folder, never a new file.
bool names_a_folder(const std::string& path) {
  return !path.empty() && (path.back() == '/' || path == "." ||
                           (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0));
}

Json create_file(ipc::Call& c) {
  std::string path = c.args.text("path");
  std::optional<std::string> name;
  FileSlot s = new_entry_slot(c.state, path, name);
  if (!name) throw SysError(EEXIST);
  if (names_a_folder(path)) {
    struct stat st;
    throw SysError(::fstatat(s.dir.get(), s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST : EISDIR);
  }
  Fd fd(::openat(s.dir.get(), s.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) throw SysError(errno);
  return nullptr;
}

Json create_dir(ipc::Call& c) {
  std::string path = c.args.text("path");
  std::optional<std::string> name;
  FileSlot s = new_entry_slot(c.state, path, name);
  if (!name) return nullptr;  // ends in "..": an existing folder
  if (::mkdirat(s.dir.get(), s.name.c_str(), 0777) == 0) return nullptr;
  int err = errno;
  struct stat st;
  if (err == EEXIST && ::fstatat(s.dir.get(), s.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) return nullptr;
  throw SysError(err);
}

Json rename_path(ipc::Call& c) {
  std::string from = c.args.text("from");
  std::string to = c.args.text("to");
  Allowed src = ensure_existing_path_allowed(c.state, from);
  std::optional<std::string> to_name;
  FileSlot dst = new_entry_slot(c.state, to, to_name);
  EntryRef e = entry_of(from, src, "cannot rename a project folder");
  if (!to_name) throw SysError(EEXIST);
  if (e.name == *to_name && same_dir(e.dir.get(), dst.dir.get())) return nullptr;  // already so named
  if (int err = rename_no_replace(e.dir.get(), e.name, dst.dir.get(), *to_name)) throw SysError(err);
  return nullptr;
}

Json delete_path(ipc::Call& c) {
  std::string path = c.args.text("path");
  Allowed a = ensure_existing_path_allowed(c.state, path);
  EntryRef e = entry_of(path, a, "cannot delete a project folder");
  struct stat st;
  if (::fstatat(e.dir.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw SysError(errno);
  if (S_ISDIR(st.st_mode)) {
    Fd sub(::openat(e.dir.get(), e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) throw SysError(errno);
    remove_contents(sub.get());
    if (::unlinkat(e.dir.get(), e.name.c_str(), AT_REMOVEDIR) != 0) throw SysError(errno);
  } else if (::unlinkat(e.dir.get(), e.name.c_str(), 0) != 0) {
    throw SysError(errno);
  }
  return nullptr;
}

Json paste_path(ipc::Call& c) {
  std::string source = c.args.text("source");
  std::string target_dir = c.args.text("targetDir");
  bool move_item = c.args.boolean("moveItem");
  Allowed src = ensure_existing_path_allowed(c.state, source);
  Allowed dst = ensure_existing_path_allowed(c.state, target_dir);

  Fd tdir = open_allowed(dst, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!S_ISDIR(stat_fd(tdir.get()).st_mode)) throw CommandError(PASTE_NOT_DIR_TEXT);
  struct stat sst;
  bool src_is_dir = ::stat(src.resolved.c_str(), &sst) == 0 && S_ISDIR(sst.st_mode);
  auto raw_name = fs_text::file_name(source);
  if (!raw_name) throw CommandError(NO_FILE_NAME_TEXT);
  std::string name = fs_text::lossy_utf8(*raw_name);

  if (src_is_dir) {
    std::string s = resolve_or_throw(source), t = resolve_or_throw(target_dir);
    if (fs_text::is_same_or_under(t, s)) throw CommandError(INTO_ITSELF_TEXT);
  }
  std::optional<EntryRef> entry;
  if (move_item) {
    if (auto parent = fs_text::lexical_parent(source)) {
      int e1 = 0, e2 = 0;
      auto p = resolve(*parent, e1);
      auto t = resolve(target_dir, e2);
      if (p && t && *p == *t) return source;  // already in that folder
    }
    entry = entry_of(source, src, "cannot move a project folder");
  }

  std::string candidate = name;
  for (;;) {
    struct stat st;
    if (::fstatat(tdir.get(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      candidate = next_copy_name(candidate, src_is_dir);
      continue;
    }
    if (move_item) {
      int err = rename_no_replace(entry->dir.get(), entry->name, tdir.get(), candidate);
      if (err == EEXIST) continue;  // taken meanwhile: try the next name
      if (err) throw SysError(err);
    } else {
      OpenedFile f = open_for_reading(src);
      CopyWalk w{src.roots, {}};
      try {
        copy_open(f.fd.get(), f.st, tdir.get(), candidate, w);
      } catch (const SysError& e) {
        if (e.code() == EEXIST && ::fstatat(tdir.get(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            w.avoid.empty())
          continue;  // the top name was taken meanwhile
        throw;
      }
    }
    return fs_text::join(target_dir, candidate);
  }
}

Json watch_dir(ipc::Call& c) {
  std::string project_id = c.args.text("projectId");
  std::string path = c.args.text("path");
  // The watcher reports paths below the resolved folder, so it is given that form.
  Allowed a = ensure_existing_path_allowed(c.state, path);
  auto manager = c.state.watcher_manager->lock();
  if (auto err = manager->watch(project_id, a.resolved, c.app)) throw CommandError(*err);
  return nullptr;
}

Json unwatch_dir(ipc::Call& c) {
  std::string project_id = c.args.text("projectId");
  c.state.watcher_manager->lock()->unwatch(project_id);
  return nullptr;
}

Json reveal_in_file_manager(ipc::Call& c) {
  std::string path = c.args.text("path");
  std::string canonical = ensure_existing_path_allowed(c.state, path).resolved;
  if (!c.app->reveal_in_file_manager(canonical))
    throw CommandError("failed to launch file manager: the desktop could not show " + canonical);
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Guards

std::vector<std::string> canonical_project_roots(state::AppState& st) {
  std::vector<std::string> roots;
  for (const auto& row : st.pool->fetch_all("SELECT path FROM projects")) {
    std::string stored = row.text("path");
    if (util::has_nul(stored)) continue;
    int err = 0;
    if (auto r = resolve(stored, err)) roots.push_back(*r);
  }
  return roots;
}

Allowed ensure_path_under_project_root(state::AppState& st, const std::string& resolved) {
  Allowed a;
  a.roots = canonical_project_roots(st);
  const std::string* root = root_containing(a.roots, resolved);
  if (!root) throw CommandError(OUTSIDE_PROJECTS_TEXT);
  a.root = *root;
  a.resolved = resolved;
  return a;
}

Allowed ensure_existing_path_allowed(state::AppState& st, const std::string& path) {
  refuse_nul(path);
  return ensure_path_under_project_root(st, resolve_or_throw(path));
}

Allowed ensure_target_parent_allowed(state::AppState& st, const std::string& path) {
  refuse_nul(path);
  auto parent = fs_text::lexical_parent(path);
  if (!parent) throw CommandError(NO_PARENT_TEXT);
  return ensure_path_under_project_root(st, resolve_or_throw(*parent));
}

// ---------------------------------------------------------------------------
// Helpers with their own tests

std::string next_copy_name(const std::string& name, bool is_dir) {
  auto [stem, ext] = fs_text::split_stem_ext(name, is_dir);
  static const std::string marker = " copy ";
  auto at = stem.rfind(marker);
  if (at != std::string::npos) {
    std::string digits = stem.substr(at + marker.size());
    bool numeric = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (numeric) {
      std::uint64_t n = 1;
      if (digits.size() <= 10) {
        std::uint64_t v = std::stoull(digits);
        if (v <= 0xFFFFFFFFull) n = v;
      }
      return stem.substr(0, at) + " copy " + std::to_string(n + 1) + ext;
    }
  }
  static const std::string tail = " copy";
  if (stem.size() >= tail.size() && stem.compare(stem.size() - tail.size(), tail.size(), tail) == 0)
    return stem.substr(0, stem.size() - tail.size()) + " copy 2" + ext;
  return stem + " copy" + ext;
}

const char* dominant_line_ending(const std::string& text) {
  std::size_t crlf = 0, lf = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    ++lf;
    if (i > 0 && text[i - 1] == '\r') ++crlf;
  }
  std::size_t lone_lf = lf > crlf ? lf - crlf : 0;
  return crlf > lone_lf ? "crlf" : "lf";
}

bool looks_binary(const std::string& bytes) {
  std::size_t n = std::min(bytes.size(), BINARY_SNIFF_BYTES);
  return std::memchr(bytes.data(), 0, n) != nullptr;
}

std::string base64_encode(const std::string& bytes) {
  // OpenSSL's encoder takes an int length: encode in pieces of whole 3-byte groups.
  constexpr std::size_t PIECE = 3 * (1 << 20);
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  std::size_t written = 0;
  for (std::size_t i = 0; i < bytes.size(); i += PIECE) {
    std::size_t n = std::min(PIECE, bytes.size() - i);
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                        reinterpret_cast<const unsigned char*>(bytes.data() + i), static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

void register_file_system_commands(ipc::CommandTable& table) {
  table.add("read_dir", ipc::Mode::Async, read_dir);
  table.add("read_file_meta", ipc::Mode::Async, read_file_meta);
  table.add("read_file_base64", ipc::Mode::Async, read_file_base64);
  table.add("read_file", ipc::Mode::Async, read_file);
  table.add("write_file", ipc::Mode::Async, write_file);
  table.add("write_file_checked", ipc::Mode::Async, write_file_checked);
  table.add("create_file", ipc::Mode::Async, create_file);
  table.add("create_dir", ipc::Mode::Async, create_dir);
  table.add("rename_path", ipc::Mode::Async, rename_path);
  table.add("delete_path", ipc::Mode::Async, delete_path);
  table.add("paste_path", ipc::Mode::Async, paste_path);
  table.add("watch_dir", ipc::Mode::Async, watch_dir);
  table.add("unwatch_dir", ipc::Mode::Async, unwatch_dir);
  table.add("reveal_in_file_manager", ipc::Mode::Async, reveal_in_file_manager);
}

}  // namespace commands
