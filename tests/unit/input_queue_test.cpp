// Keys, clicks and keyboard moves across views: what waits, for how long, and in
// which order it goes on.
#include <gtest/gtest.h>

#include "base/input_queue.h"

using base::InputQueue;
using Kind = InputQueue::Kind;

namespace {

constexpr InputQueue::View PAGE = 1;
constexpr InputQueue::View LEFT = 2;  // the workbench the user leaves
constexpr InputQueue::View NEXT = 3;  // the workbench the user switches to
constexpr std::int64_t MS = 1000;

// Events handed on at once when they need not wait; tickets of what waits.
struct Driver {
  InputQueue q;
  std::int64_t now = 0;
  InputQueue::Ticket next_ticket = 1;
  std::vector<InputQueue::Ticket> went;  // tickets of waiting events, in the order they went on

  // Returns the ticket when the event waits, 0 when it went at once.
  InputQueue::Ticket arrive(Kind kind, InputQueue::View view) {
    InputQueue::Ticket t = next_ticket++;
    if (q.arrive(kind, view, t, now)) return t;
    q.handed(kind, view);
    return 0;
  }
  // Hands on whatever may go now; a key goes to the focused view.
  void drain(InputQueue::View key_target) {
    while (auto item = q.take_ready(now)) {
      went.push_back(item->ticket);
      q.handed(item->kind, item->kind == Kind::Key ? key_target : item->view);
    }
  }
  void seen(InputQueue::View view, std::int64_t keys, std::int64_t buttons, bool framed = false, bool focused = true) {
    q.answered(view, InputQueue::Seen{keys, buttons, framed, focused}, now);
  }
  // The keyboard is in `view`, and its page knows it.
  void focus(InputQueue::View view) {
    q.focused(view);
    seen(view, 0, 0);
  }
};

}  // namespace

TEST(InputQueue, AClickWaitsWhileKeysHandedToAnyViewAreNotTakenInYet) {
  for (InputQueue::View typed_into : {PAGE, LEFT}) {
    Driver d;
    d.arrive(Kind::Key, typed_into);
    d.arrive(Kind::Key, typed_into);
    InputQueue::Ticket click = d.arrive(Kind::Button, PAGE);
    ASSERT_NE(click, 0u) << typed_into;
    EXPECT_EQ(d.q.unconfirmed(), std::vector<InputQueue::View>{typed_into});
    d.seen(typed_into, 1, 0);
    d.drain(typed_into);
    EXPECT_TRUE(d.went.empty()) << "one key still on its way";
    d.seen(typed_into, 2, 0);
    d.drain(typed_into);
    EXPECT_EQ(d.went, std::vector<InputQueue::Ticket>{click});
  }
}

TEST(InputQueue, KeysTypedRightAfterAClickThatHadToWaitLandAfterIt) {
  Driver d;
  d.arrive(Kind::Key, LEFT);
  InputQueue::Ticket press = d.arrive(Kind::Button, PAGE);
  InputQueue::Ticket release = d.arrive(Kind::Button, PAGE);
  // Nothing holds a key by itself now, but it comes after the waiting click.
  InputQueue::Ticket key = d.arrive(Kind::Key, LEFT);
  ASSERT_NE(key, 0u);
  d.seen(LEFT, 1, 0);
  d.drain(PAGE);
  // The click went; the key waits until the page has taken the click in.
  EXPECT_EQ(d.went, (std::vector<InputQueue::Ticket>{press, release}));
  d.seen(PAGE, 0, 1);
  d.drain(PAGE);
  EXPECT_EQ(d.went.size(), 2u);
  d.seen(PAGE, 0, 2);
  d.drain(PAGE);
  EXPECT_EQ(d.went, (std::vector<InputQueue::Ticket>{press, release, key}));
}

