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

}  // namespace util
