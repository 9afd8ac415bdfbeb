#include "fs/tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "fs/beneath.h"
#include "fs/file_io.h"
#include "fs/path_text.h"
#include "util/text.h"
#include "util/utf8.h"

namespace fs {

namespace {

// Build output left out of the tree, whatever its kind.
constexpr std::string_view LEFT_OUT_NAMES[] = {"target", "node_modules"};
// Room reserved for a listing's text: its two brackets, and per node the keys,
// quotes, commas and literals around its name, path and children.
constexpr std::size_t LISTING_BRACKET_BYTES = 2;
constexpr std::size_t NODE_FIXED_BYTES = 80;
// Bytes from this one up are parts of characters beyond ASCII.
constexpr unsigned char FIRST_NON_ASCII_BYTE = 0x80;
// U+0130 lower-cases to two characters: "i" and U+0307, the combining dot above.
constexpr char32_t CAPITAL_I_WITH_DOT = 0x130;
constexpr const char* SMALL_I_WITH_COMBINING_DOT = "i\xCC\x87";

struct TreeWalk {
  const std::vector<std::string>& roots;
  std::set<DirId> open_dirs;  // folders on the current branch, to stop at loops
};

std::string list_dir(int dirfd, const std::string& path_text, int depth, TreeWalk& w);

// Children of a subfolder as JSON text, or none when it cannot (or must not) be listed.
std::optional<std::string> subfolder_children(int parent, const std::string& name, bool is_link,
                                              const std::string& path_text, int depth, TreeWalk& w) {
  if (depth >= TREE_DEPTH_LIMIT) return std::nullopt;
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_link ? 0 : O_NOFOLLOW);
  Fd fd(::openat(parent, name.c_str(), flags));
  if (!fd) return std::nullopt;
  if (is_link && !root_containing(w.roots, fd_path(fd.get()))) return std::nullopt;  // leads out
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  if (w.open_dirs.count(dir_id(st))) return std::nullopt;  // a link back up the tree
  try {
    return list_dir(fd.get(), path_text, depth + 1, w);
  } catch (...) {
    return std::nullopt;
  }
}

// The folder's nodes as a JSON array, written straight as text: a large folder
// is never built as a tree of values first.
std::string list_dir(int dirfd, const std::string& path_text, int depth, TreeWalk& w) {
  DIR* d = open_dir_stream(dirfd);
  struct stat self;
  if (::fstat(dirfd, &self) == 0) w.open_dirs.insert(dir_id(self));
  struct Item {
    std::string name;
    bool is_dir;
    std::string key;
    std::optional<std::string> children;  // JSON text; none is null
  };
  std::vector<Item> items;
  std::size_t text_size = LISTING_BRACKET_BYTES;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    if (std::find(std::begin(LEFT_OUT_NAMES), std::end(LEFT_OUT_NAMES), raw) != std::end(LEFT_OUT_NAMES)) continue;
    std::string name = lossy_utf8(raw);
    // The folder's own listing tells most entries' kind; only links (and file
    // systems that leave the kind out) cost a status query, and only a link one
    // that follows it.
    bool is_link = e->d_type == DT_LNK;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat lst;
      if (::fstatat(dirfd, e->d_name, &lst, AT_SYMLINK_NOFOLLOW) == 0) {
        is_link = S_ISLNK(lst.st_mode);
        is_dir = S_ISDIR(lst.st_mode);
      }
    }
    if (is_link) {
      struct stat st;
      is_dir = ::fstatat(dirfd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    std::optional<std::string> children;
    if (is_dir) children = subfolder_children(dirfd, e->d_name, is_link, join(path_text, name), depth, w);
    std::string key = lower_key(name);
    // The name stands twice in its node: as the name and at the end of the path.
    text_size += NODE_FIXED_BYTES + 2 * name.size() + path_text.size() + (children ? children->size() : 0);
    items.push_back({std::move(name), is_dir, std::move(key), std::move(children)});
  }
  ::closedir(d);
  w.open_dirs.erase(dir_id(self));
  // Sorted by position, so the entries themselves are not moved around.
  std::vector<std::uint32_t> order(items.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&items](std::uint32_t x, std::uint32_t y) {
    const Item& a = items[x];
    const Item& b = items[y];
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.key < b.key;
  });

  // Each node as {"name","path","isDir","children","extension"}, in that order.
  // A path is the folder's path, a separator and the name, so its escaped form is
  // the escaped folder prefix and the escaped name.
  std::string prefix;
  base::append_json_string(prefix, join(path_text, ""));
  prefix.pop_back();  // the closing quote
  std::string name_text;
  std::string out;
  out.reserve(text_size);
  out += '[';
  for (std::uint32_t i : order) {
    const Item& it = items[i];
    if (out.size() > 1) out += ',';
    name_text.clear();
    base::append_json_string(name_text, it.name);
    out += R"({"name":)";
    out += name_text;
    out += R"(,"path":)";
    out += prefix;
    out.append(name_text, 1);
    out += it.is_dir ? R"(,"isDir":true,"children":)" : R"(,"isDir":false,"children":)";
    out += it.children ? *it.children : "null";
    out += R"(,"extension":)";
    auto ext = it.is_dir ? std::nullopt : extension(it.name);
    if (ext)
      base::append_json_string(out, *ext);
    else
      out += "null";
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace

std::string lower_key(const std::string& s) {
  // Most names are ASCII, whose lower case needs no tables.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < FIRST_NON_ASCII_BYTE; }))
    return util::ascii_lower(s);
  std::string out;
  out.reserve(s.size());
  util::utf8::for_each_code_point(s, [&](util::utf8::CodePoint c, std::size_t) {
    if (c.value == CAPITAL_I_WITH_DOT) {  // lower-cases to two characters
      out += SMALL_I_WITH_COMBINING_DOT;
      return;
    }
    util::utf8::append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c.value))));
  });
  return out;
}

std::string list_tree_json(int dirfd, const std::string& path_text, const std::vector<std::string>& roots) {
  TreeWalk w{roots, {}};
  return list_dir(dirfd, path_text, 0, w);
}

}  // namespace fs
