/*
 * Hands the page's side of a quit to the app object: its answer, a sign of progress, or the
 * decision to quit regardless. Answers and progress notes carry the id of the request they belong
 * to; quit_anyway carries none.
 */
#include "commands/quit.h"

namespace commands {

namespace {

base::Json answer_quit_request(ipc::Call& c) {
  std::uint16_t id = c.args.u16("requestId");
  bool ready = c.args.boolean("ready");
  c.app->answer_quit_request(id, ready);
  return nullptr;
}

base::Json note_quit_progress(ipc::Call& c) {
  c.app->note_quit_progress(c.args.u16("requestId"));
  return nullptr;
}

base::Json quit_anyway(ipc::Call& c) {
  c.app->quit_anyway();
  return nullptr;
}

}  // namespace

void register_quit_commands(ipc::CommandTable& table) {
  table.add("answer_quit_request", ipc::Mode::Sync, {.required = {"requestId", "ready"}}, answer_quit_request);
  table.add("note_quit_progress", ipc::Mode::Sync, {.required = {"requestId"}}, note_quit_progress);
  table.add("quit_anyway", ipc::Mode::Sync, {}, quit_anyway);
}

}  // namespace commands
