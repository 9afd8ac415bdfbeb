// Small text helpers shared by the modules.
#pragma once

#include <string>
#include <string_view>

namespace util {

inline constexpr const char* ASCII_WHITESPACE = " \t\r\n\f\v";

// `text` without ASCII white space at either end.
inline std::string trim_ascii(std::string_view text) {
  auto b = text.find_first_not_of(ASCII_WHITESPACE);
  if (b == std::string_view::npos) return {};
  return std::string(text.substr(b, text.find_last_not_of(ASCII_WHITESPACE) - b + 1));
}

// The value of one hexadecimal digit, or -1 for any other character.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace util
