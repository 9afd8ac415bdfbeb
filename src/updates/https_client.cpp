/*
 * Performs one blocking HTTPS download through libcurl and streams the body to the caller's
 * receiver. A Transfer record on the caller's stack is shared by three callbacks: the header
 * callback finds the final answer among redirects, the body callback passes chunks on, and the
 * progress callback enforces the time and rate limits. A callback can end the transfer only
 * through its return value, so it first records the cause in a flag. Once libcurl returns,
 * https_get turns those flags into the matching exception.
 */
#include "updates/https_client.h"

#include <deque>
#include <memory>

#include "updates/libraries.h"
#include "util/text.h"

namespace updates {
namespace {

// Redirects followed before giving up, as common clients do.
constexpr long kMaxRedirects = 10;

// The body's average rate over the last window, from counts sampled as the
// transfer goes (a few dozen samples per window at most).
class RateFloor {
 public:
  using Clock = std::chrono::steady_clock;
  // A floor or a window of zero leaves the check disabled.
  void configure(std::uint64_t bytes_per_s, std::chrono::milliseconds window) {
    floor_ = bytes_per_s;
    window_ = window;
  }
  bool enabled() const { return floor_ > 0 && window_.count() > 0; }
  std::uint64_t floor() const { return floor_; }
  std::chrono::milliseconds window() const { return window_; }

  // False once the bytes of the last whole window fall short of the floor.
  bool keeps_up(Clock::time_point now, curl_off_t count) {
    // With a 32-second window a sample is kept at most once a second, so the deque stays short
    // however often libcurl reports progress.
    if (samples_.empty() || now - samples_.back().at >= window_ / kSamplesPerWindow) samples_.push_back({now, count});
    // The newest sample a whole window old is the base; older ones are of no more use.
    while (samples_.size() > 1 && now - samples_[1].at >= window_) samples_.pop_front();
    const Sample& base = samples_.front();
    // Until a sample is a whole window old there is nothing to judge, so a transfer gets at least
    // one full window before it can fail.
    if (now - base.at < window_) return true;
    // The base may be slightly older than the window, so the real span is used: at a floor of 1000
    // bytes per second and a base 10.2 seconds old, 10,200 new bytes are required.
    double seconds = std::chrono::duration<double>(now - base.at).count();
    return static_cast<double>(count - base.count) >= static_cast<double>(floor_) * seconds;
  }

