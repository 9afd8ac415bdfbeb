/*
 * Turns the text of a call into a command name and JSON arguments, looks the name up in a table
 * and runs the handler at once or as a background task, with one reply per run. Handlers read
 * arguments through typed readers that throw with a ready error text, which becomes the failed
 * reply. A call comes either as plain JSON or as a JSON head line followed by raw texts. Arguments
 * with broken UTF-16 escapes are mended, but remembered by name so that reading one fails.
 */
#include "ipc/dispatcher.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "runtime/runtime.h"
#include "state/app_state.h"
#include "util/text.h"
#include "util/utf8.h"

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

void Args::refuse_broken(const char* key) const {
  // The text under such a key was already mended with U+FFFD, so handing it out would silently
  // change the caller's data. The refusal comes when a handler reads the key, so a broken argument
  // that it does not read does not fail the command.
  for (const auto& b : broken_)
    if (b == key)
      throw CommandError(invalid_args_text(
          key, command_, "invalid value: text with a lone UTF-16 surrogate, expected valid Unicode text"));
}

void Args::check_declared(const char* key, bool required) const {
  // Without a declaration nothing is checked. Otherwise the reader must match the list the key
  // stands in, so reading an optional key with text() fails even when the caller sent a value.
  if (!declared_) return;
  const auto& keys = required ? declared_->required : declared_->optional;
  if (std::find(keys.begin(), keys.end(), key) != keys.end()) return;
  throw CommandError(invalid_args_text(key, command_, "command " + command_ + " reads key " + key +
                                                          ", which it does not declare as " +
                                                          (required ? "required" : "optional")));
}

const base::Json* Args::find(const char* key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return nullptr;
  refuse_broken(key);
  return &*it;
}

const base::Json& Args::require(const char* key) const {
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end()) {
      refuse_broken(key);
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
  check_declared(key, true);
  if (args_.is_object()) {
    // Null is caught here because require() would report it as expecting "a value" instead of "a
    // string". The other required readers do the same with their own type name.
    auto it = args_.find(key);
    if (it != args_.end() && it->is_null()) mismatch(key, *it, STRING);
  }
  const base::Json& v = require(key);
  if (!v.is_string()) mismatch(key, v, STRING);
  return v.get<std::string>();
}

std::optional<std::string> Args::opt_text(const char* key) const {
  check_declared(key, false);
  const base::Json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) mismatch(key, *v, STRING);
  return v->get<std::string>();
}

bool Args::boolean(const char* key) const {
  check_declared(key, true);
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end() && it->is_null()) mismatch(key, *it, BOOLEAN);
  }
  const base::Json& v = require(key);
  if (!v.is_boolean()) mismatch(key, v, BOOLEAN);
  return v.get<bool>();
}

std::optional<bool> Args::opt_bool(const char* key) const {
  check_declared(key, false);
  const base::Json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) mismatch(key, *v, BOOLEAN);
  return v->get<bool>();
}

std::uint16_t Args::u16(const char* key) const {
  check_declared(key, true);
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end() && it->is_null()) mismatch(key, *it, "u16");
  }
  const base::Json& v = require(key);
  // nlohmann::json counts an unsigned number as an integer too, so the unsigned case comes first
  // and values above the signed range are compared as they are. A whole number outside 0 to 65535
  // is an invalid value, while 80.5 or "80" is an invalid type.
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
  check_declared(key, false);
  const base::Json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_number()) mismatch(key, *v, "f64");
  return v->get<double>();
}

std::vector<std::string> Args::text_list(const char* key) const {
  check_declared(key, true);
  // The decoding stands apart from the declaration check so that opt_text_list(), whose key is
  // declared optional, can share it.
  return decode_text_list(key);
}

std::vector<std::string> Args::decode_text_list(const char* key) const {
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
  check_declared(key, false);
  if (!find(key)) return std::nullopt;
  return decode_text_list(key);
}

std::vector<std::pair<std::string, std::string>> Args::text_map(const char* key) const {
  check_declared(key, true);
  return decode_text_map(key);
}

