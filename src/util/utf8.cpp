#include "util/utf8.h"

namespace util::utf8 {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the sequence a lead byte opens and the allowed range of its second
// byte; 0 for a byte that cannot open a sequence.
struct Lead {
  int length;
  unsigned char lo, hi;
};

Lead lead_of(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::size_t decode(std::string_view in, std::string& out, bool final) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  out.reserve(out.size() + n);
  while (i < n) {
    Lead lead = lead_of(p[i]);
    if (lead.length == 1) {
      std::size_t j = i;
      while (j < n && p[j] < 0x80) ++j;
      out.append(in.data() + i, j - i);
      i = j;
      continue;
    }
    if (lead.length == 0) {
      out.append(REPLACEMENT);
      ++i;
      continue;
    }
    // Count the well-formed bytes of this sequence.
    std::size_t good = 1;
    while (good < static_cast<std::size_t>(lead.length) && i + good < n) {
      unsigned char b = p[i + good];
      unsigned char lo = good == 1 ? lead.lo : 0x80;
      unsigned char hi = good == 1 ? lead.hi : 0xBF;
      if (b < lo || b > hi) break;
      ++good;
    }
    if (good == static_cast<std::size_t>(lead.length)) {
      out.append(in.data() + i, good);
      i += good;
    } else if (i + good == n && !final) {
      return i;  // cut off by the end of the data: hold it back
    } else {
      out.append(REPLACEMENT);
      i += good;
    }
  }
  return n;
}

bool is_valid(std::string_view in) {
  std::string scratch;
  std::size_t consumed = decode(in, scratch, false);
  return consumed == in.size() && scratch == in;
}

}  // namespace util::utf8
