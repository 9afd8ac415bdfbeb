// UTF-8 decoding with replacement: each maximal ill-formed subpart becomes one
// U+FFFD, and a sequence cut off by the end of the data can be held back for later.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace util::utf8 {

// Appends the text of `in` to `out`, replacing ill-formed subparts by U+FFFD.
// When `final` is false, a trailing incomplete sequence is not converted; the
// answer is the number of bytes consumed (the tail starts there).
std::size_t decode(std::string_view in, std::string& out, bool final);

inline std::string decode_lossy(std::string_view in) {
  std::string out;
  decode(in, out, true);
  return out;
}

bool is_valid(std::string_view in);

}  // namespace util::utf8
