// Bytes from the kernel's random source, for identifiers and secrets.
#pragma once

#include <cstddef>

namespace util {

// Fills `out` with `n` random bytes; false when the source could not give them all.
bool random_bytes(void* out, std::size_t n);

}  // namespace util
