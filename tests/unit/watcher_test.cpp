// Folder watching on real inotify: kinds, paths, new subfolders, bursts, overflow,
// and that a stopped watcher emits nothing more.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

#include "support/test_app.h"

namespace fs = std::filesystem;
using base::Json;
using testing_support::RecordedEvent;

namespace {

// Creates the file or truncates an existing one, and closes it before returning. A missing parent
// folder raises no error here and would show up only as an event that never comes, so tests create
// their folders first.
void touch(const fs::path& p, const std::string& content = "") { std::ofstream(p, std::ios::binary) << content; }

// Gives each test its own core and temporary folder. Tests change real files and then read the
// recorded events, which arrive asynchronously, so a positive check has to wait.
class Watching : public ::testing::Test {
 protected:
  testing_support::TestCore core;
  testing_support::TempDir tmp;
  // The registered project's folder, not to be confused with `core.app`, which records the events.
  fs::path app;

  void SetUp() override {
    app = tmp / "app";
    fs::create_directories(app);
    // watch_dir refuses folders outside registered projects, so this row must exist before a test
    // calls watch().
    core.state->pool->execute("INSERT INTO projects (id, name, path) VALUES ('p1', 'app', ?)", {app.string()});
  }
  // The id names the watcher and ends its event name, "fs:change:" + id. It need not be a
  // project's id: "sync" is accepted too. Tests change files right after this returns, so the
  // watch must already be in place by then.
  void watch(const std::string& id, const fs::path& folder) {
    EXPECT_EQ(core.ok("watch_dir", {{"projectId", id}, {"path", folder.string()}}), nullptr);
  }
  static bool has(const std::vector<RecordedEvent>& evs, const std::string& name, const std::string& kind,
                  const fs::path& path) {
    for (const auto& e : evs)
      if (e.name == name && e.payload["kind"] == kind && e.payload["path"] == path.string()) return true;
    return false;
  }
  bool wait_event(const std::string& id, const std::string& kind, const fs::path& path) {
    return core.app->wait_for([&](const auto& evs) { return has(evs, "fs:change:" + id, kind, path); });
  }
  // Looks at any kind of event and does not wait. A false result means something only after a
  // later marker event has been waited for, so call it after wait_event().
  bool seen(const std::string& id, const fs::path& path) {
    for (const auto& e : core.app->events_named("fs:change:" + id))
      if (e.payload["path"] == path.string()) return true;
    return false;
  }
};

TEST_F(Watching, ChangesArriveWithTheirKindsAndPaths) {
  // Made before the watch starts, so it causes no event itself; the file put into it later shows
  // that existing subfolders are covered, this one included.
  fs::create_directories(app / "node_modules");
  watch("p1", app);
  EXPECT_EQ(core.state->watcher_manager->lock()->watcher_count(), 1u);

  touch(app / "a.txt");
  ASSERT_TRUE(wait_event("p1", "create", app / "a.txt"));
  touch(app / "a.txt", "more");
  ASSERT_TRUE(wait_event("p1", "modify", app / "a.txt"));
  // A rename is reported as "modify" for both the old and the new path, not as a delete and a
  // create.
  fs::rename(app / "a.txt", app / "b.txt");
  ASSERT_TRUE(wait_event("p1", "modify", app / "a.txt"));
  ASSERT_TRUE(wait_event("p1", "modify", app / "b.txt"));
  fs::remove(app / "b.txt");
  ASSERT_TRUE(wait_event("p1", "delete", app / "b.txt"));
  touch(app / "node_modules/dep.js");
  ASSERT_TRUE(wait_event("p1", "create", app / "node_modules/dep.js"));

  auto evs = core.app->events_named("fs:change:p1");
  ASSERT_FALSE(evs.empty());
  // Comparing the whole dump also fails on an additional field, and the first event being a.txt
  // shows that nothing was reported for what existed before.
  EXPECT_EQ(evs.front().payload.dump(), Json({{"kind", "create"}, {"path", (app / "a.txt").string()}}).dump());
}

TEST_F(Watching, NewFoldersAreWatchedAtOnceAndMovedFoldersKeepTheirPaths) {
  watch("p1", app);
  fs::create_directories(app / "new/deeper");
  // Written straight after the folders appear, so some files may exist before the new folder has a
  // watch of its own. Their creations must be reported all the same.
  for (int i = 0; i < 20; ++i) touch(app / "new/deeper" / ("f" + std::to_string(i)));
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(wait_event("p1", "create", app / "new/deeper" / ("f" + std::to_string(i)))) << i;

  fs::rename(app / "new", app / "renamed");
  ASSERT_TRUE(wait_event("p1", "modify", app / "renamed"));
  // The subfolder was watched under its old name; unless that path is updated on the move, this
  // event would still name new/deeper/after.txt.
  touch(app / "renamed/deeper/after.txt");
  ASSERT_TRUE(wait_event("p1", "create", app / "renamed/deeper/after.txt"));
}

TEST_F(Watching, ABurstOfAThousandCreationsLosesNoEvent) {
  watch("p1", app);
  std::set<std::string> expected;
  for (int i = 0; i < 1000; ++i) {
    fs::path f = app / ("burst-" + std::to_string(i) + ".txt");
    touch(f, "x");
    expected.insert(f.string());
  }
  bool all = core.app->wait_for([&](const auto& evs) {
    std::set<std::string> created;
    for (const auto& e : evs)
      if (e.name == "fs:change:p1" && e.payload["kind"] == "create") created.insert(e.payload["path"]);
    // std::includes needs both ranges sorted, which std::set provides. Other events and repeated
    // creations do no harm; a single missing path keeps the wait going until it gives up.
    return std::includes(created.begin(), created.end(), expected.begin(), expected.end());
  });
  EXPECT_TRUE(all);
}

TEST_F(Watching, FolderLinksAreNotFollowedAndLinkedRootsReportTheTarget) {
  fs::create_directories(tmp / "other");
  fs::create_directory_symlink(tmp / "other", app / "to_other");
  fs::create_directory_symlink(app, tmp / "via");
  // The link itself lies outside the project folder by name, yet is accepted because it leads to
  // it.
  watch("p1", tmp / "via");
  // Must come before the marker: the marker's arrival then shows that this change had its chance
  // to be reported.
  touch(tmp / "other/outside.txt");
  touch(app / "marker");
  ASSERT_TRUE(wait_event("p1", "create", app / "marker"));  // the target's path, not the link's
  // Events of one watcher arrive in order: anything from the linked folder would have come first.
  EXPECT_FALSE(seen("p1", tmp / "other/outside.txt"));
  EXPECT_FALSE(seen("p1", app / "to_other/outside.txt"));
}

TEST_F(Watching, AStoppedOrReplacedWatcherEmitsNothingMore) {
  fs::create_directories(app / "first");
  fs::create_directories(app / "second");
  watch("p1", app / "first");
  watch("p1", app / "second");  // replaces the first
  watch("sync", app);
  // Two, not three: watching again under "p1" replaced its watcher instead of adding one.
  EXPECT_EQ(core.state->watcher_manager->lock()->watcher_count(), 2u);
  touch(app / "first/x");
  touch(app / "second/y");
  ASSERT_TRUE(wait_event("p1", "create", app / "second/y"));
  // The other watcher saw this change, so its absence from p1's events below is due to the
  // replacement and not to a late or missed change.
  ASSERT_TRUE(wait_event("sync", "create", app / "first/x"));
  EXPECT_FALSE(seen("p1", app / "first/x"));

  // The parent of the project folder is outside it. The refusal must come before the running
  // watcher is stopped, as the next change checks.
  EXPECT_EQ(core.err("watch_dir", {{"projectId", "p1"}, {"path", tmp.path().string()}}),
            "path is outside all registered project folders");
  touch(app / "second/still");
  ASSERT_TRUE(wait_event("p1", "create", app / "second/still"));  // the guard left it running

  EXPECT_EQ(core.ok("unwatch_dir", {{"projectId", "p1"}}), nullptr);
  // Stopping an id that was never watched succeeds as well, so callers need not keep track.
  EXPECT_EQ(core.ok("unwatch_dir", {{"projectId", "never-watched"}}), nullptr);
  touch(app / "second/late");
  ASSERT_TRUE(wait_event("sync", "create", app / "second/late"));
  EXPECT_FALSE(seen("p1", app / "second/late"));
  EXPECT_EQ(core.state->watcher_manager->lock()->watcher_count(), 1u);

  watch("has space", app);  // accepted, but its events cannot be named
  touch(app / "named");
  ASSERT_TRUE(wait_event("sync", "create", app / "named"));
  EXPECT_TRUE(core.app->events_named("fs:change:has space").empty());
}

// Holds the watcher's thread in its first emission until released.
class GateHandle : public testing_support::RecordingAppHandle {
 public:
  std::mutex gate;