TEST(InputQueue, PointerEventsKeepTheirPlaceBehindWhatWaits) {
  Driver d;
  d.arrive(Kind::Key, PAGE);
  InputQueue::Ticket press = d.arrive(Kind::Button, PAGE);
  InputQueue::Ticket motion = d.arrive(Kind::Pointer, PAGE);
  ASSERT_NE(motion, 0u);
  EXPECT_NE(d.arrive(Kind::Pointer, PAGE), 0u);
  d.seen(PAGE, 1, 0);
  d.drain(PAGE);
  EXPECT_EQ(d.went.size(), 3u);
  EXPECT_EQ(d.went[0], press);
  EXPECT_EQ(d.went[1], motion);
  // With nothing waiting, pointer events go at once.
  EXPECT_EQ(d.arrive(Kind::Pointer, PAGE), 0u);
}

TEST(InputQueue, KeysAfterAClickOnAnotherProjectWaitForItsViewAndGoNowhereElse) {
  Driver d;
  d.focus(LEFT);
  d.arrive(Kind::Key, LEFT);
  InputQueue::Ticket click = d.arrive(Kind::Button, PAGE);
  d.seen(LEFT, 1, 0);
  d.drain(LEFT);
  ASSERT_EQ(d.went, std::vector<InputQueue::Ticket>{click});
  d.focus(PAGE);  // the click took the keyboard to the page
  // Typed while the page switches: the page promised the keyboard to the next view.
  InputQueue::Ticket k1 = d.arrive(Kind::Key, PAGE);
  d.seen(PAGE, 0, 1);
  d.q.promise_keyboard(NEXT, d.now);
  InputQueue::Ticket k2 = d.arrive(Kind::Key, PAGE);
  d.now += 500 * MS;  // longer than any page takes to answer: still held
  d.drain(PAGE);
  EXPECT_EQ(d.went.size(), 1u) << "keys went on before the next view had the keyboard";
  // Hiding the left view and focusing the next one are moves of the keyboard: they go at once.
  EXPECT_FALSE(d.q.arrive(Kind::Keyboard, LEFT, 100, d.now));
  EXPECT_FALSE(d.q.arrive(Kind::Keyboard, NEXT, 101, d.now));
  d.q.focused(NEXT);
  // Its page learns of the keyboard a little later: a key before that is dropped.
  d.drain(NEXT);
  EXPECT_EQ(d.went.size(), 1u) << "keys went on before the next view's page had the keyboard";
  EXPECT_EQ(d.q.unconfirmed(), std::vector<InputQueue::View>{NEXT});
  d.seen(NEXT, 0, 0, false, false);
  d.drain(NEXT);
  EXPECT_EQ(d.went.size(), 1u);
  d.seen(NEXT, 0, 0);
  d.drain(NEXT);
  EXPECT_EQ(d.went, (std::vector<InputQueue::Ticket>{click, k1, k2}));
  // Once it has the keyboard, keys go at once.
  d.seen(NEXT, 2, 0);
  EXPECT_EQ(d.arrive(Kind::Key, NEXT), 0u);
}

TEST(InputQueue, KeysPromisedToAViewThatNeverTakesTheKeyboardGoOnAfterTheHandoverLimit) {
  Driver d;
  d.q.promise_keyboard(NEXT, d.now);
  InputQueue::Ticket key = d.arrive(Kind::Key, PAGE);
  ASSERT_NE(key, 0u);
  d.now += InputQueue::HANDOVER_LIMIT_US - MS;
  d.drain(PAGE);
  EXPECT_TRUE(d.went.empty());
  d.now += 2 * MS;
  d.drain(PAGE);
  EXPECT_EQ(d.went, std::vector<InputQueue::Ticket>{key});
  // A promise withdrawn lets keys go at once.
  d.q.promise_keyboard(LEFT, d.now);
  d.q.promise_keyboard(0, d.now);
  EXPECT_EQ(d.arrive(Kind::Key, PAGE), 0u);
}

TEST(InputQueue, AMoveOfTheKeyboardWaitsForKeysStillOnTheirWayAndKeysAfterItWaitBehindIt) {
  Driver d;
  d.focus(LEFT);
  d.arrive(Kind::Key, LEFT);
  ASSERT_TRUE(d.q.arrive(Kind::Keyboard, LEFT, 50, d.now));  // hide the left view
  InputQueue::Ticket key = d.arrive(Kind::Key, LEFT);
  ASSERT_NE(key, 0u);
  d.drain(LEFT);
  EXPECT_TRUE(d.went.empty());
  d.seen(LEFT, 1, 0);
  d.drain(PAGE);
  EXPECT_EQ(d.went, (std::vector<InputQueue::Ticket>{50, key}));
}

