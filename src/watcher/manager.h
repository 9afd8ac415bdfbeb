// Owner of the folder watchers, one per project id.
#pragma once

#include <cstddef>

namespace watcher {

class FsWatcherManager {
 public:
  std::size_t watcher_count() const { return 0; }
};

}  // namespace watcher
