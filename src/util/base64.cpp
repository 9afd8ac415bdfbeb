#include "util/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace util {

std::string base64_encode(const std::string& bytes) {
  // OpenSSL's encoder takes an int length: encode in pieces of whole 3-byte groups.
  constexpr std::size_t PIECE = 3 * (1 << 20);
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  std::size_t written = 0;
  for (std::size_t i = 0; i < bytes.size(); i += PIECE) {
    std::size_t n = std::min(PIECE, bytes.size() - i);
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                        reinterpret_cast<const unsigned char*>(bytes.data() + i), static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

}  // namespace util
