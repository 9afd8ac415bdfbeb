/*
 * Queues event texts in lanes and joins them into JSON array batches, taking one event per lane in
 * turn so that a busy lane cannot starve the others. A lane stands in turns_ at most once, and
 * only while it has events and no holds; in_turns mirrors that. Byte counts per lane and in total
 * follow each push and take.
 */
#include "base/event_lanes.h"

#include <iterator>

namespace base {

// "pty:data:7" and "pty:exit:7" both give "pty:7", which keeps a session's exit behind its output.
// Other events share the lane "".
std::string EventLanes::lane_of(const std::string& event) {
  constexpr std::string_view PTY = "pty:";
  if (event.compare(0, PTY.size(), PTY) != 0) return "";
  auto kind_end = event.find(':', PTY.size());
  if (kind_end == std::string::npos) return "";
  return std::string(PTY) + event.substr(kind_end + 1);
}

void EventLanes::enter_turns(const std::string& key, Lane& lane) {
  if (lane.in_turns || lane.holds > 0 || lane.events.empty()) return;
  lane.in_turns = true;
  turns_.push_back(key);
}

void EventLanes::forget_if_idle(const std::string& key) {
  auto it = lanes_.find(key);
  if (it != lanes_.end() && it->second.events.empty() && it->second.holds == 0 && !it->second.in_turns)
    lanes_.erase(it);
}

void EventLanes::push(const std::string& lane, std::string text) {
  Lane& l = lanes_[lane];
  l.bytes += text.size();
  total_bytes_ += text.size();
  l.events.push_back(std::move(text));
  enter_turns(lane, l);
}

// Returns an empty string when nothing could be taken. Lanes above max_lane_bytes are passed over
// and go back to the front in their old order.
std::string EventLanes::take_batch(std::size_t max_bytes, std::size_t max_lane_bytes) {
  std::string list = "[";
  std::size_t taken = 0;
  std::size_t count = 0;
  std::deque<std::string> passed;  // lanes with too much waiting, in their order
  while (!turns_.empty()) {
    std::string key = std::move(turns_.front());
    turns_.pop_front();
    Lane& lane = lanes_[key];
    if (lane.bytes > max_lane_bytes) {
      passed.push_back(std::move(key));
      continue;
    }
    std::string& next = lane.events.front();
    // The first event goes in whatever its size, so an oversized one cannot block its lane. With
    // max_bytes 100 and 80 taken, a next event of 30 ends the batch.
    if (count > 0 && taken + next.size() > max_bytes) {
      // This lane is first in the next batch.
      turns_.push_front(std::move(key));
      break;
    }
    if (count > 0) list += ',';
    list += next;
    taken += next.size();
    ++count;
    lane.bytes -= next.size();
    total_bytes_ -= next.size();
    lane.events.pop_front();
    // Cleared first, or enter_turns would refuse to put the lane at the back for its remaining
    // events.
    lane.in_turns = false;
    enter_turns(key, lane);
    forget_if_idle(key);
  }
  turns_.insert(turns_.begin(), std::make_move_iterator(passed.begin()), std::make_move_iterator(passed.end()));
  if (count == 0) return "";
  list += ']';
  return list;
}

// Holds are counted: a lane held twice needs two releases before its events move again.
void EventLanes::hold(const std::string& lane) {
  Lane& l = lanes_[lane];
  ++l.holds;
  if (!l.in_turns) return;
  l.in_turns = false;
  for (auto it = turns_.begin(); it != turns_.end(); ++it)
    if (*it == lane) {
      turns_.erase(it);
      break;
    }
}

void EventLanes::release(const std::string& lane) {
  auto it = lanes_.find(lane);
  if (it == lanes_.end() || it->second.holds == 0) return;
  if (--it->second.holds == 0) enter_turns(lane, it->second);
  forget_if_idle(lane);
}

void EventLanes::release_all() {
  for (auto it = lanes_.begin(); it != lanes_.end();) {
    it->second.holds = 0;
    enter_turns(it->first, it->second);
    if (it->second.events.empty() && !it->second.in_turns)
      it = lanes_.erase(it);
    else
      ++it;
  }
}

bool EventLanes::has_ready(std::size_t max_lane_bytes) const {
  for (const auto& key : turns_)
    if (lanes_.at(key).bytes <= max_lane_bytes) return true;
  return false;
}

std::size_t EventLanes::lane_bytes(const std::string& lane) const {
  auto it = lanes_.find(lane);
  return it == lanes_.end() ? 0 : it->second.bytes;
}

}  // namespace base
