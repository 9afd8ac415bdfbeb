#include "ipc/dispatcher.h"

#include <cmath>
#include <limits>

#include "runtime/runtime.h"
#include "state/app_state.h"

namespace ipc {

std::string invalid_args_text(const std::string& key, const std::string& command, const std::string& detail) {
  return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}

std::string command_not_found_text(const std::string& name) { return "Command " + name + " not found"; }

std::string describe_json_value(const base::Json& v) {
  switch (v.type()) {
    case base::Json::value_t::null: return "null";
    case base::Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case base::Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case base::Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case base::Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case base::Json::value_t::string: return "string " + base::Json(v.get<std::string>()).dump();
    case base::Json::value_t::array: return "a sequence";
    case base::Json::value_t::object: return "a map";
    default: return "a value";
  }
}

// ---------------------------------------------------------------------------
// Args

const base::Json* Args::find(const char* key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

const base::Json& Args::require(const char* key) const {
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end()) {
      if (it->is_null()) mismatch(key, *it, "");  // null where a value is required
      return *it;
    }
  }
  throw CommandError(
      invalid_args_text(key, command_, "command " + command_ + " missing required key " + key));
}

void Args::mismatch(const char* key, const base::Json& found, const std::string& expected) const {
  std::string exp = expected.empty() ? "a value" : expected;
  throw CommandError(invalid_args_text(key, command_, "invalid type: " + describe_json_value(found) +
                                                          ", expected " + exp));
}

void Args::invalid_value(const char* key, const base::Json& found, const std::string& expected) const {
  throw CommandError(invalid_args_text(key, command_, "invalid value: " + describe_json_value(found) +
                                                          ", expected " + expected));
}

namespace {
constexpr const char* STRING = "a string";
constexpr const char* BOOLEAN = "a boolean";
}  // namespace

std::string Args::text(const char* key) const {
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end() && it->is_null()) mismatch(key, *it, STRING);
  }
  const base::Json& v = require(key);
  if (!v.is_string()) mismatch(key, v, STRING);
  return v.get<std::string>();
}

std::optional<std::string> Args::opt_text(const char* key) const {
  const base::Json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) mismatch(key, *v, STRING);
  return v->get<std::string>();
}

bool Args::boolean(const char* key) const {
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end() && it->is_null()) mismatch(key, *it, BOOLEAN);
  }
  const base::Json& v = require(key);
  if (!v.is_boolean()) mismatch(key, v, BOOLEAN);
  return v.get<bool>();
}

std::optional<bool> Args::opt_bool(const char* key) const {
  const base::Json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) mismatch(key, *v, BOOLEAN);
  return v->get<bool>();
}

std::uint16_t Args::u16(const char* key) const {
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end() && it->is_null()) mismatch(key, *it, "u16");
  }
  const base::Json& v = require(key);
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > 65535) invalid_value(key, v, "u16");
    return static_cast<std::uint16_t>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0 || n > 65535) invalid_value(key, v, "u16");
    return static_cast<std::uint16_t>(n);
  }
  mismatch(key, v, "u16");
}

std::optional<double> Args::opt_number(const char* key) const {
  const base::Json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_number()) mismatch(key, *v, "f64");
  return v->get<double>();
}

std::vector<std::string> Args::text_list(const char* key) const {
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end() && it->is_null()) mismatch(key, *it, "a sequence");
  }
  const base::Json& v = require(key);
  if (!v.is_array()) mismatch(key, v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) mismatch(key, e, STRING);
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<std::vector<std::string>> Args::opt_text_list(const char* key) const {
  if (!find(key)) return std::nullopt;
  return text_list(key);
}

std::vector<std::pair<std::string, std::string>> Args::text_map(const char* key) const {
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end() && it->is_null()) mismatch(key, *it, "a map");
  }
  const base::Json& v = require(key);
  if (!v.is_object()) mismatch(key, v, "a map");
  std::vector<std::pair<std::string, std::string>> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it->is_string()) mismatch(key, *it, STRING);
    out.emplace_back(it.key(), it->get<std::string>());
  }
  return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> Args::opt_text_map(const char* key) const {
  if (!find(key)) return std::nullopt;
  return text_map(key);
}

base::Json Args::object(const char* key) const {
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end() && it->is_null()) mismatch(key, *it, "a map");
  }
  const base::Json& v = require(key);
  if (!v.is_object()) mismatch(key, v, "a map");
  return v;
}

std::optional<base::Json> Args::opt_object(const char* key) const {
  if (!find(key)) return std::nullopt;
  return object(key);
}

// ---------------------------------------------------------------------------
// Table and dispatch

void CommandTable::add(const std::string& name, Mode mode, Handler handler) {
  entries_[name] = Entry{mode, std::move(handler)};
}

const CommandTable::Entry* CommandTable::find(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : entries_) out.push_back(name);
  return out;
}

Dispatcher::Dispatcher(CommandTable table, std::shared_ptr<state::AppState> state,
                       std::shared_ptr<base::AppHandle> app)
    : state_(std::move(state)), app_(std::move(app)), table_(std::move(table)) {}

namespace {
void run_entry(const CommandTable::Entry& entry, state::AppState& st, std::shared_ptr<base::AppHandle> app,
               const std::string& name, const base::Json& args, const Reply& reply) {
  bool ok = false;
  base::Json value;
  try {
    Args decoded(args, name);
    Call call{st, std::move(app), decoded};
    value = entry.handler(call);
    ok = true;
  } catch (const std::exception& e) {
    value = std::string(e.what());
  } catch (...) {
    value = std::string("command failed");
  }
  reply(ok, value);
}
}  // namespace

bool Dispatcher::invoke_handler(const std::string& name, base::Json args, Reply reply) {
  const CommandTable::Entry* entry = table_.find(name);
  if (!entry) return false;
  if (entry->mode == Mode::Sync) {
    run_entry(*entry, *state_, app_, name, args, reply);
    return true;
  }
  runtime::Runtime::shared().spawn(
      [entry, st = state_, app = app_, name, args = std::move(args), reply = std::move(reply)] {
        run_entry(*entry, *st, app, name, args, reply);
      });
  return true;
}

void Dispatcher::dispatch(const std::string& name, base::Json args, Reply reply) {
  Reply copy = reply;
  if (!invoke_handler(name, std::move(args), std::move(reply))) copy(false, base::Json(command_not_found_text(name)));
}

}  // namespace ipc
