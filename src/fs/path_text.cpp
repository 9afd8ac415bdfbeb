/*
 * Works on path and name texts alone and asks nothing of the file system, so links and ".." are
 * not resolved. The parent and the last name are both taken from the same kind of component list,
 * which makes them agree on trailing separators and "." parts. Root checks compare whole
 * components of canonical paths, while the name helpers build the next copy name or clean a
 * suggested one.
 */
#include "fs/path_text.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "util/text.h"
#include "util/utf8.h"

namespace fs {

namespace {

struct Components {
  bool rooted = false;
  std::vector<std::string_view> parts;  // "." only as the first part of a relative path
};

Components components(std::string_view path) {
  Components c;
  c.rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> names = util::path_names(path);
  for (std::size_t k = 0; k < names.size(); ++k) {
    bool leading_cur = names[k] == "." && !c.rooted && k == 0;
    if (names[k] != "." || leading_cur) c.parts.push_back(names[k]);
  }
  return c;
}

}  // namespace

// Joins the parts before the last one: "/p/sub/." has the parts "p" and "sub" and gives "/p",
// while "/p" gives "/". A ".." counts as an ordinary part, so "a/.." has the parent "a".
std::optional<std::string> lexical_parent(std::string_view path) {
  Components c = components(path);
  if (c.parts.empty()) return std::nullopt;  // "" or the root alone
  std::string out = c.rooted ? "/" : "";
  for (std::size_t k = 0; k + 1 < c.parts.size(); ++k) {
    if (k > 0) out += '/';
    out += c.parts[k];
  }
  return out;
}

std::optional<std::string> file_name(std::string_view path) {
  Components c = components(path);
  if (c.parts.empty()) return std::nullopt;
  std::string_view last = c.parts.back();
  if (last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

// After a non-empty `dir`, an empty `name` still brings the separator; list_dir() in tree.cpp gets
// its folder prefix this way.
std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::optional<std::string> extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

StemExt split_stem_ext(std::string_view name, bool is_dir) {
  if (is_dir) return {std::string(name), ""};
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

bool is_valid_utf8(std::string_view s) { return util::utf8::is_valid(s); }

std::string lossy_utf8(std::string_view s) { return util::utf8::decode_lossy(s); }

bool is_same_or_under(std::string_view path, std::string_view root) {
  if (root.empty()) return false;
  // "/" already ends in the separator, so the last test below, which wants a "/" after the root,
  // would refuse "/p".
  if (root == "/") return !path.empty() && path.front() == '/';
  if (path.size() < root.size() || path.substr(0, root.size()) != root) return false;
  // The byte after the root must be a separator, or "/a/bc" would pass as lying under "/a/b".
  return path.size() == root.size() || path[root.size()] == '/';
}

const std::string* root_containing(const std::vector<std::string>& roots, std::string_view path) {
  for (const auto& r : roots)
    if (is_same_or_under(path, r)) return &r;
  return nullptr;
}

std::string next_copy_name(const std::string& name, bool is_dir) {
  auto [stem, ext] = split_stem_ext(name, is_dir);
  static const std::string marker = " copy ";
  auto at = stem.rfind(marker);
  // For "report copy 2.pdf" the stem is "report copy 2", the digits are "2" and the result is
  // "report copy 3.pdf".
  if (at != std::string::npos) {
    std::string digits = stem.substr(at + marker.size());
    bool numeric = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (numeric) {
      std::uint64_t n = 1;
      // Ten digits at most keep std::stoull from overflowing; a longer number, or one above
      // 4294967295, leaves n at 1, so the name goes on with "copy 2".
      if (digits.size() <= 10) {
        std::uint64_t v = std::stoull(digits);
        if (v <= 0xFFFFFFFFull) n = v;
      }
      return stem.substr(0, at) + " copy " + std::to_string(n + 1) + ext;
    }
  }
  static const std::string tail = " copy";
  if (stem.size() >= tail.size() && stem.compare(stem.size() - tail.size(), tail.size(), tail) == 0)
    return stem.substr(0, stem.size() - tail.size()) + " copy 2" + ext;
  return stem + " copy" + ext;
}

std::string safe_suggested_name(std::string_view suggested, std::string_view fallback) {
  // Made valid first, since the cut to whole characters below counts on well-formed UTF-8.
  std::string text = lossy_utf8(suggested);
  std::size_t cut = text.find_last_of("/\\");
  if (cut != std::string::npos) text.erase(0, cut + 1);
  std::string name;
  for (unsigned char c : text)
    if (c >= 0x20 && c != 0x7f) name += static_cast<char>(c);
  std::size_t start = name.find_first_not_of(". \t");
  name = start == std::string::npos ? std::string() : name.substr(start);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.size() > MAX_SUGGESTED_NAME_BYTES) {
    // Byte 255 is the first one cut off; while it continues a character, the cut moves back to
    // that character's first byte, so no half character stays.
    std::size_t end = MAX_SUGGESTED_NAME_BYTES;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;  // whole characters
    name.resize(end);
  }
  return name.empty() ? std::string(fallback) : name;
}

}  // namespace fs
