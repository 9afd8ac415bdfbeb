// The web UI's command client and the core's command table name the same commands:
// a client function for a command the core lacks, or a core command no client
// function calls, fails here. The two lists hold the commands whose other side is
// still being built; each entry must still be missing, so a list shrinks as the
// other side lands.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "commands/registry.h"

namespace {

const std::set<std::string> CLIENT_COMMANDS_AWAITING_THE_CORE = {};

const std::set<std::string> CORE_COMMANDS_AWAITING_THE_CLIENT = {
    "stop_vscode_web_editor",
};

std::set<std::string> client_commands() {
  std::ifstream in(std::string(VANTOREL_SOURCE_DIR) + "/web/src/api/commands.ts");
  std::stringstream text;
  text << in.rdbuf();
  std::string source = text.str();
  std::set<std::string> names;
  std::regex call(R"(invoke(?:<[^(]*>)?\(\s*"([a-z0-9_]+)\")");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1].str());
  return names;
}

std::set<std::string> core_commands() {
  auto names = commands::command_table().names();
  return {names.begin(), names.end()};
}

std::set<std::string> minus(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> out;
  for (const auto& n : a)
    if (!b.count(n)) out.insert(n);
  return out;
}

std::string listed(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "(none)" : out;
}

TEST(CommandContract, TheClientCallsExactlyTheCommandsTheCoreRegisters) {
  auto client = client_commands();
  auto core = core_commands();
  ASSERT_GT(client.size(), 40u) << "the client's command functions were not found in web/src/api/commands.ts";

  EXPECT_EQ(listed(minus(minus(client, core), CLIENT_COMMANDS_AWAITING_THE_CORE)), "(none)")
      << "client functions for commands the core does not register";
  EXPECT_EQ(listed(minus(minus(core, client), CORE_COMMANDS_AWAITING_THE_CLIENT)), "(none)")
      << "core commands no client function calls";

  std::set<std::string> core_landed, client_landed;
  for (const auto& n : CLIENT_COMMANDS_AWAITING_THE_CORE)
    if (core.count(n) || !client.count(n)) core_landed.insert(n);
  for (const auto& n : CORE_COMMANDS_AWAITING_THE_CLIENT)
    if (client.count(n) || !core.count(n)) client_landed.insert(n);
  EXPECT_EQ(listed(core_landed), "(none)") << "no longer awaiting the core: take them off CLIENT_COMMANDS_AWAITING_THE_CORE";
  EXPECT_EQ(listed(client_landed), "(none)")
      << "no longer awaiting the client: take them off CORE_COMMANDS_AWAITING_THE_CLIENT";
}

}  // namespace
