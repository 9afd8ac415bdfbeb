// Folder watching: one recursive inotify watcher per project id, each with a thread
// of its own that turns changes below the folder into "fs:change:<projectId>" events.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/app_handle.h"

namespace watcher {

// Called on the watcher's thread for each change: kind ("create", "modify",
// "delete") and the changed path.
using ChangeHandler = std::function<void(const char* kind, const std::string& path)>;

// Watches one folder and everything below it (folder links are not followed; new
// subfolders are watched as they appear). Destruction stops the watching and
// waits until the thread has ended.
class FolderWatcher {
 public:
  // The error text when the folder cannot be watched.
  static std::unique_ptr<FolderWatcher> start(const std::string& path, ChangeHandler handler,
                                              std::string& error);
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  struct Impl;

 private:
  explicit FolderWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class FsWatcherManager {
 public:
  // Stops the project's watcher, if any, then watches `path` under that id. The
  // error text when the new watcher cannot start (the project is then left
  // without one).
  std::optional<std::string> watch(std::string project_id, const std::string& path,
                                   std::shared_ptr<base::AppHandle> app);
  // Stops and forgets the project's watcher; nothing when there is none.
  void unwatch(const std::string& project_id);
  std::size_t watcher_count() const { return watchers_.size(); }

 private:
  std::map<std::string, std::unique_ptr<FolderWatcher>> watchers_;
};

}  // namespace watcher
