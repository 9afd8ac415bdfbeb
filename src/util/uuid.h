// Random version-4 UUIDs in their 36-character lower-case hyphenated form.
#pragma once
#include <string>

namespace util {
std::string new_uuid_v4();
}
