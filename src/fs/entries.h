// Copying, removing and renaming entries through folder descriptors: a copy
// follows links only while they stay inside the given roots and do not lead back
// up the tree, a removal never follows a link, a rename never replaces an entry.
#pragma once

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "fs/file_io.h"

namespace fs {

struct CopyWalk {
  const std::vector<std::string>& roots;
  std::set<DirId> avoid;  // source folders on the current branch and the copy's own folders
};

// Copies the open file or folder `fd` (its status `st`) as `dst_name` into the
// folder `dst_dir`. Anything but files, folders and links fails with NotRegular.
void copy_open(int fd, const struct stat& st, int dst_dir, const std::string& dst_name, CopyWalk& w);

// Removes everything inside the folder `fd` without following any link.
void remove_contents(int fd);

// Renames without ever replacing an existing entry; answers 0 or the errno.
int rename_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to);

// True when both descriptors are the same folder.
bool same_dir(int a, int b);

}  // namespace fs
