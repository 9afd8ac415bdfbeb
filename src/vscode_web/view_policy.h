// What a page in the VS Code Web view may do outside itself, decided from the
// user's own input in that view: a link goes to the system browser, and a file the
// page hands over is offered for saving, only for what the user's click made. The
// engine marks what a page does while it handles the user's input (a click, a key,
// and its timers of up to a second after them); a key typed into the page, a timer
// of the page's own or its frames' and a second use of the same click get nothing.
// The server's own address, which carries its token, never leaves the view.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vscode_web {

// Whether `url`, which a page of the server at `server_origin` ("http://127.0.0.1:<port>")
// wants opened, may go to the system browser: an http(s) link to anywhere but that
// server, whichever loopback name the address gives it.
bool may_open_in_browser(std::string_view url, std::string_view server_origin);

// What the engine says of a navigation or a window a page opens.
struct PageAction {
  bool user_gesture = false;  // done while the page handled the user's input
  unsigned mouse_button = 0;  // the button of a click on a link element itself, else 0
};

// A click counts for the page's handling of it this long at most (a busy page may
// take a while to get to it); the engine's mark tells that handling apart.
inline constexpr std::int64_t CLICK_LIFETIME_US = 5'000'000;
// A file the user's click asked for is offered for saving when the server starts
// sending it within this time.
inline constexpr std::int64_t DOWNLOAD_ANSWER_US = 30'000'000;
// A window the page opens empty gets its address a moment later (the workbench opens
// one, then sets its address); the page then opens it again with that address, which
// the click that allowed the empty window allows this soon after it.
inline constexpr std::int64_t EMPTY_WINDOW_LIFETIME_US = 3'000'000;
// The save dialog shows only once no key has come for this long, so that the keys
// the user typed for the page never land in it.
inline constexpr std::int64_t KEYS_QUIET_BEFORE_DIALOG_US = 700'000;

// The user's clicks and keys in one view, and what each click allows. Times are
// monotonic microseconds.
class ViewGestures {
 public:
  void clicked(std::int64_t now_us);
  // A key typed into the page: the click before it allows nothing more.
  void typed();
  // A link the page opens by a navigation out of the view: true once for the click
  // whose handling opens it.
  bool take_link(const PageAction& action, std::int64_t now_us);
  // A window the page opens, `empty` when it has no address yet: true once for the
  // click whose handling opens it. An empty one passes that click on to the next
  // window with an address that handling opens (the engine marks it so) within
  // EMPTY_WINDOW_LIFETIME_US, if no key came between; then the click allows nothing
  // more.
  bool take_window(const PageAction& action, bool empty, std::int64_t now_us);
  // A navigation inside the view: when the user's click made it, a download of
  // that address may ask where to save; a redirect of it moves that on.
  void navigated(std::string_view uri, const PageAction& action, bool redirect, std::int64_t now_us);
  // A download that started: true once, for the address a click navigated to.
  bool take_download(std::string_view uri, std::int64_t now_us);

 private:
  bool click_usable(const PageAction& action, std::int64_t now_us) const;
  std::int64_t click_us_ = 0;  // the last click, until a key or a link uses it up; 0 for none
  std::string clicked_uri_;    // the address that click navigated to, until a download takes it
  std::int64_t clicked_uri_us_ = 0;
  std::int64_t empty_window_us_ = 0;  // when the click's empty window opened; 0 for none
};

// How long a save dialog waits before it is shown, given the last key typed into
// the window (0 for none): 0 once no key has come for KEYS_QUIET_BEFORE_DIALOG_US.
std::int64_t save_dialog_wait_us(std::int64_t last_key_us, std::int64_t now_us);

}  // namespace vscode_web
