/*
 * Decides what a page may do outside its view, from plain address text and from the times of the
 * user's input. The address check reduces both addresses to host and port and compares those.
 * ViewGestures holds one pending click, which links and windows use up, along with the time of an
 * allowed empty window and the address a click navigated to. The caller must report clicks, keys
 * and navigations as they happen, with times from one clock, because each later answer rests on
 * that state.
 */
#include "vscode_web/view_policy.h"

#include <algorithm>

#include "config/permissions.h"
#include "util/text.h"

namespace vscode_web {

namespace {

struct HostPort {
  std::string host;  // lower case; an IPv6 address keeps its brackets
  std::string port;  // the scheme's own when the address gives none
};

// The host and port of an http(s) address, as the engine writes it.
HostPort host_port(std::string_view url) {
  // An address with neither scheme leaves nothing to read and gives an empty host and port.
  bool secure = url.substr(0, 8) == "https://";
  std::string_view rest = url.substr(secure ? 8 : url.substr(0, 7) == "http://" ? 7 : url.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return {};
  // The colons inside an IPv6 address are no port mark, so the search starts at its closing
  // bracket: "[::1]:8080" gives host "[::1]" and port "8080".
  std::size_t colon = authority.front() == '[' ? authority.find(':', authority.find(']')) : authority.rfind(':');
  HostPort hp{util::ascii_lower(authority.substr(0, colon)), std::string(secure ? "443" : "80")};
  if (colon != std::string_view::npos && colon + 1 < authority.size()) hp.port = authority.substr(colon + 1);
  return hp;
}

bool is_loopback(std::string host) {
  // A name with the root's dot at its end ("localhost.") is the same name.
  if (host.ends_with('.')) host.pop_back();
  // ".localhost" is 10 characters long, so the size test demands a name in front of it.
  if (host == "localhost" || (host.size() > 10 && host.ends_with(".localhost"))) return true;
  if (host == "0.0.0.0" || host == "[::1]" || host == "[::]" || host.starts_with("[::ffff:7f")) return true;
  auto parts = util::split(host, '.');
  return parts.size() == 4 && parts[0] == "127" &&
         std::all_of(parts.begin(), parts.end(), [](std::string_view p) {
           return !p.empty() && p.find_first_not_of("0123456789") == std::string_view::npos;
         });
}

}  // namespace

bool may_open_in_browser(std::string_view url, std::string_view server_origin) {
  if (!config::is_openable_link(url)) return false;
  HostPort target = host_port(url), server = host_port(server_origin);
  // Only the port is compared with the server's, so another local server on a different port may
  // still open.
  return !(is_loopback(target.host) && target.port == server.port);
}

void ViewGestures::clicked(std::int64_t now_us) { click_us_ = now_us; }

void ViewGestures::typed() {
  click_us_ = 0;
  empty_window_us_ = 0;
}

bool ViewGestures::click_usable(const PageAction& action, std::int64_t now_us) const {
  return (action.user_gesture || action.mouse_button != 0) && click_us_ != 0 && now_us - click_us_ <= CLICK_LIFETIME_US;
}

bool ViewGestures::take_link(const PageAction& action, std::int64_t now_us) {
  if (!click_usable(action, now_us)) return false;
  click_us_ = 0;
  return true;
}

bool ViewGestures::take_window(const PageAction& action, bool empty, std::int64_t now_us) {
  // A click allows an empty window at 1,000,000; the same window with an address at 1,200,000
  // passes here without a new click, and a third one needs its own.
  if (!empty && empty_window_us_ != 0 && action.user_gesture && now_us - empty_window_us_ <= EMPTY_WINDOW_LIFETIME_US) {
    empty_window_us_ = 0;
    return true;
  }
  if (!take_link(action, now_us)) return false;
  empty_window_us_ = empty ? now_us : 0;
  return true;
}

void ViewGestures::navigated(std::string_view uri, const PageAction& action, bool redirect, std::int64_t now_us) {
  // The time is left alone, so a chain of redirects does not extend the wait for a download, which
  // counts from the first navigation.
  if (redirect && !clicked_uri_.empty() && action.user_gesture) {
    clicked_uri_ = uri;
    return;
  }
  // The click is checked but not used up here, unlike in take_link.
  if (!click_usable(action, now_us)) return;
  clicked_uri_ = uri;
  clicked_uri_us_ = now_us;
}

bool ViewGestures::take_download(std::string_view uri, std::int64_t now_us) {
  bool asked = !clicked_uri_.empty() && uri == clicked_uri_ && now_us - clicked_uri_us_ <= DOWNLOAD_ANSWER_US;
  if (asked) clicked_uri_.clear();
  return asked;
}

std::int64_t save_dialog_wait_us(std::int64_t last_key_us, std::int64_t now_us) {
  if (last_key_us == 0) return 0;
  // With the last key at 1,000,000 and now at 1,300,000, the wait is 400,000.
  return std::max<std::int64_t>(0, last_key_us + KEYS_QUIET_BEFORE_DIALOG_US - now_us);
}

}  // namespace vscode_web