 private:
  static constexpr int kSamplesPerWindow = 32;
  struct Sample {
    Clock::time_point at;
    curl_off_t count;
  };
  std::uint64_t floor_ = 0;
  std::chrono::milliseconds window_{0};
  std::deque<Sample> samples_;
};

struct Transfer {
  CURL* curl = nullptr;
  const BodyReceiver* receiver = nullptr;
  bool started = false;          // the first body byte (or the end of a body-less answer) came
  bool headers_done = false;     // the final answer's headers are in
  bool status_error = false;     // stopped because the final answer is 400..599
  bool stopped = false;          // the receiver asked to stop
  long status = 0;
  std::string reason;            // the status line's reason phrase, when the server sends one
  std::chrono::steady_clock::time_point begun;
  std::chrono::milliseconds headers_limit{0};
  bool headers_late = false;
  bool location_seen = false;    // the current header block names a Location
  std::chrono::milliseconds stall_limit{0};
  // Bytes received and sent together, as of the last progress call that saw a change.
  curl_off_t last_count = 0;
  std::chrono::steady_clock::time_point last_byte;
  bool stalled = false;
  RateFloor rate;
  bool too_slow = false;
};

// Header names are case-insensitive, and HTTP/2 sends them in lower case, so the comparison folds
// the line's letters.
bool is_location(std::string_view line) {
  static constexpr std::string_view name = "location:";
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (util::ascii_lower(line[i]) != name[i]) return false;
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // Each answer in a redirect chain opens with its own status line, so whatever the previous
  // header block left behind is cleared here.
  if (line.rfind("HTTP/", 0) == 0) {
    t.headers_done = false;
    t.location_seen = false;
    t.reason.clear();
    // The reason follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found". With fewer
    // than two spaces it stays empty.
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 != std::string_view::npos) {
      std::string_view r = line.substr(sp2 + 1);
      while (!r.empty() && (r.back() == '\r' || r.back() == '\n')) r.remove_suffix(1);
      t.reason = std::string(r);
    }
  } else if (is_location(line)) {
    t.location_seen = true;
  } else if (line == "\r\n" || line == "\n") {
    // The blank line closes a header block, and by then the status code and any Location are
    // known. A 302 with a Location is passed over, while a 304 without one counts as the final
    // answer.
    long code = 0;
    updates::curl().easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    // Informational answers and redirects (which are followed) are not the answer.
    bool redirect = code >= 300 && code < 400 && t.location_seen;
    if (code >= 200 && !redirect) {
      t.headers_done = true;
      t.status = code;
    }
  }
  return size * count;
}

// Runs its work once per transfer, from the first body chunk or, for an empty body, from https_get
// after the transfer. False means an error status, in which case the receiver sees neither a start
// nor a chunk.
bool begin_body(Transfer& t) {
  if (t.started) return true;
  t.started = true;
  updates::curl().easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
  if (t.status >= 400 && t.status <= 599) {
    t.status_error = true;
    return false;
  }
  if (t.receiver->on_start) {
    // libcurl reports -1 for an unknown length, which reaches the receiver as nullopt; a length of
    // 0 is passed on as a real value.
    curl_off_t length = -1;
    updates::curl().easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t.receiver->on_start(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  }
  return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  // Returning a count other than n makes libcurl abort with a write error; status_error or stopped
  // tells https_get why.
  if (!begin_body(t)) return 0;
  if (!t.receiver->on_chunk(std::string_view(data, n))) {
    t.stopped = true;
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t now_down, curl_off_t, curl_off_t now_up) {
  auto& t = *static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  // Movement in either direction restarts the stall clock. It starts with the transfer itself, so
  // a connection that never delivers a byte can also stall out.
  if (now_down + now_up != t.last_count) {
    t.last_count = now_down + now_up;
    t.last_byte = now;
  } else if (t.stall_limit.count() > 0 && now - t.last_byte > t.stall_limit) {
    t.stalled = true;
    // A nonzero return makes libcurl abort the transfer.
    return 1;
  }
  // The rate counts from the answer's headers on: the wait for them has its own limit.
  if (t.rate.enabled() && (t.headers_done || t.started) && !t.rate.keeps_up(now, now_down)) {
    t.too_slow = true;
    return 1;
  }
  // Measured from the start of the whole request, so connecting and following redirects use up the
  // same allowance.
  if (t.headers_limit.count() > 0 && !t.headers_done && !t.started &&
      now - t.begun > t.headers_limit) {
    t.headers_late = true;
    return 1;
  }
  return 0;
}

// Expects a status of 400 to 599, as begin_body ensures; a 404 reads "HTTP status client error
// (404 Not Found)" followed by the url.
std::string status_text(const Transfer& t, const std::string& url) {
  std::string kind = t.status < 500 ? "client error" : "server error";
  std::string s = "HTTP status " + kind + " (" + std::to_string(t.status);
  if (!t.reason.empty()) s += " " + t.reason;
  return s + ") for url (" + url + ")";
}

// Fractions of a second are cut off: 1500 ms gives "1 second", 250 ms gives "250 ms".
std::string seconds_text(std::chrono::milliseconds d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s >= 1 ? std::to_string(s) + (s == 1 ? " second" : " seconds") : std::to_string(d.count()) + " ms";
}

struct CurlDeleter {
  void operator()(CURL* c) const { updates::curl().easy_cleanup(c); }
};

}  // namespace

void https_get(const std::string& url, const HttpOptions& options, const BodyReceiver& receiver) {
  // The owning pointer frees the handle on every way out, including the throws below.
  std::unique_ptr<CURL, CurlDeleter> handle(updates::curl().easy_init());
  if (!handle) throw std::runtime_error("the HTTP client could not be created");
  CURL* c = handle.get();
  Transfer t;
  t.curl = c;
  t.receiver = &receiver;
  t.headers_limit = options.limits.headers;
  t.stall_limit = options.limits.stall;
  t.rate.configure(options.limits.min_rate_bytes_per_s, options.limits.rate_window);
  char errbuf[CURL_ERROR_SIZE] = {0};

  // A rejected option ends the request before anything is sent, as a plain runtime_error rather
  // than an HttpError.
  auto must = [](CURLcode rc) {
    if (rc != CURLE_OK) throw std::runtime_error(updates::curl().easy_strerror(rc));
  };
  must(updates::curl().easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf));
  must(updates::curl().easy_setopt(c, CURLOPT_URL, url.c_str()));
  must(updates::curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"));
  // Redirect targets have their own protocol setting, so a redirect to plain http is refused too.
  must(updates::curl().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  must(updates::curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L));
  must(updates::curl().easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects));
  must(updates::curl().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
  must(updates::curl().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
  // Keeps libcurl from using signals for its timeouts, which matters in a process with several
  // threads.
  must(updates::curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  if (!options.ca_file.empty()) must(updates::curl().easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str()));
  // A limit of zero sets nothing here, leaving libcurl's own default in force.
  if (options.limits.connect.count() > 0)
    must(updates::curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.limits.connect.count())));
  if (options.limits.total.count() > 0)
    must(updates::curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.limits.total.count())));
  must(updates::curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header));
  must(updates::curl().easy_setopt(c, CURLOPT_HEADERDATA, &t));
  must(updates::curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body));
  must(updates::curl().easy_setopt(c, CURLOPT_WRITEDATA, &t));
  must(updates::curl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress));
  must(updates::curl().easy_setopt(c, CURLOPT_XFERINFODATA, &t));
  // libcurl skips the progress callback unless this is 0, and the stall, rate and header limits
  // all depend on it.
  must(updates::curl().easy_setopt(c, CURLOPT_NOPROGRESS, 0L));

  t.begun = t.last_byte = std::chrono::steady_clock::now();
  CURLcode rc = updates::curl().easy_perform(c);
  // Both flags are tested before rc, because a stop from on_body also comes back as a libcurl
  // error and would otherwise be reported as a failed body.
  if (t.status_error) throw HttpError(HttpError::Kind::Status, status_text(t, url));
  if (t.stopped) throw StoppedByReceiver();
  if (rc != CURLE_OK) {
    std::string what = updates::curl().easy_strerror(rc);
    if (t.stalled)
      what = "operation timed out: no data for " + seconds_text(t.stall_limit);
    else if (t.too_slow)
      what = "operation too slow: less than " + std::to_string(t.rate.floor()) + " bytes per second over " +
             seconds_text(t.rate.window());
    else if (t.headers_late)
      what = "operation timed out: no answer within " + seconds_text(t.headers_limit);
    else if (errbuf[0] && what != errbuf)
      what += std::string(": ") + errbuf;
    // Separates a transfer that broke off after the final answer began from one that got no final
    // answer.
    bool answered = t.started || t.headers_done;
    throw HttpError(answered ? HttpError::Kind::Body : HttpError::Kind::NoResponse, what);
  }
  // An answer without a body never reached on_body.
  if (!t.started) {
    // The receiver still gets its on_start for an empty success, and an error status without a
    // body still throws.
    if (!begin_body(t)) throw HttpError(HttpError::Kind::Status, status_text(t, url));
  }
}

}  // namespace updates
