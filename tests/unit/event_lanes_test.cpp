// Events on their way to the page: lanes in turns, holds, order within a lane.
#include <gtest/gtest.h>

#include "base/event_lanes.h"

using base::EventLanes;

TEST(EventLanes, TerminalSessionsHaveLanesOfTheirOwnAndEverythingElseSharesOne) {
  struct Case {
    const char* event;
    const char* lane;
  };
  for (const Case& c : std::vector<Case>{{"pty:data:s1", "pty:s1"},
                                         {"pty:exit:s1", "pty:s1"},
                                         {"pty:data:other-id", "pty:other-id"},
                                         {"fs:change:p1", ""},
                                         {"menu:checkForUpdates", ""},
                                         {"pty:odd", ""}})
    EXPECT_EQ(EventLanes::lane_of(c.event), c.lane) << c.event;
}

namespace {

// `floods` events "f0", "f1", … in a busy lane, then "e0" in an echo lane, `other`
// in `other_lane` and "e1".
EventLanes busy_lane_then_others(int floods, const std::string& other_lane, const std::string& other) {
  EventLanes lanes;
  for (int i = 0; i < floods; ++i) lanes.push("pty:flood", "\"f" + std::to_string(i) + "\"");
  lanes.push("pty:echo", "\"e0\"");
  lanes.push(other_lane, other);
  lanes.push("pty:echo", "\"e1\"");
  return lanes;
}

}  // namespace

TEST(EventLanes, ABusyLaneSharesEachBatchWithTheOthersAndKeepsItsOwnOrder) {
  EventLanes lanes = busy_lane_then_others(100, "", "\"x0\"");
  // Each event is 4 or 5 bytes: a batch of 20 bytes holds four or five of them.
  EXPECT_EQ(lanes.take_batch(20), "[\"f0\",\"e0\",\"x0\",\"f1\",\"e1\"]");
  EXPECT_EQ(lanes.take_batch(11), "[\"f2\",\"f3\"]");
  EXPECT_EQ(lanes.lane_bytes("pty:echo"), 0u);
  std::string rest;
  while (lanes.has_ready()) rest += lanes.take_batch(1000);
  EXPECT_EQ(rest.substr(0, 11), "[\"f4\",\"f5\",");
  EXPECT_EQ(rest.substr(rest.size() - 6), "\"f99\"]");
  EXPECT_EQ(lanes.total_bytes(), 0u);
  EXPECT_EQ(lanes.take_batch(1000), "");
}

TEST(EventLanes, ABatchOfLanesWithLittleWaitingPassesOverTheBusyOnesWhichKeepTheirPlace) {
  EventLanes lanes = busy_lane_then_others(10, "pty:other", "\"o0\"");
  EXPECT_TRUE(lanes.has_ready(10));
  EXPECT_EQ(lanes.take_batch(100, 10), "[\"e0\",\"o0\",\"e1\"]");
  EXPECT_FALSE(lanes.has_ready(10));
  EXPECT_EQ(lanes.take_batch(100, 10), "");
  EXPECT_TRUE(lanes.has_ready());
  lanes.push("pty:echo", "\"e2\"");
  // The busy lane is still first in the turns of an ordinary batch.
  EXPECT_EQ(lanes.take_batch(10), "[\"f0\",\"e2\"]");
  EXPECT_EQ(lanes.take_batch(1000).substr(0, 6), "[\"f1\",");
  EXPECT_EQ(lanes.total_bytes(), 0u);
}

TEST(EventLanes, ALargeEventGoesAloneAndNeverWaitsForever) {
  EventLanes lanes;
  lanes.push("a", std::string(50, 'x'));
  lanes.push("b", "1");
  EXPECT_EQ(lanes.take_batch(10), "[" + std::string(50, 'x') + "]");
  EXPECT_EQ(lanes.take_batch(10), "[1]");
}

TEST(EventLanes, AHeldLaneWaitsUntilEveryHoldIsReleasedWhileOthersGoOn) {
  EventLanes lanes;
  lanes.push("pty:a", "1");
  lanes.push("pty:b", "2");
  lanes.hold("pty:a");
  lanes.hold("pty:a");
  EXPECT_EQ(lanes.take_batch(100), "[2]");
  lanes.push("pty:a", "3");
  lanes.push("pty:b", "4");
  EXPECT_EQ(lanes.take_batch(100), "[4]");
  EXPECT_FALSE(lanes.has_ready());
  EXPECT_EQ(lanes.lane_bytes("pty:a"), 2u);
  lanes.release("pty:a");
  EXPECT_FALSE(lanes.has_ready());
  lanes.release("pty:a");
  lanes.release("pty:a");  // one release too many changes nothing
  EXPECT_EQ(lanes.take_batch(100), "[1,3]");
  lanes.hold("pty:a");
  lanes.push("pty:a", "5");
  lanes.release_all();  // a new page
  EXPECT_EQ(lanes.take_batch(100), "[5]");
}