std::vector<std::pair<std::string, std::string>> Args::decode_text_map(const char* key) const {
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

base::Json Args::object(const char* key) const {
  check_declared(key, true);
  return decode_object(key);
}

base::Json Args::decode_object(const char* key) const {
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end() && it->is_null()) mismatch(key, *it, "a map");
  }
  const base::Json& v = require(key);
  if (!v.is_object()) mismatch(key, v, "a map");
  return v;
}

std::optional<base::Json> Args::opt_object(const char* key) const {
  check_declared(key, false);
  if (!find(key)) return std::nullopt;
  return decode_object(key);
}

// ---------------------------------------------------------------------------
// Answer

Answer Answer::json_text(std::string text) {
  // The text is taken as finished JSON and not parsed here; it goes into the reply as it stands,
  // so it must be one valid JSON value.
  Answer a(nullptr);
  a.text_ = std::move(text);
  return a;
}

void Answer::append_to(std::string& out) const {
  // The replace handler turns invalid UTF-8 in a value into U+FFFD, where the default handler
  // would throw.
  if (text_)
    out += *text_;
  else
    out += value_.dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

std::string Answer::envelope(bool ok) && {
  std::string_view head = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  std::string out;
  if (text_) {
    out = std::move(*text_);
    out.insert(0, head);  // within the text's own room, when it has some
  } else {
    out = head;
    append_to(out);
  }
  out += '}';
  return out;
}

base::Json Answer::value() const { return text_ ? base::Json::parse(*text_) : value_; }

// ---------------------------------------------------------------------------
// Table and dispatch

void CommandTable::add(const std::string& name, Mode mode, ArgKeys keys, Handler handler, runtime::Lane* lane) {
  entries_[name] = Entry{mode, std::move(keys), std::move(handler), lane};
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
// The arguments are moved into the call: a large text argument is never copied whole.
void run_entry(const CommandTable::Entry& entry, state::AppState& st, std::shared_ptr<base::AppHandle> app,
               const std::string& name, base::Json args, const std::vector<std::string>& broken,
               const Reply& reply, std::chrono::steady_clock::time_point received) {
  // `ok` turns true after the handler has returned, so an exception from decoding or from the
  // handler leaves it false, and the error value is set instead.
  bool ok = false;
  Answer value = nullptr;
  try {
    Args decoded(std::move(args), name, broken, &entry.keys);
    Call call{st, std::move(app), decoded, received};
    value = entry.handler(call);
    ok = true;
  } catch (const std::exception& e) {
    value = base::Json(e.what());
  } catch (...) {
    value = base::Json("command failed");
  }
  // Outside the try block, so an exception thrown by the reply is not answered with a second
  // reply.
  reply(ok, std::move(value));
}
}  // namespace

bool Dispatcher::invoke_handler(const std::string& name, base::Json args, Reply reply,
                                std::vector<std::string> broken) {
  const CommandTable::Entry* entry = table_.find(name);
  // `reply` is not called for an unknown name; the caller has to answer, as dispatch() does.
  if (!entry) return false;
  if (entry->mode == Mode::Sync) {
    run_entry(*entry, *state_, app_, name, std::move(args), broken, reply, std::chrono::steady_clock::now());
    return true;
  }
  // The task shares ownership of the state and the app but holds a plain pointer to the entry,
  // which belongs to the table. It is mutable so that the arguments can be moved out, which makes
  // it good for one run. The time is taken here, so the wait in a queue counts as part of the
  // call.
  auto task = [entry, st = state_, app = app_, name, args = std::move(args), broken = std::move(broken),
               reply = std::move(reply), received = std::chrono::steady_clock::now()]() mutable {
    run_entry(*entry, *st, app, name, std::move(args), broken, reply, received);
  };
  if (entry->lane)
    entry->lane->spawn(std::move(task));
  else
    runtime::Runtime::shared().spawn(std::move(task));
  return true;
}

void Dispatcher::dispatch(const std::string& name, base::Json args, Reply reply, std::vector<std::string> broken) {
  // `reply` is moved into the call below, so the answer for an unknown name needs its own copy.
  Reply copy = reply;
  if (!invoke_handler(name, std::move(args), std::move(reply), std::move(broken)))
    copy(false, base::Json(command_not_found_text(name)));
}

// ---------------------------------------------------------------------------
// Reading a call

namespace {

// The code unit of a "\uXXXX" escape starting at `at`, or -1.
int escaped_unit(const std::string& text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int d = util::hex_digit_value(text[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// Replaces every lone surrogate escape with U+FFFD and returns the ordinal numbers
// of the string tokens (keys and values, in document order) that held one.
std::vector<std::size_t> mend_lone_surrogates(std::string& text) {
  std::vector<std::size_t> marked;
  std::size_t token = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++token;
      continue;
    }
    if (c != '\\') continue;
    int unit = escaped_unit(text, i);
    if (unit < 0) {
      ++i;  // a two-character escape
      continue;
    }
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    // A high half followed by anything but a low half is lone; an escape after it is then looked
    // at on its own.
    if (high) {
      int next = escaped_unit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;  // a whole pair
        continue;
      }
    }
    if (high || low) {
      // Six characters replace six, so the position stays right and nothing after it is shifted.
      text.replace(i, 6, "\\ufffd");
      if (marked.empty() || marked.back() != token) marked.push_back(token);
    }
    i += 5;
  }
  return marked;
}

// Walks the mended text and finds, for each marked string, the top-level argument
// it belongs to; a marked string anywhere else makes the call unreadable.
class BrokenArgumentFinder {
 public:
  using J = base::Json;
  // Receives the events of sax_parse(), where returning false stops the parse. The frames hold the
  // open objects and arrays, outermost first, each object with the key it has reached.
  explicit BrokenArgumentFinder(std::vector<std::size_t> marked) : marked_(std::move(marked)) {}

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(J::number_integer_t) { return true; }
  bool number_unsigned(J::number_unsigned_t) { return true; }
  bool number_float(J::number_float_t, const J::string_t&) { return true; }
  bool binary(J::binary_t&) { return true; }
  bool string(J::string_t&) { return text_token(); }
  bool key(J::string_t& k) {
    // Set before the key's own text is judged, so a broken argument name is listed in its mended
    // form.
    if (!frames_.empty()) frames_.back().key = k;
    return text_token();
  }
  bool start_object(std::size_t) {
    frames_.push_back({true, {}});
    return true;
  }
  bool start_array(std::size_t) {
    frames_.push_back({false, {}});
    return true;
  }
  bool end_object() { return pop(); }
  bool end_array() { return pop(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool readable() const { return readable_; }
  std::vector<std::string> keys() const { return keys_; }

 private:
  struct Frame {
    bool object;
    std::string key;
  };
  bool pop() {
    if (!frames_.empty()) frames_.pop_back();
    return true;
  }
  bool text_token() {
    std::size_t at = token_++;
    if (std::find(marked_.begin(), marked_.end(), at) == marked_.end()) return true;
    if (frames_.size() < 2 || !frames_[0].object || frames_[0].key != "args" || !frames_[1].object) {
      readable_ = false;
      return false;
    }
    if (std::find(keys_.begin(), keys_.end(), frames_[1].key) == keys_.end()) keys_.push_back(frames_[1].key);
    return true;
  }

  std::vector<std::size_t> marked_;
  std::vector<Frame> frames_;
  std::size_t token_ = 0;
  bool readable_ = true;
  std::vector<std::string> keys_;
};

// The call's JSON object, and the arguments that held lone surrogates; nullopt for
// anything but an object with a text "cmd".
std::optional<std::pair<base::Json, std::vector<std::string>>> parse_call(const std::string& text) {
  // Exceptions are off, so bad JSON gives a discarded value. A lone surrogate is one of the things
  // the parser refuses, so mending is tried on failure alone and well-formed calls are parsed
  // once.
  base::Json call = base::Json::parse(text, nullptr, false);
  std::vector<std::string> broken;
  if (call.is_discarded()) {
    std::string mended = text;
    std::vector<std::size_t> marked = mend_lone_surrogates(mended);
    if (marked.empty()) return std::nullopt;
    BrokenArgumentFinder finder(std::move(marked));
    if (!base::Json::sax_parse(mended, &finder) || !finder.readable()) return std::nullopt;
    // The finder keeps no values, so the mended text is parsed again to get them.
    call = base::Json::parse(mended, nullptr, false);
    broken = finder.keys();
  }
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) return std::nullopt;
  return std::make_pair(std::move(call), std::move(broken));
}

CallMessage call_message_of(base::Json& call, std::vector<std::string> broken) {
  CallMessage out;
  out.name = call["cmd"].get<std::string>();
  // `args` may be something other than an object here; Args then treats a required key as missing
  // and an optional one as absent.
  out.args = call.contains("args") ? std::move(call["args"]) : base::Json::object();
  out.broken_keys = std::move(broken);
  return out;
}

}  // namespace

std::optional<CallMessage> read_call_message(const std::string& text) {
  auto call = parse_call(text);
  if (!call) return std::nullopt;
  return call_message_of(call->first, std::move(call->second));
}

std::optional<FramedHead> read_framed_call_head(std::string_view text) {
  auto call = parse_call(std::string(text));
  if (!call) return std::nullopt;
  base::Json& head = call->first;
  // The raw texts are later added to this object by key, which would throw on another kind such as
  // an array; without "args" an empty object is made.
  if (head.contains("args") && !head["args"].is_object()) return std::nullopt;
  if (!head.contains("raw") || !head["raw"].is_array()) return std::nullopt;
  FramedHead out;
  // Each entry is a pair such as ["content",120]: the argument's name and its length in bytes.
  for (const base::Json& entry : head["raw"]) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number_unsigned())
      return std::nullopt;
    std::string key = entry[0].get<std::string>();
    auto length = entry[1].get<std::uint64_t>();
    // A name may be given once, either in "args" or here, so a raw text cannot overwrite another
    // argument. The length is tested by subtraction because the sum itself could wrap around.
    bool taken = (head.contains("args") && head["args"].contains(key)) ||
                 std::any_of(out.texts.begin(), out.texts.end(), [&](const auto& t) { return t.first == key; });
    if (taken || length > UINT64_MAX - out.text_bytes) return std::nullopt;
    out.text_bytes += length;
    out.texts.emplace_back(std::move(key), length);
  }
  out.call = call_message_of(head, std::move(call->second));
  return out;
}

