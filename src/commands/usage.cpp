#include "commands/usage.h"

#include "usage/usage.h"

namespace commands {
namespace {

// Never fails once its argument is decoded: every problem comes back inside the record.
base::Json fetch_agent_usage(ipc::Call& c) {
  std::string agent_type = c.args.text("agentType");
  return usage::fetch_agent_usage(agent_type, usage::Context::from_system()).to_json();
}

}  // namespace

void register_usage_commands(ipc::CommandTable& table) {
  table.add("fetch_agent_usage", ipc::Mode::Async, {.required = {"agentType"}}, fetch_agent_usage);
}

}  // namespace commands