 protected:
  // Runs on the watcher's thread, which can read no further records while the test holds the gate.
  void deliver_event(const std::string& event, const Json& payload) override {
    std::lock_guard hold(gate);
    RecordingAppHandle::deliver_event(event, payload);
  }
};

TEST(WatcherOverflow, AFullQueueIsReportedAsAChangeOfTheWatchedFolder) {
  testing_support::TempDir tmp;
  auto app = std::make_shared<GateHandle>();
  watcher::FsWatcherManager manager;
  // Taken before the watch starts, so not even the first event gets through. Declared after the
  // manager, it is also released before the manager is destroyed if an assertion ends the test
  // early.
  std::unique_lock held(app->gate);
  // The returned optional holds a value on failure, so empty means the watch is running.
  ASSERT_FALSE(manager.watch("p", tmp.path().string(), app).has_value());
  int a = ::open((tmp / "a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  int b = ::open((tmp / "b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  // Alternating writes are never merged: far more records than the kernel queue holds.
  for (int i = 0; i < 60000; ++i) ASSERT_EQ(::write(i % 2 ? a : b, "x", 1), 1);
  ::close(a);
  ::close(b);
  // Only after the last write: a watcher free to read meanwhile would drain the queue and might
  // keep it from overflowing.
  held.unlock();
  // Some 16,000 events arrive before the overflow's: look at each once, or the
  // wait itself holds the watcher's thread for seconds on a loaded machine.
  std::size_t looked = 0;
  EXPECT_TRUE(app->wait_for([&](const auto& evs) {
    // `looked` lives outside the predicate and so carries over between its calls. This relies on
    // recorded events only being appended.
    for (; looked < evs.size(); ++looked) {
      const auto& e = evs[looked];
      // The writes themselves are reported under the paths of a and b, so an event naming the
      // folder itself can only stand for the overflow.
      if (e.payload["kind"] == "modify" && e.payload["path"] == tmp.path().string()) return true;
    }
    return false;
  }));
  manager.unwatch("p");
  EXPECT_EQ(manager.watcher_count(), 0u);
}

}  // namespace
