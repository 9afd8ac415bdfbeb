// Agents: the stored definitions of command-line coding agents kept per project
// (records, lookup, listing, editing), the built-in agent templates, and starting
// an agent in a terminal session.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/session_start.h"
#include "commands/shell_line.h"
#include "db/pool.h"
#include "ipc/dispatcher.h"
#include "base/json.h"

namespace commands {

void register_agents_commands(ipc::CommandTable& table);

// One row of `agents` exactly as stored.
struct AgentRow {
  std::string id;
  std::string project_id;
  std::string name;
  std::string executable;
  std::string args;
  std::string env_vars;
  std::optional<std::string> working_dir;
  bool auto_restart = false;
  std::optional<std::string> shell;
  std::int64_t sort_order = 0;
  std::string created_at;
};

struct Agent {
  std::string id;
  std::string project_id;
  std::string name;
  std::string executable;
  std::vector<std::string> args;
  base::Json env_vars = base::Json::object();  // members in ascending key order
  std::optional<std::string> working_dir;
  bool auto_restart = false;
  std::optional<std::string> shell;
  std::int64_t sort_order = 0;
  std::string created_at;

  base::Json to_json() const;
};

AgentRow agent_row_from(const db::Row& row);
// Stored JSON texts that cannot be read become an empty list or map.
Agent agent_from_row(AgentRow row);
// Throws db::Error (the no-rows text for an unknown id).
Agent fetch_agent(db::Pool& pool, const std::string& id);

struct AgentTemplate {
  std::string name;
  std::string executable;
  std::vector<std::string> args;
  std::string description;
};

std::vector<AgentTemplate> get_agent_templates();

// Everything `spawn_agent` decides before it locks the session manager.
SessionStart prepare_agent_start(db::Pool& pool, const std::string& agent_id, const ExecutableLookup& lookup);

}  // namespace commands