TEST(InputQueue, AMoveOfTheKeyboardWaitsWhileAButtonIsHeldAndGoesOnAtItsRelease) {
  // A divider dragged on the page: the page places the workbench beside it at every
  // step and gives it the keyboard, which would end the drag.
  Driver d;
  d.focus(PAGE);
  EXPECT_EQ(d.arrive(Kind::Button, PAGE), 0u);
  d.q.button_held(true);
  ASSERT_TRUE(d.q.arrive(Kind::Keyboard, LEFT, 50, d.now));
  EXPECT_EQ(d.arrive(Kind::Pointer, PAGE), 0u) << "the drag's moves go on";
  d.seen(PAGE, 0, 1);
  d.now += InputQueue::HANDOVER_LIMIT_US;
  d.drain(PAGE);
  EXPECT_TRUE(d.went.empty());
  EXPECT_EQ(d.arrive(Kind::Button, PAGE), 0u);
  d.q.button_held(false);
  d.drain(PAGE);
  EXPECT_EQ(d.went, std::vector<InputQueue::Ticket>{50});
}

TEST(InputQueue, KeysForAViewThatJustGotTheKeyboardWaitUntilItsPageHasItToo) {
  struct Case {
    const char* what;
    std::optional<InputQueue::Seen> seen;
    std::int64_t after_us;
  };
  const std::vector<Case> cases = {
      {"the page says it has the keyboard", InputQueue::Seen{0, 0, false, true}, 0},
      {"the page has no count", std::nullopt, 0},
      {"the page never says so", InputQueue::Seen{0, 0, false, false}, InputQueue::WAIT_LIMIT_US + MS},
  };
  for (const Case& c : cases) {
    Driver d;
    d.focus(PAGE);
    d.q.focused(LEFT);
    InputQueue::Ticket key = d.arrive(Kind::Key, LEFT);
    ASSERT_NE(key, 0u) << c.what;
    d.seen(LEFT, 0, 0, false, false);
    d.now += InputQueue::WAIT_LIMIT_US / 2;
    d.drain(LEFT);
    EXPECT_TRUE(d.went.empty()) << c.what;
    d.now += c.after_us;
    d.q.answered(LEFT, c.seen, d.now);
    d.drain(LEFT);
    EXPECT_EQ(d.went, std::vector<InputQueue::Ticket>{key}) << c.what;
    // From then on its keys go at once.
    EXPECT_EQ(d.arrive(Kind::Key, LEFT), 0u) << c.what;
  }
}

TEST(InputQueue, APageStillTakingInIsWaitedForAndOneThatStoppedIsGivenUpOn) {
  Driver d;
  for (int i = 0; i < 10; ++i) d.arrive(Kind::Key, LEFT);
  InputQueue::Ticket click = d.arrive(Kind::Button, PAGE);
  // A loaded page: one key taken in every second, far past the limit in all.
  for (int seen = 1; seen < 10; ++seen) {
    d.now += InputQueue::WAIT_LIMIT_US / 2;
    d.seen(LEFT, seen, 0);
    d.drain(LEFT);
    ASSERT_TRUE(d.went.empty()) << "given up while the page still took keys in, at " << seen;
  }
  // Then it takes in nothing more (one key never reached it): given up after the limit.
  d.now += InputQueue::WAIT_LIMIT_US - MS;
  d.seen(LEFT, 9, 0);
  d.drain(LEFT);
  EXPECT_TRUE(d.went.empty());
  d.now += 2 * MS;
  d.seen(LEFT, 9, 0);
  d.drain(LEFT);
  EXPECT_EQ(d.went, std::vector<InputQueue::Ticket>{click});
  d.seen(PAGE, 0, 1);
  // Counting starts afresh from what the page has seen: its next key is awaited as usual.
  EXPECT_EQ(d.arrive(Kind::Key, LEFT), 0u);
  EXPECT_NE(d.arrive(Kind::Button, PAGE), 0u);
  d.seen(LEFT, 10, 0);
  d.drain(LEFT);
  EXPECT_EQ(d.went.size(), 2u);
}

