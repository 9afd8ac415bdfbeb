/*
 * Repeats getrandom until the buffer is full, since a call may be interrupted or deliver less than
 * asked.
 */
#include "util/random.h"

#include <sys/random.h>

#include <cerrno>

namespace util {

bool random_bytes(void* out, std::size_t n) {
  auto* at = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = ::getrandom(at, n, 0);
    if (got < 0 && errno == EINTR) continue;
    // The front of out may already be filled here.
    if (got <= 0) return false;
    at += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace util
