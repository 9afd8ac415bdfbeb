/*
 * Turns each three bytes into four digits of six bits, then pads the one or two bytes left over;
 * empty input gives an empty string.
 */
#include "util/base64.h"

namespace util {

std::string base64_encode(const std::string& bytes) {
  static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += DIGITS[group >> 18];
    out += DIGITS[(group >> 12) & 63];
    out += DIGITS[(group >> 6) & 63];
    out += DIGITS[group & 63];
  }
  // A lone "M" (77) gives digits 19 and 16, hence "TQ=="; two bytes give three digits and one "=".
  if (std::size_t left = bytes.size() - i; left > 0) {
    std::uint32_t group = (in[i] << 16) | (left == 2 ? in[i + 1] << 8 : 0);
    out += DIGITS[group >> 18];
    out += DIGITS[(group >> 12) & 63];
    out += left == 2 ? DIGITS[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace util
