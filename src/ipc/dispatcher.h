// The IPC command dispatcher: finds a command by its exact name, decodes its named
// JSON arguments, runs it (synchronous commands at once, the others as runtime
// tasks) and answers exactly once with a JSON value or one error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"

namespace state {
struct AppState;
}
namespace runtime {
class Lane;
}

namespace ipc {

// A command's failure: its text reaches the web UI unchanged. Any other
// std::exception thrown by a command is answered with its what() text as well.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The argument keys a command takes, as its handler reads them: a required key
// through the plain accessors, an optional one through the opt_ accessors.
struct ArgKeys {
  std::vector<std::string> required = {};
  std::vector<std::string> optional = {};
};

// Arguments of one call. Each accessor decodes one key; call them in the command's
// declared order, because the first failure is the one reported. Absent and null
// are the same for optional keys; keys nobody asks for are ignored. With the
// command's declared keys, reading a key the command did not declare (or reading
// it as required when it was declared optional, or the other way round) fails:
// the declaration is what the web client's contract is checked against.
class Args {
 public:
  // `broken` names the top-level keys whose value held text UTF-8 cannot carry (a
  // lone UTF-16 surrogate); reading one of them fails with its name. `declared`
  // are the command's keys, when it has them.
  Args(base::Json args, std::string command, std::vector<std::string> broken = {}, const ArgKeys* declared = nullptr)
      : args_(std::move(args)), command_(std::move(command)), broken_(std::move(broken)), declared_(declared) {}

  std::string text(const char* key) const;
  std::optional<std::string> opt_text(const char* key) const;
  bool boolean(const char* key) const;
  std::optional<bool> opt_bool(const char* key) const;
  std::uint16_t u16(const char* key) const;
  std::optional<double> opt_number(const char* key) const;
  std::vector<std::string> text_list(const char* key) const;
  // An object whose values are all strings, in the order the keys were sent.
  std::vector<std::pair<std::string, std::string>> text_map(const char* key) const;
  // An object with values of any JSON type.
  base::Json object(const char* key) const;
  std::optional<base::Json> opt_object(const char* key) const;
  std::optional<std::vector<std::string>> opt_text_list(const char* key) const;

  const std::string& command() const { return command_; }
  // Fails when `key` is one of the broken ones; for callers that read the raw value.
  void refuse_broken(const char* key) const;

 private:
  void check_declared(const char* key, bool required) const;
  const base::Json* find(const char* key) const;  // nullptr when absent or null
  const base::Json& require(const char* key) const;
  std::vector<std::string> decode_text_list(const char* key) const;
  std::vector<std::pair<std::string, std::string>> decode_text_map(const char* key) const;
  base::Json decode_object(const char* key) const;
  [[noreturn]] void mismatch(const char* key, const base::Json& found, const std::string& expected) const;
  [[noreturn]] void invalid_value(const char* key, const base::Json& found, const std::string& expected) const;

  base::Json args_;
  std::string command_;
  std::vector<std::string> broken_;
  const ArgKeys* declared_;
};

// The error text for an argument failure.
std::string invalid_args_text(const std::string& key, const std::string& command, const std::string& detail);
// How the JSON reader describes a value it did not expect ("string \"80\"", "integer `-1`", ...).
std::string describe_json_value(const base::Json& value);

// A command's result: a JSON value, or a large one (a folder tree) already
// written as JSON text, which goes on to the page as it is instead of being built
// as a tree and serialised again.
class Answer {
 public:
  Answer(base::Json value) : value_(std::move(value)) {}
  Answer(std::nullptr_t) {}
  static Answer json_text(std::string text);

  // The bridge's envelope around the value: {"ok":true,"value":…} or
  // {"ok":false,"error":…}. A text answer is moved into it, not copied.
  std::string envelope(bool ok) &&;
  // The value itself (a text answer is parsed).
  base::Json value() const;

 private:
  // Appends the value as JSON text (texts that are not valid UTF-8 get U+FFFD).
  void append_to(std::string& out) const;

