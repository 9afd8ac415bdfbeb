#include "watcher/manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <unordered_map>
#include <vector>

#include "fs/beneath.h"
#include "fs/path_text.h"
#include "util/errors.h"

namespace watcher {

namespace {

constexpr uint32_t WATCH_MASK = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_DELETE | IN_DELETE_SELF |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// Room for many records per read; a burst is drained in few system calls.
constexpr std::size_t READ_BUFFER_BYTES = 256 * 1024;

}  // namespace

struct FolderWatcher::Impl {
  int inotify_fd = -1;
  int stop_fd = -1;
  int root_wd = -1;
  std::string root;
  ChangeHandler handler;
  std::unordered_map<int, std::string> dirs;  // watch descriptor -> folder path
  std::thread thread;

  ~Impl() {
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  // Watches `dir` itself; -1 with errno on failure. Opened beneath the watched
  // folder without following any link, and watched through that descriptor, so
  // a link swapped in on the way is never followed.
  int watch_one(const std::string& dir, int& dir_fd) {
    std::string rel = dir.size() > root.size() ? dir.substr(root == "/" ? 1 : root.size() + 1) : "";
    int err = 0;
    dir_fd = fs::open_beneath(root, rel, O_RDONLY | O_DIRECTORY, 0, err).release();
    if (dir_fd < 0) {
      errno = err;
      return -1;
    }
    std::string via = "/proc/self/fd/" + std::to_string(dir_fd);
    int wd = ::inotify_add_watch(inotify_fd, via.c_str(), WATCH_MASK);
    if (wd < 0) {
      int e = errno;
      ::close(dir_fd);
      dir_fd = -1;
      errno = e;
      return -1;
    }
    dirs[wd] = dir;
    return wd;
  }

  // Watches `top` and every real folder below it. `top_kind`, when given, is
  // reported for `top` once its watch is in place, so a listener that reacts to it
  // misses nothing made afterwards. With `announce`, every entry found below `top`
  // is reported as created (it may have appeared before the watch was in place).
  // Failures below the top are skipped.
  int watch_tree(const std::string& top, bool announce, const char* top_kind = nullptr) {
    std::vector<std::string> pending{top};
    int top_wd = -1;
    bool first = true;
    while (!pending.empty()) {
      std::string dir = std::move(pending.back());
      pending.pop_back();
      int fd = -1;
      int wd = watch_one(dir, fd);
      if (first) {
        top_wd = wd;
        first = false;
        if (top_kind) handler(top_kind, fs::lossy_utf8(top));
        if (wd < 0) return -1;
      }
      if (wd < 0) continue;
      DIR* d = ::fdopendir(fd);
      if (!d) {
        ::close(fd);
        continue;
      }
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string child = fs::join(dir, name);
        if (announce) handler("create", fs::lossy_utf8(child));
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
          struct stat st;
          is_dir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_dir) pending.push_back(child);
      }
      ::closedir(d);
    }
    return top_wd;
  }

  void forget_tree(const std::string& top) {
    for (auto it = dirs.begin(); it != dirs.end();) {
      if (fs::is_same_or_under(it->second, top) && it->first != root_wd) {
        ::inotify_rm_watch(inotify_fd, it->first);
        it = dirs.erase(it);
      } else {
        ++it;
      }
    }
  }

  void handle(const inotify_event* ev) {
    if (ev->mask & IN_Q_OVERFLOW) {
      // Changes were lost: folders made meanwhile may be unwatched, so walk the
      // tree again, then tell the listener to re-read the whole folder.
      watch_tree(root, false);
      handler("modify", fs::lossy_utf8(root));
      return;
    }
    if (ev->mask & IN_IGNORED) {
      dirs.erase(ev->wd);
      return;
    }
    auto it = dirs.find(ev->wd);
    if (it == dirs.end()) return;
    const bool is_dir = ev->mask & IN_ISDIR;
    if (ev->len == 0) {
      // Events of a folder about itself; below the top the parent reports them.
      if (ev->wd != root_wd) return;
      std::string p = fs::lossy_utf8(root);
      if (ev->mask & (IN_ATTRIB | IN_MOVE_SELF)) handler("modify", p);
      if (ev->mask & IN_DELETE_SELF) handler("delete", p);
      return;
    }
    std::string path = fs::join(it->second, ev->name);
    std::string text = fs::lossy_utf8(path);
    if (ev->mask & IN_CREATE) {
      if (is_dir) watch_tree(path, true, "create");
      else handler("create", text);
    }
    if (ev->mask & IN_MOVED_FROM) {
      handler("modify", text);
      if (is_dir) forget_tree(path);
    }
    if (ev->mask & IN_MOVED_TO) {
      // The whole moved tree is watched before the move is reported.
      if (is_dir) watch_tree(path, false);
      handler("modify", text);
    }
    if (ev->mask & (IN_MODIFY | IN_ATTRIB)) handler("modify", text);
    if (ev->mask & IN_DELETE) handler("delete", text);
  }

  void run() {
    std::vector<char> buf(READ_BUFFER_BYTES);
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) {
        if (fds[0].revents) return;
        continue;
      }
      for (;;) {
        ssize_t n = ::read(inotify_fd, buf.data(), buf.size());
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
          auto* ev = reinterpret_cast<const inotify_event*>(buf.data() + off);
          try {
            handle(ev);
          } catch (...) {
            // A failing listener must not end the watcher.
          }
          off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
      }
    }
  }
};

FolderWatcher::FolderWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<FolderWatcher> FolderWatcher::start(const std::string& path, ChangeHandler handler,
                                                    std::string& error) {
  if (util::has_nul(path)) {
    error = "path must not contain a NUL character";
    return nullptr;
  }
  char* canon = ::realpath(path.c_str(), nullptr);
  if (!canon) {
    error = util::last_os_error();
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->root = canon;
  std::free(canon);
  impl->handler = std::move(handler);
  impl->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->inotify_fd < 0) {
    error = util::last_os_error();
    return nullptr;
  }
  impl->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->stop_fd < 0) {
    error = util::last_os_error();
    return nullptr;
  }
  impl->root_wd = impl->watch_tree(impl->root, false);
  if (impl->root_wd < 0) {
    error = util::last_os_error();
    return nullptr;
  }
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(impl)));
}

FolderWatcher::~FolderWatcher() {
  if (!impl_) return;
  uint64_t one = 1;
  (void)!::write(impl_->stop_fd, &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::optional<std::string> FsWatcherManager::watch(std::string project_id, const std::string& path,
                                                   std::shared_ptr<base::AppHandle> app) {
  auto old = watchers_.find(project_id);
  if (old != watchers_.end()) watchers_.erase(old);  // stops before the new one starts
  std::string event = "fs:change:" + project_id;
  ChangeHandler handler = [event, app = std::move(app)](const char* kind, const std::string& changed) {
    app->emit(event, base::Json{{"kind", kind}, {"path", changed}});
  };
  std::string error;
  auto w = FolderWatcher::start(path, std::move(handler), error);
  if (!w) return error;
  watchers_[std::move(project_id)] = std::move(w);
  return std::nullopt;
}

void FsWatcherManager::unwatch(const std::string& project_id) {
  auto it = watchers_.find(project_id);
  if (it != watchers_.end()) watchers_.erase(it);
}

}  // namespace watcher
