#include "updates/https_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace updates {
namespace {

// Redirects followed before giving up, as common clients do.
constexpr long kMaxRedirects = 10;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    t.headers_done = false;
    t.reason.clear();
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 != std::string_view::npos) {
      std::string_view r = line.substr(sp2 + 1);
      while (!r.empty() && (r.back() == '\r' || r.back() == '\n')) r.remove_suffix(1);
      t.reason = std::string(r);
    }
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    // Informational answers and redirects that are being followed are not the answer.
    char* location = nullptr;
    curl_easy_getinfo(t.curl, CURLINFO_REDIRECT_URL, &location);
    bool redirect = code >= 300 && code < 400 && location != nullptr;
    if (code >= 200 && !redirect) {
      t.headers_done = true;
      t.status = code;
    }
  }
  return size * count;
}

bool begin_body(Transfer& t) {
  if (t.started) return true;
  t.started = true;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
  if (t.status >= 400 && t.status <= 599) {
    t.status_error = true;
    return false;
  }
  if (t.receiver->on_start) {
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t.receiver->on_start(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  }
  return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!begin_body(t)) return 0;
  if (!t.receiver->on_chunk(std::string_view(data, n))) {
    t.stopped = true;
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.headers_limit.count() > 0 && !t.headers_done && !t.started &&
      std::chrono::steady_clock::now() - t.begun > t.headers_limit) {
    t.headers_late = true;
    return 1;
  }
  return 0;
}

std::string status_text(const Transfer& t, const std::string& url) {
  std::string kind = t.status < 500 ? "client error" : "server error";
  std::string s = "HTTP status " + kind + " (" + std::to_string(t.status);
  if (!t.reason.empty()) s += " " + t.reason;
  return s + ") for url (" + url + ")";
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

void https_get(const std::string& url, const HttpOptions& options, const BodyReceiver& receiver) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) throw std::runtime_error("the HTTP client could not be created");
  CURL* c = handle.get();
  Transfer t;
  t.curl = c;
  t.receiver = &receiver;
  t.headers_limit = options.limits.headers;
  char errbuf[CURL_ERROR_SIZE] = {0};

  auto must = [](CURLcode rc) {
    if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
  };
  must(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf));
  must(curl_easy_setopt(c, CURLOPT_URL, url.c_str()));
  must(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"));
  must(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  must(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L));
  must(curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects));
  must(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
  must(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
  must(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  if (!options.ca_file.empty()) must(curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str()));
  if (options.limits.connect.count() > 0)
    must(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.limits.connect.count())));
  if (options.limits.total.count() > 0)
    must(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.limits.total.count())));
  if (options.limits.stall.count() > 0) {
    must(curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L));
    must(curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.limits.stall.count())));
  }
  must(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header));
  must(curl_easy_setopt(c, CURLOPT_HEADERDATA, &t));
  must(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body));
  must(curl_easy_setopt(c, CURLOPT_WRITEDATA, &t));
  must(curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress));
  must(curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t));
  must(curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L));

  t.begun = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(c);
  if (t.status_error) throw HttpError(HttpError::Kind::Status, status_text(t, url));
  if (t.stopped) throw StoppedByReceiver();
  if (rc != CURLE_OK) {
    std::string what = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (t.headers_late) what = "no response headers within " + std::to_string(t.headers_limit.count() / 1000) + " seconds";
    bool answered = t.started || t.headers_done;
    throw HttpError(answered ? HttpError::Kind::Body : HttpError::Kind::NoResponse,
                    std::string(curl_easy_strerror(rc)) + (what != curl_easy_strerror(rc) ? ": " + what : ""));
  }
  // An answer without a body never reached on_body.
  if (!t.started) {
    if (!begin_body(t)) throw HttpError(HttpError::Kind::Status, status_text(t, url));
  }
}

}  // namespace updates
