// Opening paths below a folder so that nothing outside it can be reached, even when
// a component is swapped for a symbolic link after the path was checked. Uses
// openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where the kernel has it, else a
// component-by-component walk with O_NOFOLLOW. Paths given here are canonical, so
// any link met on the way is a change made after the check and is refused.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>

#include "util/fd.h"

namespace fs {

// A system failure; what() reads "{description} (os error {code})".
class SysError : public std::runtime_error {
 public:
  explicit SysError(int code);
  int code() const { return code_; }

 private:
  int code_;
};

// An owned file descriptor.
using Fd = util::UniqueFd;

// Opens `rel` (relative, canonical, "" for the folder itself) below the canonical
// folder `root` with `flags` (O_CLOEXEC is added). Returns -1 and sets `err` on
// failure; ELOOP or EXDEV mean that the path now leads through a link.
Fd open_beneath(const std::string& root, const std::string& rel, int flags, mode_t mode, int& err);

// The same by the component-by-component walk alone, as open_beneath opens where
// the kernel has no openat2.
Fd open_beneath_by_walk(const std::string& root, const std::string& rel, int flags, mode_t mode, int& err);

// The path the kernel reports for an open descriptor; empty when unknown.
std::string fd_path(int fd);

}  // namespace fs
