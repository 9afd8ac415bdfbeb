// The file tree of a folder as the file browser shows it: folders first, names
// compared without case, build output folders left out, links followed only while
// they stay inside the given roots and do not lead back up the tree.
#pragma once

#include <string>
#include <vector>

namespace fs {

// Folders below this depth are listed without children.
inline constexpr int TREE_DEPTH_LIMIT = 8;

// The nodes of the folder `dirfd`, whose path as the caller wrote it is `path_text`,
// as JSON text (an array of {name, path, isDir, children, extension});
// `roots` are the canonical folders a link may lead into.
std::string list_tree_json(int dirfd, const std::string& path_text, const std::vector<std::string>& roots);

// The lower-case form of a (valid UTF-8) name, for sorting.
std::string lower_key(const std::string& name);

}  // namespace fs
