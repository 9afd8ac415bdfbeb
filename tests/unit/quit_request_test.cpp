// The way to the program's end: the question about programs still running, the
// page's saves and their time limits, the workbenches' unload, refusals and what
// comes after them, and the signals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/quit_request.h"

using lib::QuitCause;
using lib::QuitRequest;
using Phase = lib::QuitRequest::Phase;

namespace {

// Records every step asked of the desktop, as one line each.
class RecordingSteps : public lib::QuitSteps {
 public:
  std::vector<std::string> log;
  bool has_page = true;
  bool has_workbenches = false;
  void ask_about_programs(const std::string& detail) override { log.push_back("ask: " + detail); }
  void close_question() override { log.push_back("close question"); }
  bool ask_page(std::uint16_t id) override {
    log.push_back("page " + std::to_string(id));
    return has_page;
  }
  bool close_workbenches() override {
    log.push_back("workbenches");
    return has_workbenches;
  }
  void end(const std::string& note) override { log.push_back(note.empty() ? "end" : "end: " + note); }
  bool ended() const { return !log.empty() && log.back().rfind("end", 0) == 0; }
};

using Log = std::vector<std::string>;
const std::vector<std::string> NOTHING_RUNS;

}  // namespace

TEST(QuitQuestion, NamesUpToFiveProgramsThenHowManyMore) {
  EXPECT_EQ(lib::running_programs_text({"sleep 100"}), "sleep 100");
  EXPECT_EQ(lib::running_programs_text({"a", "b", "c", "d", "e"}), "a\nb\nc\nd\ne");
  EXPECT_EQ(lib::running_programs_text({"a", "b", "c", "d", "e", "f", "g"}), "a\nb\nc\nd\ne\nand 2 more");
}

TEST(QuitRequest, AsksAboutRunningProgramsOnlyWhenTheUserQuits) {
  struct Case {
    const char* name;
    QuitCause cause;
    std::vector<std::string> running;
    Log expected;
  } cases[] = {
      {"idle shells only", QuitCause::User, {}, {"page 1"}},
      {"a program runs", QuitCause::User, {"Agent “Claude”", "sleep 100"}, {"ask: Agent “Claude”\nsleep 100"}},
      {"a logout", QuitCause::Signal, {"sleep 100"}, {"page 1"}},
      {"quit anyway", QuitCause::Anyway, {"sleep 100"}, {"workbenches", "end"}},
  };
  for (const auto& c : cases) {
    RecordingSteps steps;
    QuitRequest quit(steps);
    quit.request(c.cause, c.running, 0);
    EXPECT_EQ(steps.log, c.expected) << c.name;
  }
}

TEST(QuitRequest, CancelKeepsEverythingAndQuitGoesOnToThePage) {
  RecordingSteps steps;
  QuitRequest quit(steps);
  quit.request(QuitCause::User, {"sleep 100"}, 0);
  quit.question_answered(false, 10);
  EXPECT_EQ(quit.phase(), Phase::Idle);
  EXPECT_FALSE(quit.deadline());
  quit.time_passed(1'000'000);
  EXPECT_FALSE(steps.ended());

  quit.request(QuitCause::User, {"sleep 100"}, 20);
  quit.question_answered(true, 30);
  EXPECT_EQ(steps.log, (Log{"ask: sleep 100", "ask: sleep 100", "page 1"}));
  quit.page_answered(1, true, 40);
  EXPECT_TRUE(steps.ended());
}

TEST(QuitRequest, ASecondQuitOrASignalWhileTheQuestionIsOpenGoesOnWithoutTheAnswer) {
  for (QuitCause second : {QuitCause::User, QuitCause::Signal}) {
    RecordingSteps steps;
    QuitRequest quit(steps);
    quit.request(QuitCause::User, {"sleep 100"}, 0);
    quit.request(second, {"sleep 100"}, 5);
    EXPECT_EQ(steps.log, (Log{"ask: sleep 100", "close question", "page 1"}));
    quit.question_answered(false, 6);  // the answer of a question already closed
    EXPECT_EQ(quit.phase(), Phase::Saving);
    quit.page_answered(1, true, 7);
    EXPECT_TRUE(steps.ended());
  }
}

