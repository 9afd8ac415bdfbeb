// The page's answer to a quit request: before the program ends (the Quit item, the
// window's close button, Close Window), the desktop asks the page to write what it
// still holds, and this says whether all of it is on disk.
#include "commands/quit.h"

namespace commands {

namespace {

base::Json answer_quit_request(ipc::Call& c) {
  std::uint16_t id = c.args.u16("requestId");
  bool ready = c.args.boolean("ready");
  c.app->answer_quit_request(id, ready);
  return nullptr;
}

}  // namespace

void register_quit_commands(ipc::CommandTable& table) {
  table.add("answer_quit_request", ipc::Mode::Sync, {.required = {"requestId", "ready"}}, answer_quit_request);
}

}  // namespace commands
