/*
 * Reads semantic version texts, writes them back and puts two of them in order. Parsing cuts the
 * text from the right, first the build metadata, then the pre-release, then the three numbers, and
 * each part is checked as it is cut, so a fault in any of them ends in a VersionError. Comparison
 * takes the numbers first, then the pre-release, then the build metadata, and stops at the first
 * difference. Both identifier comparisons share the numeric rule, which works on the digits as
 * text and so has no size limit.
 */
#include "updates/version.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "util/text.h"

namespace updates {
namespace {

bool is_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string_view> parts = util::split(s, sep);
  // Copies the pieces into strings that own their text, because callers pass temporaries that are
  // gone once the call ends.
  return {parts.begin(), parts.end()};
}

std::uint64_t parse_number(const std::string& part, const char* what) {
  if (part.empty()) throw VersionError(std::string("empty string, expected a ") + what + " number");
  if (!is_digits(part)) throw VersionError(std::string("unexpected character in ") + what + " version number");
  if (part.size() > 1 && part[0] == '0') throw VersionError(std::string("invalid leading zero in ") + what + " version number");
  std::uint64_t value = 0;
  for (char c : part) {
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With
    // 1844674407370955161 read so far, a next digit of 5 gives exactly the 64-bit maximum and
    // passes, while a 6 lowers the bound to 1844674407370955160 and throws.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      throw VersionError(std::string("value of ") + what + " version number exceeds u64::MAX");
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::string> parse_identifiers(const std::string& text, bool pre_release) {
  const char* what = pre_release ? "pre-release" : "build metadata";
  std::vector<std::string> ids = split(text, '.');
  for (const std::string& id : ids) {
    if (id.empty()) throw VersionError(std::string("empty identifier segment in ") + what);
    if (!std::all_of(id.begin(), id.end(), is_identifier_char))
      throw VersionError(std::string("unexpected character in ") + what + " identifier");
    // Only pre-release numbers refuse a leading zero: "01" throws here but is kept as build
    // metadata, which is why compare_build needs a tie-break that compare_pre does without.
    if (pre_release && is_digits(id) && id.size() > 1 && id[0] == '0')
      throw VersionError("invalid leading zero in pre-release identifier");
  }
  return ids;
}

template <typename T>
int order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Numeric value of a digits-only identifier, compared without converting: longer
// (after leading zeros) is larger, equal lengths compare as text.
int compare_numeric(const std::string& a, const std::string& b) {
  auto strip = [](const std::string& s) {
    std::size_t i = s.find_first_not_of('0');
    return i == std::string::npos ? std::string() : s.substr(i);
  };
  std::string x = strip(a), y = strip(b);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return order(x, y);
}

int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The sizes are swapped on purpose: with `a` empty and `b` holding two identifiers, order(2, 0)
  // gives 1, so the release is the higher one. Two releases give 0.
  if (a.empty() || b.empty()) return order(b.size(), a.size());  // a release ranks above its pre-releases
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = is_digits(a[i]), bn = is_digits(b[i]);
    // Two numbers compare by value, so "rc.2" is below "rc.10"; a number ranks below a text; two
    // texts compare byte by byte.
    int c = an && bn ? compare_numeric(a[i], b[i]) : an != bn ? (an ? -1 : 1) : order(a[i], b[i]);
    if (c != 0) return c;
  }
  // All shared identifiers are equal here, so the longer list wins: "alpha" is below "alpha.1".
  return order(a.size(), b.size());
}

int compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = is_digits(a[i]), bn = is_digits(b[i]);
    int c = 0;
    if (an && bn) {
      c = compare_numeric(a[i], b[i]);
      if (c == 0) c = order(a[i].size(), b[i].size());  // "1" and "01": keep the order total
    } else if (an != bn) {
      c = an ? -1 : 1;
    } else {
      c = order(a[i], b[i]);
    }
    if (c != 0) return c;
  }
  return order(a.size(), b.size());  // no metadata ranks below any metadata
}

}  // namespace

Version Version::parse(const std::string& text) {
  if (text.empty()) throw VersionError("empty string, expected a semver version");
  std::string rest = text;
  Version v;
  // The build metadata must go first because it may contain '-': in "1.2.3+a-b" a search for the
  // dash would otherwise find a pre-release. A second '+' stays in the metadata and is refused
  // there.
  std::size_t plus = rest.find('+');
  if (plus != std::string::npos) {
    v.build = parse_identifiers(rest.substr(plus + 1), false);
    rest.resize(plus);
  }
  // Cuts at the first dash only, so later ones belong to the identifiers: "1.0.0-rc-1" has the
  // single identifier "rc-1".
  std::size_t dash = rest.find('-');
  if (dash != std::string::npos) {
    v.pre = parse_identifiers(rest.substr(dash + 1), true);
    rest.resize(dash);
  }
  std::vector<std::string> core = split(rest, '.');
  if (core.size() < 3) throw VersionError("unexpected end of input while parsing version, expected major.minor.patch");
  if (core.size() > 3) throw VersionError("unexpected character '.' after patch version number");
  v.major = parse_number(core[0], "major");
  v.minor = parse_number(core[1], "minor");
  v.patch = parse_number(core[2], "patch");
  return v;
}

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // Writes nothing for an empty list, so a plain release has no trailing mark; pre {"rc", "1"} and
  // build {"5"} give "-rc.1+5" after the numbers.
  auto join = [&s](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) s += (i == 0 ? lead : '.') + ids[i];
  };
  join('-', pre);
  join('+', build);
  return s;
}

int compare(const Version& a, const Version& b) {
  if (int c = order(a.major, b.major)) return c;
  if (int c = order(a.minor, b.minor)) return c;
  if (int c = order(a.patch, b.patch)) return c;
  if (int c = compare_pre(a.pre, b.pre)) return c;
  return compare_build(a.build, b.build);
}

}  // namespace updates