TEST(QuitRequest, ASaveThatFailedAndThenSucceededLetsTheProgramQuit) {
  RecordingSteps steps;
  QuitRequest quit(steps);
  quit.request(QuitCause::User, NOTHING_RUNS, 0);
  quit.page_progress(1, 100);
  quit.page_answered(1, false, 200);
  EXPECT_EQ(quit.phase(), Phase::Idle);
  EXPECT_FALSE(quit.deadline());  // a refusal leaves no timer that would end the program later
  quit.time_passed(100'000);
  EXPECT_FALSE(steps.ended());

  // The cause is gone (space freed, the file written): the next quit ends the program.
  quit.request(QuitCause::User, NOTHING_RUNS, 300'000);
  quit.page_answered(1, true, 300'001);  // a late answer to the refused request counts for nothing
  EXPECT_FALSE(steps.ended());
  // The new request is timed afresh: the first one's word from the page does not carry over.
  EXPECT_EQ(quit.deadline(), 300'000 + QuitRequest::PAGE_SILENCE_MS);
  quit.page_answered(2, true, 300'100);
  EXPECT_EQ(steps.log, (Log{"page 1", "page 2", "workbenches", "end"}));
}

TEST(QuitRequest, WaitsForSavesThatKeepMovingAndNotForAPageThatIsSilent) {
  constexpr std::int64_t silence = QuitRequest::PAGE_SILENCE_MS;
  {
    // A page that never answers.
    RecordingSteps steps;
    QuitRequest quit(steps);
    quit.request(QuitCause::User, NOTHING_RUNS, 0);
    quit.time_passed(silence - 1);
    EXPECT_FALSE(steps.ended());
    quit.time_passed(silence);
    EXPECT_EQ(steps.log.back(), "end: the page did not answer the quit request in time; quitting");
  }
  {
    // A large save: the page says it is still saving, again and again, for far longer than the silence.
    RecordingSteps steps;
    QuitRequest quit(steps);
    quit.request(QuitCause::User, NOTHING_RUNS, 0);
    std::int64_t now = 0;
    for (int i = 0; i < 30; ++i) {
      now += silence / 2;
      quit.page_progress(1, now);
      quit.time_passed(now);
      quit.page_progress(7, now);  // another request's word does not count
    }
    EXPECT_FALSE(steps.ended());
    EXPECT_EQ(quit.deadline(), now + QuitRequest::SAVING_SILENCE_MS);
    quit.page_answered(1, true, now + 1);
    EXPECT_EQ(steps.log.back(), "end");
  }
  {
    // Saves that stop moving are given up on: silence after the last word, longer than
    // the silence of a page that never spoke, as a large save holds the page's thread.
    RecordingSteps steps;
    QuitRequest quit(steps);
    quit.request(QuitCause::User, NOTHING_RUNS, 0);
    quit.page_progress(1, 1000);
    quit.time_passed(1000 + silence);
    EXPECT_FALSE(steps.ended());
    EXPECT_EQ(quit.deadline(), 1000 + QuitRequest::SAVING_SILENCE_MS);
    quit.time_passed(1000 + QuitRequest::SAVING_SILENCE_MS);
    EXPECT_EQ(steps.log.back(), "end: the page's saves stopped moving; quitting");
  }
  {
    // Saves that move for good are bounded all the same.
    RecordingSteps steps;
    QuitRequest quit(steps);
    quit.request(QuitCause::User, NOTHING_RUNS, 0);
    std::int64_t now = 0;
    while (!steps.ended() && now < 2 * QuitRequest::SAVE_LIMIT_MS) {
      now += 1000;
      quit.page_progress(1, now);
      if (quit.deadline() && *quit.deadline() <= now) quit.time_passed(now);
    }
    EXPECT_EQ(now, QuitRequest::SAVE_LIMIT_MS);
    EXPECT_EQ(steps.log.back(), "end: the page's saves took too long; quitting");
  }
}

TEST(QuitRequest, ARefusalHoldsForTheUserButNotForASignal) {
  for (QuitCause cause : {QuitCause::User, QuitCause::Signal}) {
    RecordingSteps steps;
    QuitRequest quit(steps);
    quit.request(cause, NOTHING_RUNS, 0);
    quit.page_answered(1, false, 10);
    EXPECT_EQ(steps.ended(), cause == QuitCause::Signal);
  }
  // A signal that comes while the user's quit waits for the page makes the refusal not hold either.
  RecordingSteps steps;
  QuitRequest quit(steps);
  quit.request(QuitCause::User, NOTHING_RUNS, 0);
  quit.request(QuitCause::Signal, NOTHING_RUNS, 5);
  quit.page_answered(1, false, 10);
  EXPECT_TRUE(steps.ended());
}

TEST(QuitRequest, ASecondSignalEndsTheProgramAtOnce) {
  RecordingSteps steps;
  QuitRequest quit(steps);
  quit.request(QuitCause::Signal, NOTHING_RUNS, 0);
  EXPECT_FALSE(steps.ended());
  quit.request(QuitCause::Signal, NOTHING_RUNS, 1);
  EXPECT_EQ(steps.log, (Log{"page 1", "end: a second signal came; quitting at once"}));
  // Nothing after the end asks anything again.
  quit.request(QuitCause::User, {"sleep 100"}, 2);
  quit.page_answered(1, true, 3);
  EXPECT_EQ(steps.log.size(), 2u);
}

TEST(QuitRequest, WaitsForTheWorkbenchesAfterThePageWithinTheirLimit) {
  for (bool close_in_time : {true, false}) {
    RecordingSteps steps;
    steps.has_workbenches = true;
    QuitRequest quit(steps);
    quit.request(QuitCause::User, NOTHING_RUNS, 0);
    EXPECT_EQ(steps.log, (Log{"page 1"}));  // the workbenches are left alone until the page is done
    quit.page_answered(1, true, 100);
    EXPECT_EQ(quit.phase(), Phase::ClosingWorkbenches);
    EXPECT_EQ(quit.deadline(), 100 + QuitRequest::WORKBENCH_LIMIT_MS);
    quit.request(QuitCause::User, NOTHING_RUNS, 200);  // another Ctrl+Q meanwhile changes nothing
    EXPECT_FALSE(steps.ended());
    if (close_in_time) {
      quit.workbenches_closed(5000);
      EXPECT_EQ(steps.log.back(), "end");
    } else {
      quit.time_passed(100 + QuitRequest::WORKBENCH_LIMIT_MS);
      EXPECT_EQ(steps.log.back(), "end: the VS Code Web views did not close in time; quitting");
    }
  }
}

TEST(QuitRequest, WithoutAPageGoesStraightOn) {
  RecordingSteps steps;
  steps.has_page = false;
  QuitRequest quit(steps);
  quit.request(QuitCause::User, NOTHING_RUNS, 0);
  EXPECT_EQ(steps.log, (Log{"page 1", "workbenches", "end"}));
}
