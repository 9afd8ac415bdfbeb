// The updater's HTTPS client over libcurl: https only, for the request and every
// redirect; certificates verified against the system's trust store; a connect
// time-out; bodies streamed chunk by chunk. Each call is one request on its own
// handle, so calls share nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace updates {

// Limits of one request. A zero duration leaves that limit off.
struct HttpLimits {
  std::chrono::milliseconds connect{10'000};
  // Whole exchange, body included.
  std::chrono::milliseconds total{0};
  // Until the response's headers are in; the body then runs as long as it moves.
  std::chrono::milliseconds headers{0};
  // No byte at all for this long fails the request.
  std::chrono::milliseconds stall{0};
  // Once the answer's headers are in, the body must average at least
  // `min_rate_bytes_per_s` over every `rate_window`: a trickle fails.
  std::uint64_t min_rate_bytes_per_s = 0;
  std::chrono::milliseconds rate_window{0};
};

struct HttpOptions {
  HttpLimits limits;
  // Certificate authorities to trust in place of the system's store. Only tests
  // and the test build's hooks set it; the run command's program never does.
  std::string ca_file;
};

// Why a request failed: no response at all, an error status (400 to 599), or a
// failure while the body was arriving. what() is the client's description.
class HttpError : public std::runtime_error {
 public:
  enum class Kind { NoResponse, Status, Body };
  HttpError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// What the body's receiver may answer for one chunk: go on, or stop the transfer
// (the receiver then keeps its own reason and the request throws StoppedByReceiver).
class StoppedByReceiver : public std::runtime_error {
 public:
  StoppedByReceiver() : std::runtime_error("stopped by the receiver") {}
};

struct BodyReceiver {
  // Called once before the first chunk with the announced length, if any.
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  // False stops the transfer.
  std::function<bool(std::string_view chunk)> on_chunk;
};

// GETs `url` and streams the body of a success answer to `receiver`. Throws
// HttpError, or StoppedByReceiver when on_chunk said stop; a failure to set up the
// client throws std::runtime_error with its description.
void https_get(const std::string& url, const HttpOptions& options, const BodyReceiver& receiver);

}  // namespace updates
