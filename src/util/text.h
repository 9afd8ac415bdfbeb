// Small text helpers shared by the modules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace util {

inline constexpr const char* ASCII_WHITESPACE = " \t\r\n\f\v";

// `text` without ASCII white space at either end.
inline std::string trim_ascii(std::string_view text) {
  auto b = text.find_first_not_of(ASCII_WHITESPACE);
  if (b == std::string_view::npos) return {};
  return std::string(text.substr(b, text.find_last_not_of(ASCII_WHITESPACE) - b + 1));
}

// True when `text` holds nothing but ASCII white space.
inline bool is_blank_ascii(std::string_view text) { return text.find_first_not_of(ASCII_WHITESPACE) == std::string_view::npos; }

// ASCII letters lower-cased, every other byte as it is (unlike std::tolower, the
// same in every locale).
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The parts of `text` between the `separator`s, empty ones included: "a::b"
// gives "a", "", "b"; "" gives one empty part. They point into `text`.
inline std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// The names of a path between its "/" separators, without the empty ones that
// a leading, trailing or repeated separator leaves: "/usr//bin/" gives "usr",
// "bin". "." and ".." are kept. They point into `path`.
inline std::vector<std::string_view> path_names(std::string_view path) {
  std::vector<std::string_view> names;
  for (std::string_view part : split(path, '/'))
    if (!part.empty()) names.push_back(part);
  return names;
}

// The value of one hexadecimal digit, or -1 for any other character.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace util
