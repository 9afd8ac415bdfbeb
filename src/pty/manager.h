// Owner of every terminal session, keyed by session id.
#pragma once

#include <cstddef>

namespace pty {

class PtyManager {
 public:
  std::size_t session_count() const { return 0; }
};

}  // namespace pty
