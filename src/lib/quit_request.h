// The way from a wish to end the program to its end. The user quits (the Quit
// item, Ctrl+Q, the window's close button, Close Window) or the system asks
// (SIGTERM, SIGHUP, SIGINT: a logout, a closed terminal, Ctrl+C); then, in order:
//   1. when the user asked and sessions still run programs of their own, the
//      question naming them (Cancel keeps everything); a second quit while it is
//      open, or a signal, goes on without an answer;
//   2. the page writes what it holds: it answers the request with an id it was
//      sent, and says meanwhile that its saves are still under way. A page that
//      says nothing for PAGE_SILENCE_MS is not waited for; one that has said its
//      saves move is waited for while it says so at least every SAVING_SILENCE_MS
//      (a large save holds the page's thread for seconds on a loaded machine), up
//      to SAVE_LIMIT_MS. An answer that something
//      could not be written keeps the program open (the page shows why and offers
//      to quit anyway), unless a signal asked;
//   3. the kept VS Code Web views run their pages' unload (their workbenches write
//      what they hold), within WORKBENCH_LIMIT_MS;
//   4. the end.
// A second signal ends the program at once. The desktop carries out the steps
// through QuitSteps and tells this object what happened; times are milliseconds
// of a monotonic clock, handed in by the caller, so no toolkit is needed here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lib {

enum class QuitCause : std::uint8_t {
  User,    // a menu item, a key, the window's close button
  Signal,  // the system: it ends the program whatever the page answers
  Anyway,  // the user, after being told what would be lost: no question, no page
};

// What the desktop does on the request's behalf.
class QuitSteps {
 public:
  virtual ~QuitSteps() = default;
  // Shows the question about the programs still running, with `detail` naming them.
  virtual void ask_about_programs(const std::string& detail) = 0;
  virtual void close_question() = 0;
  // Sends the page the request `id`; false when there is no page to ask.
  virtual bool ask_page(std::uint16_t id) = 0;
  // Starts the unload of every kept workbench; false when there is none.
  virtual bool close_workbenches() = 0;
  // Ends the program; `note` (may be empty) says why it did not wait longer.
  virtual void end(const std::string& note) = 0;
};

// The question's text about what still runs: one line per program, at most
// NAMED_PROGRAMS of them, then "and N more".
inline constexpr std::size_t NAMED_PROGRAMS = 5;
std::string running_programs_text(const std::vector<std::string>& names);

class QuitRequest {
 public:
  static constexpr std::int64_t PAGE_SILENCE_MS = 5000;
  static constexpr std::int64_t SAVING_SILENCE_MS = 30000;
  static constexpr std::int64_t SAVE_LIMIT_MS = 10 * 60 * 1000;
  static constexpr std::int64_t WORKBENCH_LIMIT_MS = 25000;

  enum class Phase : std::uint8_t { Idle, Asking, Saving, ClosingWorkbenches, Ended };

  explicit QuitRequest(QuitSteps& steps) : steps_(steps) {}

  // A wish to quit. `running` names the programs that still run (asked only for a
  // request of the user's while nothing is under way).
  void request(QuitCause cause, const std::vector<std::string>& running, std::int64_t now);
  // The user's answer to the question: quit, or keep everything.
  void question_answered(bool quit, std::int64_t now);
  // The page's answer to request `id`: all it held is written, or not.
  void page_answered(std::uint16_t id, bool ready, std::int64_t now);
  // The page has request `id` and its saves are still under way.
  void page_progress(std::uint16_t id, std::int64_t now);
  // Every workbench's unload has ended.
  void workbenches_closed(std::int64_t now);
  // The desktop's timer reached deadline().
  void time_passed(std::int64_t now);

  Phase phase() const { return phase_; }
  // When time_passed() is due next; nothing while no step waits on time.
  std::optional<std::int64_t> deadline() const;
  // The request the page is to answer (0: none).
  std::uint16_t page_request() const { return phase_ == Phase::Saving ? page_request_ : 0; }

 private:
  void start_saving(std::int64_t now);
  void close_workbenches(std::int64_t now);
  void end(const std::string& note);
  // How long the page may say nothing while it saves.
  std::int64_t silence_limit() const { return page_heard_ ? SAVING_SILENCE_MS : PAGE_SILENCE_MS; }

  QuitSteps& steps_;
  Phase phase_ = Phase::Idle;
  QuitCause cause_ = QuitCause::User;
  int signals_ = 0;
  std::uint16_t page_request_ = 0;
  std::uint64_t requests_made_ = 0;
  bool page_heard_ = false;          // the page has said it has the request
  std::int64_t phase_started_ = 0;
  std::int64_t last_heard_ = 0;      // the request's start, or the page's last word about it
};

}  // namespace lib
