// Whole-file reads and writes through open descriptors, the atomic save, and the
// tests the file commands make on what they read.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace fs {

inline constexpr const char* NOT_REGULAR_TEXT = "path is not a regular file";

// An entry that is neither a regular file nor a folder where one was needed.
class NotRegular : public std::runtime_error {
 public:
  NotRegular() : std::runtime_error(NOT_REGULAR_TEXT) {}
};

// A folder by identity, to stop walks at loops.
struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator<(const DirId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};
inline DirId dir_id(const struct stat& st) { return {st.st_dev, st.st_ino}; }

struct stat stat_fd(int fd);
// Modification time in whole milliseconds; 0 before 1970.
double mtime_ms(const struct stat& st);

// Throws SysError(EISDIR) for a folder and NotRegular for anything else but a file.
void require_regular(const struct stat& st);

// Reads everything from `fd` into `out`; false as soon as more than `limit`
// bytes came (0: no limit). `expected`, the size the file had a moment ago, is
// room made in advance, so a large file is read into one block.
bool read_all(int fd, std::uint64_t limit, std::string& out, std::uint64_t expected = 0);
void write_all(int fd, const std::string& data);

// Saves `content` as the file `name` in the folder `dir`: written to a temporary
// file in the same folder and renamed over the old one, so a failed save leaves the
// old content whole. An existing file keeps its mode and owner. A link where the
// file should be (swapped in after the caller's checks) fails with ELOOP. Answers
// the new file's status.
struct stat save_file(int dir, const std::string& name, const std::string& content, bool must_exist);

// A stream over the entries of the folder `fd`, on a duplicate of it so that
// closedir() leaves `fd` open. Throws SysError when either step fails.
DIR* open_dir_stream(int fd);

// Only the start of a file is searched for a zero byte.
inline constexpr std::size_t BINARY_SNIFF_BYTES = 8192;
bool looks_binary(const std::string& bytes);
// The line ending that dominates `text`: "crlf" or "lf".
const char* dominant_line_ending(const std::string& text);

}  // namespace fs