TEST(InputQueue, APageBusyWithOneLongTaskIsWaitedForAndOneWhoseProcessStoppedRespondingIsNot) {
  for (bool responding : {true, false}) {
    Driver d;
    d.arrive(Kind::Key, LEFT);
    d.arrive(Kind::Key, LEFT);
    InputQueue::Ticket click = d.arrive(Kind::Button, PAGE);
    // No answer while the page runs a task of three times the limit.
    d.now += 3 * InputQueue::WAIT_LIMIT_US;
    d.drain(PAGE);
    EXPECT_TRUE(d.went.empty()) << "given up on a busy page, responding " << responding;
    if (responding)
      d.seen(LEFT, 2, 0);  // done: it took in both keys
    else
      d.q.answered(LEFT, std::nullopt, d.now);
    d.drain(PAGE);
    EXPECT_EQ(d.went, std::vector<InputQueue::Ticket>{click}) << responding;
  }
}

TEST(InputQueue, NothingIsWaitedForOfAPageWithoutACountOrWithTheKeyboardInAFrame) {
  struct Case {
    const char* what;
    std::optional<InputQueue::Seen> seen;
  };
  for (const Case& c : std::vector<Case>{{"no count", std::nullopt}, {"in a frame", InputQueue::Seen{0, 0, true}}}) {
    Driver d;
    d.q.handed(Kind::Key, LEFT);
    d.q.handed(Kind::Button, LEFT);
    InputQueue::Ticket click = d.arrive(Kind::Button, PAGE);
    d.q.answered(LEFT, c.seen, d.now);
    d.drain(PAGE);
    EXPECT_EQ(d.went, std::vector<InputQueue::Ticket>{click}) << c.what;
    EXPECT_TRUE(d.q.unconfirmed() == std::vector<InputQueue::View>{PAGE}) << c.what;
    // What went into the frame is not awaited later either.
    d.q.handed(Kind::Key, LEFT);
    d.seen(LEFT, 1, 0);
    EXPECT_TRUE(d.q.unconfirmed() == std::vector<InputQueue::View>{PAGE}) << c.what;
  }
}

TEST(InputQueue, APageThatCountsEventsOfItsOwnIsCaughtUpFromItsOffset) {
  Driver d;
  // The page had counted 5 events before this queue handed it any (an earlier load of its script).
  d.arrive(Kind::Key, PAGE);
  d.seen(PAGE, 6, 0);
  d.arrive(Kind::Key, PAGE);
  EXPECT_NE(d.arrive(Kind::Button, PAGE), 0u);
  d.seen(PAGE, 6, 0);
  d.drain(PAGE);
  EXPECT_TRUE(d.went.empty());
  d.seen(PAGE, 7, 0);
  d.drain(PAGE);
  EXPECT_EQ(d.went.size(), 1u);
}

TEST(InputQueue, ANewPageCountsFromNothing) {
  Driver d;
  d.arrive(Kind::Key, LEFT);
  InputQueue::Ticket click = d.arrive(Kind::Button, PAGE);
  d.q.page_loading(LEFT);
  d.drain(PAGE);
  EXPECT_EQ(d.went, std::vector<InputQueue::Ticket>{click});
}

TEST(InputQueue, AViewThatGoesTakesWhatWasAimedAtItAndLeavesTheKeys) {
  Driver d;
  d.arrive(Kind::Key, PAGE);
  InputQueue::Ticket click = d.arrive(Kind::Button, LEFT);
  InputQueue::Ticket key = d.arrive(Kind::Key, LEFT);
  ASSERT_TRUE(d.q.arrive(Kind::Keyboard, LEFT, 70, d.now));
  d.q.promise_keyboard(LEFT, d.now);
  std::vector<InputQueue::Ticket> dropped = d.q.forget(LEFT);
  std::sort(dropped.begin(), dropped.end());
  EXPECT_EQ(dropped, (std::vector<InputQueue::Ticket>{click, 70}));
  EXPECT_EQ(d.q.promised(), 0u);
  d.seen(PAGE, 1, 0);
  d.drain(PAGE);
  EXPECT_EQ(d.went, std::vector<InputQueue::Ticket>{key});
}
