// Path texts as the file commands see them: lexical parent, last component, joining,
// extensions and stems, lossy UTF-8. These work on components: "/p/sub/" and
// "/p/sub/." both have the parent "/p" and the name "sub" (std::filesystem would
// give "/p/sub" and an empty or "." name).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs {

// The path without its last component; none for "" and for the root alone. A
// single relative name has the empty parent.
std::optional<std::string> lexical_parent(std::string_view path);

// The last component when it is a plain name; none when the path ends in "..",
// is the root, or is empty.
std::optional<std::string> file_name(std::string_view path);

// `dir` joined with `name` by one separator (none added when `dir` already ends
// with one, or is empty).
std::string join(std::string_view dir, std::string_view name);

// Part of a name after its last dot, without the dot; none when there is no dot
// or the only dot is the first character. "notes." gives "".
std::optional<std::string> extension(std::string_view name);

// Stem and extension (dot included) as used for "copy" names. Folders keep their
// whole name as stem.
struct StemExt {
  std::string stem;
  std::string ext;
};
StemExt split_stem_ext(std::string_view name, bool is_dir);

// Every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// True when `root`'s components are the leading components of `path` (both
// canonical: absolute, no "." or "..", no repeated or trailing separators).
bool is_same_or_under(std::string_view path, std::string_view root);

// The first of the canonical `roots` that holds `path`, or nullptr.
const std::string* root_containing(const std::vector<std::string>& roots, std::string_view path);

// A file name that a page suggests, made safe to offer in a save dialog: its last
// component only (after any "/" or "\\"), valid UTF-8, without control characters
// and without leading dots or white space (no hidden file, no "." or ".."); at
// most MAX_SUGGESTED_NAME_BYTES, whole characters. `fallback` when nothing is left.
inline constexpr std::size_t MAX_SUGGESTED_NAME_BYTES = 255;  // the longest name Linux file systems take
std::string safe_suggested_name(std::string_view suggested, std::string_view fallback);

// The next name to try after `name` is taken ("report.pdf" -> "report copy.pdf").
std::string next_copy_name(const std::string& name, bool is_dir);

}  // namespace fs
