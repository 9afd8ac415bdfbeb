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

// One character of `in` at byte `at`: its code point (U+FFFD for an ill-formed
// subpart, which `well_formed` tells) and the bytes it spans (at least one).
struct CodePoint {
  char32_t value;
  std::size_t length;
  bool well_formed;
};
CodePoint code_point_at(std::string_view in, std::size_t at);

// Calls fn(code_point, byte_offset) for every character of `in`, in order.
template <typename Fn>
void for_each_code_point(std::string_view in, Fn&& fn) {
  for (std::size_t i = 0; i < in.size();) {
    CodePoint c = code_point_at(in, i);
    fn(c, i);
    i += c.length;
  }
}

// Appends the UTF-8 form of a code point.
void append(std::string& out, char32_t c);

}  // namespace util::utf8
