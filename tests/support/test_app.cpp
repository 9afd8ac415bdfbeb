/*
 * Gives tests a throwaway environment: scoped variables, a temporary folder, an event recorder in
 * place of the real application handle, and a core that runs commands through the dispatcher.
 * TestCore puts its data in a temporary folder and hands the recorder to the dispatcher, so a test
 * calls a command by name and then waits on the recorded events. The recorder's list is guarded by
 * one mutex, and each delivery wakes the waiting tests.
 */
#include "support/test_app.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <future>

#include "commands/registry.h"
#include "lib/setup.h"

namespace testing_support {

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // The old value is copied because setenv may invalidate the pointer getenv returned. An unset
  // variable leaves old_ empty, which makes the destructor unset it again.
  if (const char* old = std::getenv(name)) old_ = old;
  value ? ::setenv(name, value, 1) : ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() { old_ ? ::setenv(name_.c_str(), old_->c_str(), 1) : ::unsetenv(name_.c_str()); }

std::optional<std::string> system_lookup(const std::string& name) {
  // PATH is not consulted, so a test that changes it still finds the system's programs.
  for (const char* dir : {"/usr/bin/", "/bin/"}) {
    std::string p = std::string(dir) + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

std::string joined_output(const std::vector<RecordedEvent>& events, const std::string& id) {
  // Output may arrive split over several events; joining it lets a search match text that crosses
  // a boundary.
  std::string out;
  for (const auto& e : events)
    if (e.name == "pty:data:" + id) out += e.payload["data"].get<std::string>();
  return out;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vantorel-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable string, and the pointer it returns
  // points into that string.
  char* made = ::mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  // Canonical, so tests comparing resolved paths see the same text.
  path_ = std::filesystem::canonical(made);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions that a test may have taken away, then remove.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The walk enters a folder only on the next increment, so rights added here come in time to
    // read it. Links are left out because the change would reach their targets, which may lie
    // outside the folder.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::vector<RecordedEvent> RecordingAppHandle::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> RecordingAppHandle::events_named(const std::string& name) const {
  std::vector<RecordedEvent> out;
  std::lock_guard lock(mutex_);
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

bool RecordingAppHandle::wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before the first wait, so events recorded earlier count. It runs with
  // the mutex held and should use the list it is given, not call events(), which locks again. A
  // timeout gives false.
  return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
}

void RecordingAppHandle::deliver_event(const std::string& event, const base::Json& payload) {
  {
    // The lock ends before the notification, so a woken waiter can take it at once.
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
  }
  changed_.notify_all();
}

TestCore::TestCore() {
  app = std::make_shared<RecordingAppHandle>(dir / "data");
  state = lib::setup_app_state(dir / "data");
  dispatcher = std::make_unique<ipc::Dispatcher>(commands::command_table(), state, app);
}

TestCore::Outcome TestCore::call(const std::string& name, const base::Json& args) {
  // Shared with the callback, so an answer that comes after the timeout still finds a live
  // promise.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto fut = promise->get_future();
  dispatcher->dispatch(name, args, [promise](bool ok, const ipc::Answer& v) { promise->set_value({ok, v.value()}); });
  if (fut.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "call " << name << " did not answer";
    return {false, base::Json("timeout")};
  }
  return fut.get();
}

base::Json TestCore::ok(const std::string& name, const base::Json& args) {
  auto out = call(name, args);
  // EXPECT records the failure and lets the test go on, so the caller then gets the value of the
  // failed call.
  EXPECT_TRUE(out.ok) << name << " failed: " << out.error();
  return out.value;
}

std::string TestCore::err(const std::string& name, const base::Json& args) {
  auto out = call(name, args);
  EXPECT_FALSE(out.ok) << name << " unexpectedly answered " << out.value.dump();
  return out.error();
}

bool RecordingAppHandle::wait_for_output(const std::string& id, const std::string& needle) const {
  // The whole output is joined again at each check, so text that arrives in pieces is found once
  // its last piece is there.
  return wait_for([&](const auto& ev) { return joined_output(ev, id).find(needle) != std::string::npos; });
}

bool RecordingAppHandle::wait_for_exit(const std::string& id) const {
  return wait_for([&](const auto& ev) {
    for (const auto& e : ev)
      if (e.name == "pty:exit:" + id) return true;
    return false;
  });
}

std::string TestCore::add_project(const std::string& name, const std::filesystem::path& path) {
  return ok("create_project", {{"name", name}, {"path", path.string()}, {"color", "c"}, {"badge", "b"}})["id"];
}

}  // namespace testing_support
