// Test doubles and fixtures shared by the unit tests: a temporary folder, an
// environment variable set for one scope, an application handle that records
// events, and a core state on a real SQLite file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "ipc/dispatcher.h"
#include "state/app_state.h"

namespace testing_support {

// A fresh folder under the system temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Sets (or, for a null value, unsets) an environment variable for one scope and
// puts the old value back at its end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The first executable named `name` in /usr/bin or /bin, or nothing.
std::optional<std::string> system_lookup(const std::string& name);

struct RecordedEvent {
  std::string name;
  base::Json payload;
};

class RecordingAppHandle : public base::AppHandle {
 public:
  explicit RecordingAppHandle(std::filesystem::path data_dir = {}) : data_dir_(std::move(data_dir)) {}
  std::filesystem::path app_data_dir() const override { return data_dir_; }

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(const std::string& name) const;
  // Waits until some recorded event satisfies `pred`; false on time-out.
  bool wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until terminal session `id`'s output holds `needle`; false on time-out.
  bool wait_for_output(const std::string& id, const std::string& needle) const;
  // Waits for terminal session `id`'s "pty:exit:<id>" event; false on time-out.
  bool wait_for_exit(const std::string& id) const;

  // Answer for pick_folder().
  std::optional<std::string> folder_answer;
  std::optional<std::string> pick_folder() override { return folder_answer; }

 protected:
  void deliver_event(const std::string& event, const base::Json& payload) override;

 private:
  std::filesystem::path data_dir_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

// The text of the "pty:data:<id>" events among `events`, joined in order.
std::string joined_output(const std::vector<RecordedEvent>& events, const std::string& id);

// A core on a real database in a temporary folder, with a dispatcher.
struct TestCore {
  TempDir dir;
  std::shared_ptr<RecordingAppHandle> app;
  std::shared_ptr<state::AppState> state;
  std::unique_ptr<ipc::Dispatcher> dispatcher;

  TestCore();

  struct Outcome {
    bool ok;
    base::Json value;  // the result, or the error text as a JSON string
    std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
  };
  // Dispatches one call and waits for its answer.
  Outcome call(const std::string& name, const base::Json& args = base::Json::object());
  // The result of a call that must succeed (fails the test otherwise).
  base::Json ok(const std::string& name, const base::Json& args = base::Json::object());
  // The error text of a call that must fail.
  std::string err(const std::string& name, const base::Json& args = base::Json::object());
  // Registers a project on `path` through "create_project"; answers its id.
  std::string add_project(const std::string& name, const std::filesystem::path& path);
};

}  // namespace testing_support