  base::Json value_;
  std::optional<std::string> text_;
};

struct Call {
  state::AppState& state;
  std::shared_ptr<base::AppHandle> app;
  const Args& args;
  // When the dispatcher took the call (an Async command may run much later).
  std::chrono::steady_clock::time_point received = std::chrono::steady_clock::now();
};

using Handler = std::function<Answer(Call&)>;
enum class Mode { Sync, Async };

class CommandTable {
 public:
  struct Entry {
    Mode mode;
    ArgKeys keys;
    Handler handler;
    runtime::Lane* lane = nullptr;  // an Async command that takes turns with others
  };
  void add(const std::string& name, Mode mode, ArgKeys keys, Handler handler, runtime::Lane* lane = nullptr);
  const Entry* find(const std::string& name) const;
  std::vector<std::string> names() const;

 private:
  std::unordered_map<std::string, Entry> entries_;
};

// One call as the page sends it: {"cmd": name, "args": {...}}.
struct CallMessage {
  std::string name;
  base::Json args;
  std::vector<std::string> broken_keys;  // see Args
};

// Reads a call from its JSON text. A string holding a lone UTF-16 surrogate escape
// ("\ud800" without its partner) does not make the whole call unreadable: the
// argument it sits in is listed in `broken_keys` so that its command names it.
// Nullopt when the text is no call at all.
std::optional<CallMessage> read_call_message(const std::string& text);

// Reads a large call as the page's bridge sends it in one piece: the call's JSON
// text with its long texts left out and listed in "raw" (their keys and UTF-8
// lengths), a newline (which JSON text never holds), then those texts' bytes one
// after the other:
//   {"cmd":"write_file_checked","args":{"path":"/p/a.txt"},"raw":[["content",5]]}\nhello
// The texts become the arguments of those keys without passing through a JSON
// reader. Nullopt when the body is not such a call: no newline, a "raw" list that
// is not pairs of a new key and a length, lengths that do not add up to the rest,
// or bytes that are not valid UTF-8.
std::optional<CallMessage> read_framed_call_message(std::string body);

// The part of a framed call before its newline: the call with its short arguments,
// and the keys and lengths of the texts that follow, so that a reader can size (or
// refuse) the rest before it reads it.
struct FramedHead {
  CallMessage call;
  std::vector<std::pair<std::string, std::uint64_t>> texts;  // key, UTF-8 length, in order
  std::uint64_t text_bytes = 0;                              // the lengths summed
};
// Nullopt when `head` (without its newline) is not such a part (see read_framed_call_message).
std::optional<FramedHead> read_framed_call_head(std::string_view head);
// The whole body's length as a head of `head_bytes` declares it: the head, its
// newline and the texts (the largest value when that does not fit).
std::uint64_t declared_call_bytes(std::size_t head_bytes, const FramedHead& head);
// The call with `texts` (everything after the newline) as its long arguments;
// nullopt when they are not the declared lengths or not UTF-8.
std::optional<CallMessage> finish_framed_call(FramedHead head, std::string texts);

// Answers a call once: ok with the result, or not ok with the error text (a JSON string).
using Reply = std::function<void(bool ok, Answer value)>;

class Dispatcher {
 public:
  // Start-up hands over the table of every command; nothing is added later.
  Dispatcher(CommandTable table, std::shared_ptr<state::AppState> state, std::shared_ptr<base::AppHandle> app);

  // The handler for every call that is not addressed to a plugin. False when the
  // name is not a command (the call is then untouched).
  bool invoke_handler(const std::string& name, base::Json args, Reply reply, std::vector<std::string> broken = {});

  // invoke_handler, answering "Command {} not found" itself for unknown names.
  void dispatch(const std::string& name, base::Json args, Reply reply, std::vector<std::string> broken = {});

  const CommandTable& table() const { return table_; }

 private:
  std::shared_ptr<state::AppState> state_;
  std::shared_ptr<base::AppHandle> app_;
  CommandTable table_;
};

std::string command_not_found_text(const std::string& name);

}  // namespace ipc
