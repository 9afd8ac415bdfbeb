#include "util/utf8.h"

#include <cstdint>
#include <cstring>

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

// The number of bytes of the sequence at `i` that are well formed so far (1 for a
// byte that cannot open one), and whether they make the whole sequence.
struct Span {
  std::size_t good;
  bool complete;
};

Span span_at(const unsigned char* p, std::size_t n, std::size_t i) {
  Lead lead = lead_of(p[i]);
  if (lead.length == 1) return {1, true};
  if (lead.length == 0) return {1, false};
  std::size_t good = 1;
  while (good < static_cast<std::size_t>(lead.length) && i + good < n) {
    unsigned char b = p[i + good];
    unsigned char lo = good == 1 ? lead.lo : 0x80;
    unsigned char hi = good == 1 ? lead.hi : 0xBF;
    if (b < lo || b > hi) break;
    ++good;
  }
  return {good, good == static_cast<std::size_t>(lead.length)};
}

}  // namespace

CodePoint code_point_at(std::string_view in, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  Span s = span_at(p, in.size(), at);
  if (!s.complete) return {U'\uFFFD', s.good, false};
  char32_t c = s.good == 1 ? p[at] : p[at] & (0x7F >> s.good);
  for (std::size_t k = 1; k < s.good; ++k) c = (c << 6) | (p[at + k] & 0x3F);
  return {c, s.good, true};
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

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
    Span s = span_at(p, n, i);
    if (s.complete) {
      out.append(in.data() + i, s.good);
    } else if (lead.length != 0 && i + s.good == n && !final) {
      return i;  // cut off by the end of the data: hold it back
    } else {
      out.append(REPLACEMENT);
    }
    i += s.good;
  }
  return n;
}

bool is_valid(std::string_view in) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    // Text is mostly ASCII: eight bytes at a time while none has its top bit set.
    std::uint64_t word;
    while (i + sizeof word <= n) {
      std::memcpy(&word, p + i, sizeof word);
      if (word & 0x8080808080808080ull) break;
      i += sizeof word;
    }
    if (i == n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    Span s = span_at(p, n, i);
    if (!s.complete) return false;
    i += s.good;
  }
  return true;
}

}  // namespace util::utf8
