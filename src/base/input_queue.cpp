/*
 * Decides for each fresh input event whether it may go to its page now or must queue, and later
 * lets queued events out one at a time. Both arrive and take_ready ask may_go, which weighs the
 * per-view counts, the held button, the promise and the focus. The caller closes the loop: handed
 * raises the counts of sent events, answered brings a page's own counts back, and a further
 * take_ready then finds what has become free.
 */
#include "base/input_queue.h"

#include <algorithm>

namespace base {

void InputQueue::Count::update(std::int64_t seen, bool give_up) {
  if (give_up) {
    if (seen >= 0) page_offset = seen - static_cast<std::int64_t>(sent);
    confirm();
    return;
  }
  // With sent at 3 and page_offset 0, an answer of 2 leaves the count pending and 3 confirms it.
  // Had the wait been given up at 1, page_offset would be -2, so a fourth event is confirmed once
  // the page reports 2.
  if (seen >= 0 && seen >= static_cast<std::int64_t>(sent) + page_offset) {
    page_offset = seen - static_cast<std::int64_t>(sent);
    confirm();
  }
}

bool InputQueue::any_pending(Count Counts::*which) const {
  return std::any_of(views_.begin(), views_.end(), [which](const auto& v) { return (v.second.*which).pending(); });
}

bool InputQueue::keys_held_for_promise(std::int64_t now_us) const {
  return promised_ != 0 && focused_ != promised_ && now_us - promised_since_ < HANDOVER_LIMIT_US;
}

bool InputQueue::keyboard_on_its_way() const { return focused_ != 0 && !focus_seen_; }

bool InputQueue::may_go(const Item& item, std::int64_t now_us) const {
  switch (item.kind) {
    case Kind::Key:
      return moves_.empty() && !any_pending(&Counts::buttons) && !keys_held_for_promise(now_us) &&
             !keyboard_on_its_way();
    case Kind::Button:
      return !any_pending(&Counts::keys);
    case Kind::Keyboard:
      return !any_pending(&Counts::keys) && !button_held_;
    case Kind::Pointer:
      return true;
  }
  return true;
}

void InputQueue::started_waiting(std::int64_t now_us) {
  if (!waiting()) still_since_ = now_us;
}

bool InputQueue::arrive(Kind kind, View view, Ticket ticket, std::int64_t now_us) {
  Item item{kind, view, ticket};
  std::deque<Item>& line = kind == Kind::Keyboard ? moves_ : input_;
  if (line.empty() && may_go(item, now_us)) return false;
  // Has to come before push_back: it restarts the clock only while both lines are empty, and the
  // new item would already make waiting() true.
  started_waiting(now_us);
  line.push_back(item);
  return true;
}

void InputQueue::handed(Kind kind, View view) {
  if (view == 0) return;
  if (kind == Kind::Key) ++views_[view].keys.sent;
  if (kind == Kind::Button) ++views_[view].buttons.sent;
}

std::optional<InputQueue::Item> InputQueue::take_ready(std::int64_t now_us) {
  for (std::deque<Item>* line : {&moves_, &input_}) {
    if (line->empty() || !may_go(line->front(), now_us)) continue;
    Item item = line->front();
    line->pop_front();
    return item;
  }
  return std::nullopt;
}

std::vector<InputQueue::View> InputQueue::unconfirmed() const {
  std::vector<View> out;
  for (const auto& [view, counts] : views_)
    if (counts.keys.pending() || counts.buttons.pending() || (view == focused_ && !focus_seen_)) out.push_back(view);
  // A view that just got the keyboard may have no entry in views_ yet, so the loop above would
  // miss it.
  if (keyboard_on_its_way() && !views_.count(focused_)) out.push_back(focused_);
  return out;
}

void InputQueue::answered(View view, std::optional<Seen> seen, std::int64_t now_us) {
  Counts& c = views_[view];
  if (!seen) {
    c = Counts{};  // nothing to wait for; a count that turns up later starts from nothing
    if (view == focused_) focus_seen_ = true;
    return;
  }
  // Compared before last_seen is overwritten. Progress also moves still_since_ to now, so such an
  // answer cannot run into the time limit below.
  bool more = seen->keys > c.keys.last_seen || seen->buttons > c.buttons.last_seen;
  c.keys.last_seen = seen->keys;
  c.buttons.last_seen = seen->buttons;
  if (more) still_since_ = now_us;
  // What went into a frame is not in the count: it starts afresh from here.
  bool give_up = seen->framed || now_us - still_since_ > WAIT_LIMIT_US;
  c.keys.update(seen->keys, give_up);
  c.buttons.update(seen->buttons, give_up);
  if (view == focused_ && (seen->focused || give_up)) focus_seen_ = true;
}

void InputQueue::promise_keyboard(View view, std::int64_t now_us) {
  // Repeating the same promise keeps the first promised_since_, so it cannot stretch the
  // ten-second limit.
  if (view == promised_) return;
  promised_ = view;
  promised_since_ = now_us;
}

void InputQueue::focused(View view) {
  if (view == focused_) return;
  focused_ = view;
  focus_seen_ = view == 0;
}

void InputQueue::page_loading(View view) { views_[view] = Counts{}; }

std::vector<InputQueue::Ticket> InputQueue::forget(View view) {
  views_.erase(view);
  if (promised_ == view) promised_ = 0;
  if (focused_ == view) focused_ = 0, focus_seen_ = true;
  std::vector<Ticket> dropped;
  // Keys go on to wherever the keyboard is then; what was aimed at the view goes with it.
  auto aimed = [&](const Item& item) {
    if (item.view != view || item.kind == Kind::Key) return false;
    dropped.push_back(item.ticket);
    return true;
  };
  std::erase_if(moves_, aimed);
  std::erase_if(input_, aimed);
  return dropped;
}

}  // namespace base
