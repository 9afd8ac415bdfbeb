// Release versions of the program and of the update manifest: SemVer 2.0 texts
// (three numbers, an optional pre-release after "-", optional build metadata after
// "+"), read strictly and ordered by SemVer precedence, with build metadata
// deciding between otherwise equal versions.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace updates {

// A text that is not a version; what() describes the fault.
class VersionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, empty for a release
  std::vector<std::string> build;  // build metadata identifiers

  // Throws VersionError for anything but a whole SemVer 2.0 text.
  static Version parse(const std::string& text);
  std::string to_string() const;
};

// Negative, zero or positive as `a` is below, equal to or above `b`.
int compare(const Version& a, const Version& b);

inline bool operator<(const Version& a, const Version& b) { return compare(a, b) < 0; }
inline bool operator>(const Version& a, const Version& b) { return compare(a, b) > 0; }

}  // namespace updates
