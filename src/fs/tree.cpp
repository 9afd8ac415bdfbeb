#include "fs/tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <set>
#include <utility>

#include "fs/beneath.h"
#include "fs/file_io.h"
#include "fs/path_text.h"
#include "util/utf8.h"

namespace fs {

using base::Json;

namespace {

struct TreeWalk {
  const std::vector<std::string>& roots;
  std::set<DirId> open_dirs;  // folders on the current branch, to stop at loops
};

Json file_node(const std::string& name, const std::string& path, bool is_dir, Json children) {
  Json n = Json::object();
  n["name"] = name;
  n["path"] = path;
  n["isDir"] = is_dir;
  n["children"] = std::move(children);
  auto ext = is_dir ? std::nullopt : extension(name);
  n["extension"] = base::opt_json(ext);
  return n;
}

Json list_dir(int dirfd, const std::string& path_text, int depth, TreeWalk& w);

// Children of a subfolder, or null when it cannot (or must not) be listed.
Json subfolder_children(int parent, const std::string& name, bool is_link, const std::string& path_text,
                        int depth, TreeWalk& w) {
  if (depth >= TREE_DEPTH_LIMIT) return nullptr;
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_link ? 0 : O_NOFOLLOW);
  Fd fd(::openat(parent, name.c_str(), flags));
  if (!fd) return nullptr;
  if (is_link && !root_containing(w.roots, fd_path(fd.get()))) return nullptr;  // leads out
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return nullptr;
  if (w.open_dirs.count(dir_id(st))) return nullptr;  // a link back up the tree
  try {
    return list_dir(fd.get(), path_text, depth + 1, w);
  } catch (...) {
    return nullptr;
  }
}

Json list_dir(int dirfd, const std::string& path_text, int depth, TreeWalk& w) {
  DIR* d = open_dir_stream(dirfd);
  struct stat self;
  if (::fstat(dirfd, &self) == 0) w.open_dirs.insert(dir_id(self));
  struct Item {
    Json node;
    bool is_dir;
    std::string key;
  };
  std::vector<Item> items;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    if (raw == "target" || raw == "node_modules") continue;
    std::string name = lossy_utf8(raw);
    std::string child_path = join(path_text, name);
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
    Json children = nullptr;
    if (is_dir) children = subfolder_children(dirfd, raw, is_link, child_path, depth, w);
    items.push_back({file_node(name, child_path, is_dir, std::move(children)), is_dir, lower_key(name)});
  }
  ::closedir(d);
  w.open_dirs.erase(dir_id(self));
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.key < b.key;
  });
  Json out = Json::array();
  for (auto& it : items) out.push_back(std::move(it.node));
  return out;
}

}  // namespace

std::string lower_key(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  util::utf8::for_each_code_point(s, [&](util::utf8::CodePoint c, std::size_t) {
    if (c.value == 0x130) {  // capital I with dot: lower-cases to two characters
      out += "i\xCC\x87";
      return;
    }
    util::utf8::append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c.value))));
  });
  return out;
}

Json list_tree(int dirfd, const std::string& path_text, const std::vector<std::string>& roots) {
  TreeWalk w{roots, {}};
  return list_dir(dirfd, path_text, 0, w);
}

}  // namespace fs
