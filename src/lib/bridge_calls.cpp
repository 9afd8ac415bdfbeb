#include "lib/bridge_calls.h"

#include <charconv>
#include <cstring>
#include <map>
#include <string>

#include "util/text.h"

namespace lib {

bool same_token(const char* given, std::string_view token) {
  return given && same_bytes_in_constant_time(given, std::strlen(given), token);
}

std::optional<CallPart> call_part_of(std::string_view uri) {
  std::size_t q = uri.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::map<std::string, std::uint64_t> found;
  for (std::string_view pair : util::split(uri.substr(q + 1), '&')) {
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view value = pair.substr(eq + 1);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // from_chars accepts no sign, stops at the first non-digit and reports overflow, so "-1" fails
    // on ec and "12x" on end.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    if (!found.emplace(std::string(pair.substr(0, eq)), n).second) return std::nullopt;
  }
  if (found.size() != 3 || !found.count("upload") || !found.count("at") || !found.count("total")) return std::nullopt;
  return CallPart{found["upload"], found["at"], found["total"]};
}

CheckedCallRequest check_call_request(const CallRequest& request, std::string_view token) {
  if (request.path != CALL_PATH) return {CallRequestVerdict::NotACall, {}};
  // An empty token is refused first, because same_token would find an empty header equal to it.
  if (!request.from_own_view || request.method != "POST" || token.empty() || !same_token(request.token, token))
    return {CallRequestVerdict::Forbidden, {}};
  std::optional<CallPart> part = call_part_of(request.uri);
  if (!part) return {CallRequestVerdict::Malformed, {}};
  return {CallRequestVerdict::Part, *part};
}

PartVerdict next_part(const std::optional<UploadProgress>& upload, const CallPart& part) {
  if (part.total > MAX_CALL_BYTES) return PartVerdict::TooLarge;
  // Offset 0 starts anew even while another part is being read; otherwise, with 4194304 bytes
  // received, only at=4194304 continues.
  if (part.at == 0) return PartVerdict::Starts;
  if (!upload || upload->upload != part.upload || upload->total != part.total || upload->reading ||
      upload->received != part.at)
    return PartVerdict::OutOfOrder;
  return PartVerdict::Continues;
}

}  // namespace lib
