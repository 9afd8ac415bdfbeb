// Base64: the standard alphabet, with padding.
#pragma once

#include <string>

namespace util {

std::string base64_encode(const std::string& bytes);

}  // namespace util
