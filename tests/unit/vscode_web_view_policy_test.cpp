// What a page in the VS Code Web view may do outside itself: which links may go to
// the system browser, which of the page's links and downloads the user's clicks
// allow, and when the save dialog may show.
#include <gtest/gtest.h>

#include <vector>

#include "vscode_web/view_policy.h"

using namespace vscode_web;

// Host and port decide together: a loopback name on another port opens, and so does a foreign host
// on the server's port, but any local spelling combined with port 4100 is refused. The scheme does
// not rescue such an address, and schemes other than http and https are refused outright.
TEST(VsCodeWebView, OnlyOutsideHttpLinksGoToTheSystemBrowserNeverTheServersOwnAddress) {
  // The row with port 41000 guards the comparison: its text begins with 4100, so matching the port
  // as a prefix would refuse a link that must open.
  const char* server = "http://127.0.0.1:4100";
  struct Case {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://example.com/docs", true},
      {"http://127.0.0.1:9/", true},
      {"http://localhost:41000/", true},
      {"http://example.com:4100/", true},
      {"http://127.0.0.1:4100/?folder=/p&tkn=secret", false},
      {"http://localhost:4100/?tkn=secret", false},
      {"http://LOCALHOST:4100/", false},
      {"http://editor.localhost:4100/", false},
      {"http://localhost.:4100/?tkn=secret", false},
      {"http://editor.localhost.:4100/", false},
      {"http://127.0.0.1:4100", false},
      {"https://127.0.0.1:4100/", false},
      {"http://127.0.0.2:4100/", false},
      {"http://0.0.0.0:4100/", false},
      {"http://[::1]:4100/", false},
      {"http://someone@localhost:4100/", false},
      {"mailto:someone@example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_open_in_browser(c.url, server), c.opens) << c.url;
}

namespace {

// One thing that happens in the view, at a time in milliseconds; `allowed` is what
// a link (a navigation out of the view), a window (opened empty, or with an address)
// or a download is expected to get.
struct Step {
  // Navigate and Redirect replay through the same call and differ in one flag, as do EmptyWindow
  // and Window. Click, Key, Navigate and Redirect only change state, so `allowed` is not read for
  // them.
  enum Kind { Click, Key, Link, EmptyWindow, Window, Navigate, Redirect, Download } kind;
  // Counted from the start of the case; the replay loop turns it into microseconds.
  std::int64_t at_ms;
  PageAction action{};
  // Read for Navigate, Redirect and Download only. Links and windows are judged without their
  // address, so their rows pass an empty one.
  const char* uri = "";
  // A row that leaves this out expects a refusal, so each permission has to be spelled out in the
  // table.
  bool allowed = false;
};

constexpr PageAction MARKED{true, 0};      // the engine ran it for the user's input
constexpr PageAction UNMARKED{false, 0};   // a timer or task of the page's own
constexpr PageAction LINK_CLICK{true, 1};  // a click on a link element itself

}  // namespace

// Replays each case against its own ViewGestures and checks every answer. A refused request must
// not use up what the click allowed: after two unmarked links at 150 and 300 ms, the marked one at
// 310 ms still opens.
TEST(VsCodeWebView, EachClickAllowsOneLinkAndOneSaveOfWhatItNavigatedToAndKeysAllowNothing) {
  // The lifetime is in microseconds and steps are in milliseconds. The division rounds down, so
  // the added 1 puts the step strictly past the limit: 2,500 us would give 3 ms, which is 3,000
  // us.
  const std::int64_t late = CLICK_LIFETIME_US / 1000 + 1;
  struct Case {
    const char* what;
    // Kept in time order, since each step is answered from the state the earlier ones left.
    std::vector<Step> steps;
  } cases[] = {
      {"a click opens one link, not two",
       {{Step::Click, 0}, {Step::Link, 300, MARKED, "", true}, {Step::Link, 310, MARKED}}},
      {"a click on a link element", {{Step::Click, 0}, {Step::Link, 5, LINK_CLICK, "", true}}},
      {"a click on a link element opens that link and no other",
       {{Step::Click, 0}, {Step::Link, 5, LINK_CLICK, "", true}, {Step::Link, 10, MARKED}, {Step::Link, 15, LINK_CLICK}}},
      {"each of two clicks opens one link",
       {{Step::Click, 0}, {Step::Link, 5, MARKED, "", true}, {Step::Link, 6, MARKED}, {Step::Click, 500},
        {Step::Link, 505, MARKED, "", true}, {Step::Link, 506, MARKED}}},
      {"the page's own timers get nothing, and leave the click to its handler",
       {{Step::Click, 0}, {Step::Link, 150, UNMARKED}, {Step::Link, 300, UNMARKED}, {Step::Link, 310, MARKED, "", true}}},
      {"a key after the click: what the key's handler opens gets nothing",
       {{Step::Click, 0}, {Step::Key, 100}, {Step::Link, 110, MARKED}}},
      {"keys alone", {{Step::Key, 0}, {Step::Link, 5, MARKED}, {Step::Key, 10}, {Step::Navigate, 15, MARKED, "/f"}, {Step::Download, 20, {}, "/f"}}},
      {"nothing without a click", {{Step::Link, 0, MARKED}}},
      {"a click's empty window, then the window of its address, once",
       {{Step::Click, 0}, {Step::EmptyWindow, 300, MARKED, "", true}, {Step::Window, 301, MARKED, "", true},
        {Step::Window, 302, MARKED}, {Step::Link, 303, MARKED}}},
      {"a timer of the page's own after the click's empty window",
       {{Step::Click, 0}, {Step::EmptyWindow, 5, MARKED, "", true}, {Step::Window, 150, UNMARKED}}},
      {"a window of an address without an empty one before",
       {{Step::Click, 0}, {Step::Window, 5, MARKED, "", true}, {Step::Window, 6, MARKED}}},
      {"windows without a click, empty or not",
       {{Step::EmptyWindow, 0, MARKED}, {Step::Window, 1, UNMARKED}, {Step::Window, 2, MARKED}}},
      {"a second empty window of one click",
       {{Step::Click, 0}, {Step::EmptyWindow, 5, MARKED, "", true}, {Step::EmptyWindow, 6, MARKED}, {Step::Window, 7, MARKED, "", true},
        {Step::Window, 8, MARKED}}},
      {"the address of an empty window given too late",
       {{Step::Click, 0}, {Step::EmptyWindow, 5, MARKED, "", true}, {Step::Window, 5 + EMPTY_WINDOW_LIFETIME_US / 1000 + 1, MARKED}}},
      {"a key between an empty window and its address",
       {{Step::Click, 0}, {Step::EmptyWindow, 5, MARKED, "", true}, {Step::Key, 6}, {Step::Window, 7, MARKED}}},
      {"a click too long ago", {{Step::Click, 0}, {Step::Link, late, MARKED}}},
      {"a clicked download asks once",
       {{Step::Click, 0}, {Step::Navigate, 5, MARKED, "/file/a"}, {Step::Download, 900, {}, "/file/a", true},
        {Step::Download, 950, {}, "/file/a"}}},
      {"a download the page starts by itself after the click does not ask",
       {{Step::Click, 0}, {Step::Navigate, 5, UNMARKED, "/file/b"}, {Step::Download, 10, {}, "/file/b"}}},
      {"only the address the click went to",
       {{Step::Click, 0}, {Step::Navigate, 5, MARKED, "/file/a"}, {Step::Download, 10, {}, "/file/timer"},
        {Step::Download, 20, {}, "/file/a", true}}},
      {"a redirect of the clicked address",
       {{Step::Click, 0}, {Step::Navigate, 5, MARKED, "/get"}, {Step::Redirect, 20, MARKED, "/file/c"},
        {Step::Download, 30, {}, "/file/c", true}}},
      {"a key between the click and its navigation",
       {{Step::Click, 0}, {Step::Key, 2}, {Step::Navigate, 5, MARKED, "/file/a"}, {Step::Download, 10, {}, "/file/a"}}},
      {"a server that answers too late",
       {{Step::Click, 0}, {Step::Navigate, 5, MARKED, "/file/a"}, {Step::Download, DOWNLOAD_ANSWER_US / 1000 + 6, {}, "/file/a"}}},
  };
  for (const auto& c : cases) {
    // A fresh object for each case, or a click left unused by one would allow something in the
    // next.
    ViewGestures gestures;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // The one-second base keeps a step at 0 ms from having the time zero; a step at 300 ms
      // becomes 1'300'000 us.
      std::int64_t now = 1'000'000 + s.at_ms * 1000;
      switch (s.kind) {
        case Step::Click: gestures.clicked(now); break;
        // Takes no time: a key withdraws the click by coming after it, however short the gap. A
        // key at 2 ms is enough to refuse the download of an address navigated to at 5 ms.
        case Step::Key: gestures.typed(); break;
        case Step::Navigate: gestures.navigated(s.uri, s.action, false, now); break;
        // A redirect moves the permission to the new address: "/get" at 5 ms becomes "/file/c" at
        // 20 ms, and the download of "/file/c" at 30 ms is allowed.
        case Step::Redirect: gestures.navigated(s.uri, s.action, true, now); break;
        case Step::Link: EXPECT_EQ(gestures.take_link(s.action, now), s.allowed) << c.what << ", step " << i; break;
        case Step::EmptyWindow:
        case Step::Window:
          // An empty window leaves one further window allowed, for its address. That allowance
          // runs from the empty window, not from the click, and survives a refused second empty
          // window: with those at 5 and 6 ms, the address at 7 ms passes and the one at 8 ms does
          // not.
          EXPECT_EQ(gestures.take_window(s.action, s.kind == Step::EmptyWindow, now), s.allowed) << c.what << ", step " << i;
          break;
        // A download carries no PageAction, so only its address ties it to the click. Another
        // address is refused without spending the permission, while a match spends it, so the same
        // file asked for again at 950 ms gets nothing. The time limit counts from the navigation,
        // hence the 6 added in the late case whose navigation is at 5 ms.
        case Step::Download: EXPECT_EQ(gestures.take_download(s.uri, now), s.allowed) << c.what << ", step " << i; break;
      }
    }
  }
}

TEST(VsCodeWebView, TheSaveDialogWaitsUntilNoKeyHasComeForAMoment) {
  const std::int64_t now = 10'000'000;
  // Zero as the last key's time must mean no wait at all.
  EXPECT_EQ(save_dialog_wait_us(0, now), 0);
  EXPECT_EQ(save_dialog_wait_us(now, now), KEYS_QUIET_BEFORE_DIALOG_US);
  // Only the rest of the quiet time is left to wait, 200 ms less than the whole. This expectation
  // needs the constant to stay at 200'000 or more.
  EXPECT_EQ(save_dialog_wait_us(now - 200'000, now), KEYS_QUIET_BEFORE_DIALOG_US - 200'000);
  // The limit is inclusive: once exactly the quiet time has passed, the dialog may show.
  EXPECT_EQ(save_dialog_wait_us(now - KEYS_QUIET_BEFORE_DIALOG_US, now), 0);
}
