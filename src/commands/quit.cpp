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
