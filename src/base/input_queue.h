// Keys, clicks and moves of the keyboard across the window's views, kept in the
// order they were made. A web view hands its keys to its page one at a time, and
// its mouse buttons the same way, but the two queues do not wait for each other,
// nor for another view: on a busy page a click overtook the keys still on their
// way, the focus moved, and they landed in whatever the click had focused (and a
// key typed right after a click reached the old focus before the click was
// handled). So:
//   - a button event, and a move of the keyboard the window makes itself (a view
//     focused or hidden), waits while keys handed to any view are not yet taken
//     in by its page;
//   - a key waits while button events are, and while a move waits;
//   - a key waits while the keyboard is promised to a view that is not focused
//     yet (the page is about to show it), and then goes to that view;
//   - a key waits, once the keyboard moved to another view, until that view's
//     page says it has the keyboard too: the page learns of its focus a little
//     later than the window, and a key that comes before is dropped;
//   - a move of the keyboard waits while a mouse button is held: the page
//     that took the press would lose its drag (a divider's) with the keyboard;
//   - whatever comes after a waiting event waits behind it.
// Each page counts the events it has been given; the waiting ones go on once it
// has seen as many as were sent. This class holds only the decisions: the caller
// owns the events (by ticket), asks the pages and hands the events on.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace base {

class InputQueue {
 public:
  using View = std::uintptr_t;  // a view's identity, chosen by the caller; 0 is none
  using Ticket = std::uint64_t;
  enum class Kind {
    Key,       // a key press or release
    Button,    // a mouse button press or release
    Pointer,   // motion, scroll, the pointer entering or leaving: not counted, kept in order
    Keyboard,  // the window moves the keyboard (focuses or hides a view)
  };
  struct Item {
    Kind kind;
    View view;
    Ticket ticket;
  };
  // What a page answered it has seen: key and button events, whether the
  // keyboard is inside a frame of it (keys and clicks there are the frame's, and
  // not counted: nothing is waited for), and whether the page has the keyboard.
  struct Seen {
    std::int64_t keys = 0;
    std::int64_t buttons = 0;
    bool framed = false;
    bool focused = true;
  };

  // A page that answers it has taken in nothing more for this long (it was given
  // events it did not count, or some never reached it) gets the waiting events
  // anyway, and counting starts afresh from what it has seen. A page still working
  // through its events is waited for however long that takes: the time runs from
  // the last answer in which it had taken in more, and a page busy with one long
  // task does not answer meanwhile. (A child view's page whose process stops
  // responding is answered for by the caller, with no count.)
  static constexpr std::int64_t WAIT_LIMIT_US = 2'000'000;
  // Keys held for a view the keyboard was promised to go on to wherever the
  // keyboard is, once that view has not taken it for this long.
  static constexpr std::int64_t HANDOVER_LIMIT_US = 10'000'000;

  // A fresh event for `view`: true when it must wait (it is queued under `ticket`
  // and comes back from take_ready); false when it may go now (then count it with
  // handed once it went).
  bool arrive(Kind kind, View view, Ticket ticket, std::int64_t now_us);
  // The event went to the page of `view`.
  void handed(Kind kind, View view);
  // The next waiting event that may go now, removed from the queue; moves of the
  // keyboard first, in the order they came, then input in its order.
  std::optional<Item> take_ready(std::int64_t now_us);
  // True while anything waits.
  bool waiting() const { return !input_.empty() || !moves_.empty(); }
  // Views whose page has events to take in, or has yet to say it has the
  // keyboard: the ones to ask for their count.
  std::vector<View> unconfirmed() const;
  // The page of `view` answered; nullopt when it has no count (a page still
  // loading, or not ours): then nothing of it is waited for.
  void answered(View view, std::optional<Seen> seen, std::int64_t now_us);

  // The keyboard is promised to `view` (0: to no view) once it is focused.
  void promise_keyboard(View view, std::int64_t now_us);
  View promised() const { return promised_; }
  // The view that has the keyboard now (0: none of the counted views); a view
  // that just got it is waited for until its page has it too.
  void focused(View view);

  // A mouse button went down (true) or up (false) on one of the views.
  void button_held(bool held) { button_held_ = held; }

  // A new page in `view`: it counts from nothing.
  void page_loading(View view);
  // `view` is gone: its counts go; its waiting events are dropped, and their
  // tickets answered so the caller can free them.
  std::vector<Ticket> forget(View view);

 private:
  struct Count {
    std::uint64_t sent = 0;        // events handed to the view
    std::uint64_t confirmed = 0;   // `sent` when the page was last known to have seen them all
    std::int64_t page_offset = 0;  // the page's count minus `sent`, when it was last known
    std::int64_t last_seen = -1;   // the page's count in its last answer
    bool pending() const { return sent > confirmed; }
    void confirm() { confirmed = sent; }
    // The page has seen `seen`: caught up or not; with `give_up` counting starts afresh.
    void update(std::int64_t seen, bool give_up);
  };
  struct Counts {
    Count keys;
    Count buttons;
  };

  bool any_pending(Count Counts::*which) const;
  bool may_go(const Item& item, std::int64_t now_us) const;
  bool keys_held_for_promise(std::int64_t now_us) const;
  bool keyboard_on_its_way() const;
  void started_waiting(std::int64_t now_us);

  std::map<View, Counts> views_;
  std::deque<Item> input_;  // keys, buttons, pointer events, in order
  std::deque<Item> moves_;  // moves of the keyboard, in order
  std::int64_t still_since_ = 0;  // the wait's start, or the last answer in which a page had taken in more
  View promised_ = 0;
  std::int64_t promised_since_ = 0;
  View focused_ = 0;
  bool focus_seen_ = true;  // the page of `focused_` said it has the keyboard since the window gave it
  bool button_held_ = false;
};

}  // namespace base
