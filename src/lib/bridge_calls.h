// The page bridge's limits and its check of the app:// requests that carry large
// calls: which request is one, the token it must show (compared in constant time),
// the address that names its part, and whether a part follows the ones before it.
// The routes themselves are described in src/platform/bridge.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "commands/file_system.h"

namespace lib {

// A call with a text argument at least this long (in UTF-16 units, as the page
// counts) sends its long texts as an app:// POST instead of a script message.
inline constexpr std::uint64_t LARGE_CALL_TEXT_CHARS = 65'536;
// A large call crosses from the page in parts of this size: the engine carries a
// request's body to the program in one piece on its main threads, and one such
// piece takes about as long as a small call.
inline constexpr std::uint64_t CALL_PART_BYTES = 4 << 20;
// The largest call the page makes, and the refusal of a larger one.
inline constexpr std::uint64_t MAX_CALL_BYTES = commands::MAX_CALL_BYTES;
inline constexpr const char* CALL_TOO_LARGE_TEXT = commands::CALL_TOO_LARGE_TEXT;
// An answer longer than this goes to the relay as data of a script call before the
// reply, which then carries only its number.
inline constexpr std::uint64_t LARGE_ANSWER_BYTES = 1 << 20;

// Where a large call's parts go, and the header that carries the relay's token.
inline constexpr std::string_view CALL_PATH = "/__bridge/call";
inline constexpr const char* TOKEN_HEADER = "X-Vantorel-Bridge";

inline constexpr const char* OWN_PAGE_ONLY_TEXT = "calls are accepted only from the application's own page";
inline constexpr const char* INVALID_MESSAGE_TEXT = "invalid bridge message";

// Whether the `given_size` bytes of `given` (anything that reads a byte at an
// index) are `token`, in a time that depends on the lengths only, not on how much
// of the token they get right: every byte is read and compared, whichever is wrong.
template <typename Bytes>
bool same_bytes_in_constant_time(const Bytes& given, std::size_t given_size, std::string_view token) {
  unsigned char diff = given_size == token.size() ? 0 : 1;
  for (std::size_t i = 0; i < token.size(); ++i) {
    unsigned char g = i < given_size ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(token[i]));
  }
  return diff == 0;
}

// Whether the header's value `given` is `token` (see above). An absent header is
// never the token.
bool same_token(const char* given, std::string_view token);

// One part of a large call: upload=<number>&at=<offset>&total=<bytes>.
struct CallPart {
  std::uint64_t upload = 0, at = 0, total = 0;
  bool operator==(const CallPart&) const = default;
};
// The part its address names; nullopt for an address without exactly those three
// whole numbers.
std::optional<CallPart> call_part_of(std::string_view uri);

// What one app:// request to the bridge is.
struct CallRequest {
  std::string_view path;     // the address's path
  std::string_view method;   // its HTTP method
  const char* token = nullptr;  // the token header's value, null when absent
  bool from_own_view = false;   // made by the main view while it shows the program's own page
  std::string_view uri;      // the whole address
};
enum class CallRequestVerdict {
  NotACall,   // another address: served as a file of the page
  Forbidden,  // not from the relay of the program's own page (403)
  Malformed,  // from there, but its address names no part (400)
  Part,       // a part to read
};
struct CheckedCallRequest {
  CallRequestVerdict verdict = CallRequestVerdict::NotACall;
  CallPart part;  // for Part
};
CheckedCallRequest check_call_request(const CallRequest& request, std::string_view token);

// A large call on its way: its number, its declared size and the bytes that came.
struct UploadProgress {
  std::uint64_t upload = 0, total = 0, received = 0;
  bool reading = false;  // a part is being read
};
// Whether `part` is the next of `upload`, or the first part of a new one (at 0,
// which gives up the last); a part of a call larger than MAX_CALL_BYTES never is.
enum class PartVerdict { TooLarge, Starts, Continues, OutOfOrder };
PartVerdict next_part(const std::optional<UploadProgress>& upload, const CallPart& part);

}  // namespace lib