std::uint64_t declared_call_bytes(std::size_t head_bytes, const FramedHead& head) {
  // The one byte more is the newline after the head. A sum too large for 64 bits is answered as
  // UINT64_MAX instead of wrapping around to a small number.
  std::uint64_t framing = static_cast<std::uint64_t>(head_bytes) + 1;
  return head.text_bytes > UINT64_MAX - framing ? UINT64_MAX : framing + head.text_bytes;
}

std::optional<CallMessage> finish_framed_call(FramedHead head, std::string texts) {
  // The lengths must add up to the whole input, which keeps the substr() calls below in range.
  if (texts.size() != head.text_bytes) return std::nullopt;
  std::size_t at = 0;
  // Raw texts pass by the JSON parser and so need their own UTF-8 check. Each is tested apart, so
  // a character split between two texts fails, and the tests end before anything is stored.
  for (const auto& [key, length] : head.texts) {
    if (!util::utf8::is_valid(std::string_view(texts).substr(at, length))) return std::nullopt;
    at += length;
  }
  CallMessage out = std::move(head.call);
  // The last text (usually the only one) is the tail of `texts`, moved rather than copied.
  at = 0;
  // With the lengths 2 and 3 and the input "abcde", this loop stores "ab"; the block after it
  // erases those two bytes and moves "cde" in.
  for (std::size_t i = 0; i + 1 < head.texts.size(); ++i) {
    out.args[head.texts[i].first] = texts.substr(at, head.texts[i].second);
    at += head.texts[i].second;
  }
  if (!head.texts.empty()) {
    texts.erase(0, at);
    out.args[head.texts.back().first] = std::move(texts);
  }
  return out;
}

std::optional<CallMessage> read_framed_call_message(std::string body) {
  // The first newline ends the head, so its JSON must stand on one line; later newlines belong to
  // the texts.
  std::size_t newline = body.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  auto head = read_framed_call_head(std::string_view(body).substr(0, newline));
  if (!head) return std::nullopt;
  // Done after the head is read, because the head is read through a view into `body`.
  body.erase(0, newline + 1);
  return finish_framed_call(std::move(*head), std::move(body));
}

}  // namespace ipc
