/*
 * Moves a quit through its phases, from Idle to Ended, skipping the steps that do not apply. The
 * methods that report news check the phase first, so a late or repeated report does not disturb a
 * later step. There is no timer here: the caller takes the due time from deadline() and calls
 * time_passed() when it comes. The way back to Idle is a cancelled question or a page that could
 * not write everything.
 */
#include "lib/quit_request.h"

#include <algorithm>

namespace lib {

std::string running_programs_text(const std::vector<std::string>& names) {
  std::string text;
  std::size_t shown = std::min(names.size(), NAMED_PROGRAMS);
  for (std::size_t i = 0; i < shown; ++i) {
    if (!text.empty()) text += '\n';
    text += names[i];
  }
  // Seven names give five lines and then "and 2 more".
  if (names.size() > shown) text += "\nand " + std::to_string(names.size() - shown) + " more";
  return text;
}

void QuitRequest::request(QuitCause cause, const std::vector<std::string>& running, std::int64_t now) {
  if (phase_ == Phase::Ended) return;
  // Other causes leave the count alone, since && skips the increment for them.
  if (cause == QuitCause::Signal && ++signals_ > 1) {
    end("a second signal came; quitting at once");
    return;
  }
  switch (phase_) {
    case Phase::Idle:
      cause_ = cause;
      if (cause == QuitCause::Anyway) {
        close_workbenches(now);
      } else if (cause == QuitCause::User && !running.empty()) {
        phase_ = Phase::Asking;
        steps_.ask_about_programs(running_programs_text(running));
      } else {
        start_saving(now);
      }
      return;
    case Phase::Asking:
      // A second quit, or the system, goes on without the answer.
      steps_.close_question();
      // A signal replaces the user's cause here, so page_answered() goes on even if the page then
      // reports a failure.
      cause_ = cause;
      start_saving(now);
      return;
    case Phase::Saving:
    case Phase::ClosingWorkbenches:
      // Under way already; only the system's wish makes a refusal no longer hold.
      if (cause == QuitCause::Signal) cause_ = cause;
      return;
    case Phase::Ended:
      return;
  }
}

void QuitRequest::question_answered(bool quit, std::int64_t now) {
  // Without this, a Cancel arriving after a second request had moved on would set Idle while the
  // page is saving.
  if (phase_ != Phase::Asking) return;
  if (quit) {
    start_saving(now);
  } else {
    phase_ = Phase::Idle;
  }
}

void QuitRequest::page_answered(std::uint16_t id, bool ready, std::int64_t now) {
  if (phase_ != Phase::Saving || id == 0 || id != page_request_) return;  // an answer to an earlier request
  if (ready || cause_ == QuitCause::Signal) {
    close_workbenches(now);
  } else {
    phase_ = Phase::Idle;  // the page shows why, and how to go on
  }
}

void QuitRequest::page_progress(std::uint16_t id, std::int64_t now) {
  if (phase_ != Phase::Saving || id == 0 || id != page_request_) return;
  page_heard_ = true;
  last_heard_ = now;
}

void QuitRequest::workbenches_closed(std::int64_t now) {
  if (phase_ == Phase::ClosingWorkbenches) end("");
}

void QuitRequest::time_passed(std::int64_t now) {
  if (phase_ == Phase::Saving) {
    // Silence is tested before the total, so its note is the one given when both limits have
    // passed.
    if (now >= last_heard_ + silence_limit()) {
      end(page_heard_ ? "the page's saves stopped moving; quitting"
                      : "the page did not answer the quit request in time; quitting");
    } else if (now >= phase_started_ + SAVE_LIMIT_MS) {
      end("the page's saves took too long; quitting");
    }
  } else if (phase_ == Phase::ClosingWorkbenches && now >= phase_started_ + WORKBENCH_LIMIT_MS) {
    end("the VS Code Web views did not close in time; quitting");
  }
}

std::optional<std::int64_t> QuitRequest::deadline() const {
  // Whichever limit comes first: a page last heard 590000 ms into saving has until 600000, not
  // 620000.
  if (phase_ == Phase::Saving) return std::min(last_heard_ + silence_limit(), phase_started_ + SAVE_LIMIT_MS);
  if (phase_ == Phase::ClosingWorkbenches) return phase_started_ + WORKBENCH_LIMIT_MS;
  return std::nullopt;
}

void QuitRequest::start_saving(std::int64_t now) {
  // Ids go round within 1 to 65535; 0 means that none is asked.
  page_request_ = static_cast<std::uint16_t>(requests_made_ % 65535 + 1);
  ++requests_made_;
  page_heard_ = false;
  phase_ = Phase::Saving;
  phase_started_ = now;
  last_heard_ = now;
  // Phase, id and times are set before this call, so an answer given during it is already
  // accepted.
  if (!steps_.ask_page(page_request_)) close_workbenches(now);
}

void QuitRequest::close_workbenches(std::int64_t now) {
  phase_ = Phase::ClosingWorkbenches;
  // The clock starts anew, so the workbenches get their full limit however long saving took.
  phase_started_ = now;
  if (!steps_.close_workbenches()) end("");
}

void QuitRequest::end(const std::string& note) {
  // Set before the call, so a request or report arriving during it finds Ended and does nothing.
  phase_ = Phase::Ended;
  steps_.end(note);
}

}  // namespace lib
