// Sessions on real pseudo-terminals with real shells: output events and their
// numbering, input, size, replay, exit codes, stopping and clean-up.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "pty/manager.h"
#include "support/test_app.h"

using testing_support::RecordedEvent;
using testing_support::RecordingAppHandle;
using testing_support::TempDir;

namespace {

std::string joined_output(const std::vector<RecordedEvent>& events, const std::string& id) {
  std::string out;
  for (const auto& e : events)
    if (e.name == "pty:data:" + id) out += e.payload["data"].get<std::string>();
  return out;
}

bool has_exit(const std::vector<RecordedEvent>& events, const std::string& id) {
  for (const auto& e : events)
    if (e.name == "pty:exit:" + id) return true;
  return false;
}

struct Fixture {
  std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
  pty::PtyManager manager;
  TempDir dir;

  std::string start(const std::string& program, std::vector<std::string> args = {},
                    pty::SessionKind kind = pty::SessionKind::Terminal, pty::EnvPairs env = {}) {
    auto launch = pty::prepare_launch(program);
    return manager.spawn(kind, std::string("p1"), launch, std::move(args), dir.path().string(), std::move(env), 80,
                         24, app);
  }
  bool wait_output(const std::string& id, const std::string& needle) {
    return app->wait_for([&](const auto& ev) { return joined_output(ev, id).find(needle) != std::string::npos; });
  }
  bool wait_exit(const std::string& id) {
    return app->wait_for([&](const auto& ev) { return has_exit(ev, id); });
  }
  int exit_code(const std::string& id) {
    for (const auto& e : app->events_named("pty:exit:" + id)) return e.payload["code"].get<int>();
    return -1;
  }
};

}  // namespace

TEST(PtySession, InputWrittenToTheSessionIsEchoedBackAsNumberedChunks) {
  Fixture f;
  std::string id = f.start("/bin/sh");
  f.manager.get_writer(id)->lock()->write_all("echo hel''lo\n");
  ASSERT_TRUE(f.wait_output(id, "hello"));
  auto events = f.app->events_named("pty:data:" + id);
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].payload["seq"].get<std::uint64_t>(), i + 1);
  f.manager.kill(id);
  EXPECT_TRUE(f.wait_exit(id));
}
