// Events waiting for the page, kept in lanes so that one busy source cannot delay
// another: each terminal session's output and exit travel in a lane of their own
// (in order), every other event in one shared lane. A batch takes one event from
// each lane in turn, so a session that prints without pause shares the page with
// the rest instead of going before it. The page may hold a lane while it catches
// up with it; a held lane keeps its events (and its producer waits) while the
// other lanes go on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace base {

class EventLanes {
 public:
  // The lane of an event: "pty:<session>" for "pty:<kind>:<session>", else the shared lane "".
  static std::string lane_of(const std::string& event);

  // Queues the event's JSON text at the end of its lane.
  void push(const std::string& lane, std::string text);

  // A JSON list of waiting events of lanes not held, taken in turns (one event per
  // lane per turn, oldest first within a lane), of at most `max_bytes` of event
  // text unless a single event is larger; "" when no lane has anything to give.
  // Only lanes with at most `max_lane_bytes` waiting take part; the others keep
  // their events and their place in the turns.
  std::string take_batch(std::size_t max_bytes, std::size_t max_lane_bytes = SIZE_MAX);

  // The page asked to wait (hold) or is ready again (release); holds count, so a
  // lane goes on once every hold has been released.
  void hold(const std::string& lane);
  void release(const std::string& lane);
  // A new page: nothing it had held stands.
  void release_all();

  std::size_t lane_bytes(const std::string& lane) const;
  std::size_t total_bytes() const { return total_bytes_; }
  bool has_ready() const { return !turns_.empty(); }
  // Whether a lane not held has events and at most `max_lane_bytes` waiting.
  bool has_ready(std::size_t max_lane_bytes) const;

 private:
  struct Lane {
    std::deque<std::string> events;
    std::size_t bytes = 0;
    int holds = 0;
    bool in_turns = false;
  };
  void enter_turns(const std::string& key, Lane& lane);
  void forget_if_idle(const std::string& key);

  std::map<std::string, Lane> lanes_;
  std::deque<std::string> turns_;  // lanes with events and no hold, in the order they take turns
  std::size_t total_bytes_ = 0;
};

}  // namespace base
