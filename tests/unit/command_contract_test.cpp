// The web UI's command client and the core's command table agree on every command
// and on every argument key: a client function for a command the core lacks, a
// core command no client function calls, a key one side has and the other does
// not, or a key the client may leave out that the core requires, fails here.
// The client's side is read from web/src/api/commands.ts by the TypeScript
// compiler at build time (tests/support/client_command_keys.mjs); the core's side
// is the keys each registration declares. The lists below hold what one side
// still lacks on purpose; each entry must still be missing, so a list shrinks as
// the other side lands.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>

#include "base/json.h"
#include "commands/registry.h"

namespace {

const std::set<std::string> CLIENT_COMMANDS_AWAITING_THE_CORE = {};

const std::set<std::string> CORE_COMMANDS_AWAITING_THE_CLIENT = {
    "stop_vscode_web_editor",
};

// Core commands the page has no use for: it reads and writes files through
// read_file_meta and write_file_checked, which carry the file's facts and its time.
const std::set<std::string> CORE_COMMANDS_THE_PAGE_DOES_NOT_CALL = {
    "read_file",
    "write_file",
};

// Keys the core takes that this client has no field for ("command.key").
const std::set<std::string> CORE_KEYS_THE_CLIENT_DOES_NOT_SEND = {
    "create_agent.workingDir",
    "update_agent.workingDir",
    "create_command.isGlobal",
    "update_command.isGlobal",
};

// command -> key -> may the key be left out (or sent as null)?
using Keys = std::map<std::string, std::map<std::string, bool>>;

Keys client_keys() {
  std::ifstream in(VANTOREL_CLIENT_KEYS);
  base::Json file = base::Json::parse(in, nullptr, false);
  Keys out;
  if (!file.is_object()) return out;
  for (const auto& [command, keys] : file.items()) {
    auto& sent = out[command];
    for (const auto& [key, kind] : keys.items()) sent[key] = kind == "optional";
  }
  return out;
}

Keys core_keys() {
  ipc::CommandTable table = commands::command_table();
  Keys out;
  for (const auto& name : table.names()) {
    auto& keys = out[name];
    for (const auto& k : table.find(name)->keys.required) keys[k] = false;
    for (const auto& k : table.find(name)->keys.optional) keys[k] = true;
  }
  return out;
}

std::set<std::string> names(const Keys& k) {
  std::set<std::string> out;
  for (const auto& [name, _] : k) out.insert(name);
  return out;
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
  auto client = names(client_keys());
  auto core = names(core_keys());
  ASSERT_GT(client.size(), 40u) << "the client's commands were not read from " << VANTOREL_CLIENT_KEYS;

  EXPECT_EQ(listed(minus(minus(client, core), CLIENT_COMMANDS_AWAITING_THE_CORE)), "(none)")
      << "client functions for commands the core does not register";
  EXPECT_EQ(listed(minus(minus(minus(core, client), CORE_COMMANDS_AWAITING_THE_CLIENT), CORE_COMMANDS_THE_PAGE_DOES_NOT_CALL)),
            "(none)")
      << "core commands no client function calls";

  std::set<std::string> core_landed, client_landed;
  for (const auto& n : CLIENT_COMMANDS_AWAITING_THE_CORE)
    if (core.count(n) || !client.count(n)) core_landed.insert(n);
  for (const auto& n : CORE_COMMANDS_AWAITING_THE_CLIENT)
    if (client.count(n) || !core.count(n)) client_landed.insert(n);
  std::set<std::string> called_after_all;
  for (const auto& n : CORE_COMMANDS_THE_PAGE_DOES_NOT_CALL)
    if (client.count(n) || !core.count(n)) called_after_all.insert(n);
  EXPECT_EQ(listed(core_landed), "(none)") << "no longer awaiting the core: take them off CLIENT_COMMANDS_AWAITING_THE_CORE";
  EXPECT_EQ(listed(client_landed), "(none)")
      << "no longer awaiting the client: take them off CORE_COMMANDS_AWAITING_THE_CLIENT";
  EXPECT_EQ(listed(called_after_all), "(none)")
      << "no longer true of CORE_COMMANDS_THE_PAGE_DOES_NOT_CALL: take them off the list";
}

TEST(CommandContract, TheClientSendsExactlyTheKeysEachCommandDeclares) {
  auto client = client_keys();
  auto core = core_keys();
  ASSERT_GT(client.size(), 40u) << "the client's commands were not read from " << VANTOREL_CLIENT_KEYS;

  std::set<std::string> unknown_to_core, never_sent, left_out_but_required, sent_after_all;
  for (const auto& [command, sent] : client) {
    auto it = core.find(command);
    if (it == core.end()) continue;  // the name test reports it
    const auto& taken = it->second;
    for (const auto& [key, may_be_missing] : sent) {
      auto k = taken.find(key);
      if (k == taken.end())
        unknown_to_core.insert(command + "." + key);
      else if (may_be_missing && !k->second)
        left_out_but_required.insert(command + "." + key);
    }
    for (const auto& [key, _] : taken) {
      std::string entry = command + "." + key;
      bool listed_as_unsent = CORE_KEYS_THE_CLIENT_DOES_NOT_SEND.count(entry) > 0;
      if (!sent.count(key) && !listed_as_unsent) never_sent.insert(entry);
      if (sent.count(key) && listed_as_unsent) sent_after_all.insert(entry);
    }
  }
  for (const auto& entry : CORE_KEYS_THE_CLIENT_DOES_NOT_SEND) {
    auto dot = entry.find('.');
    auto it = core.find(entry.substr(0, dot));
    if (it == core.end() || !it->second.count(entry.substr(dot + 1))) sent_after_all.insert(entry);
  }

  EXPECT_EQ(listed(unknown_to_core), "(none)") << "keys the client sends that the command does not declare";
  EXPECT_EQ(listed(never_sent), "(none)") << "keys a command declares that the client never sends";
  EXPECT_EQ(listed(left_out_but_required), "(none)")
      << "keys the client may leave out or send as null that the command requires";
  EXPECT_EQ(listed(sent_after_all), "(none)")
      << "no longer true of CORE_KEYS_THE_CLIENT_DOES_NOT_SEND: take them off the list";
}

}  // namespace
