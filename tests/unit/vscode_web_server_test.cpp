// The VS Code Web server manager against a stand-in server (tests/unit/fixtures):
// arguments and environment per provider, the secret, the port and who holds it,
// the readiness wait and its failures, reuse across projects, and ending the whole
// process group.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/test_app.h"
#include "vscode_web/manager.h"

using nlohmann::json;
using testing_support::ScopedEnv;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Throws when the file is missing or only half written, since the parser then gets an empty or
// cut-off stream. The port-taking thread further down relies on that to poll until the record is
// complete.
json read_json(const fs::path& p) {
  std::ifstream in(p);
  return json::parse(in);
}

// A finished TCP handshake on loopback is the whole test, so it shows that someone listens there,
// not who. The kernel completes the handshake for a listening socket even if its owner never calls
// accept.
bool port_open(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Signal 0 is never delivered; kill only checks that the pid exists. A process that has ended but
// is not yet reaped still counts as alive, which is why tests that expect an end wrap this in
// eventually().
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Waits for `cond` up to a deadline; false when it never held.
template <typename F>
bool eventually(F cond, std::chrono::seconds limit = std::chrono::seconds(10)) {
  // The steady clock keeps the limit true when the system time is changed during the wait.
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return cond();
}

// The "<unset>" marker keeps an absent variable apart from one that is set to an empty string.
std::string env_value(const json& record, const std::string& name) {
  return record["env"].contains(name) ? record["env"][name].get<std::string>() : "<unset>";
}

// The order of the members matters. `dir` comes first because the paths and variables below are
// built from it, and `manager` comes last so that it is destroyed first, ending its server while
// the other members still exist.
class VsCodeWebServer : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path data = dir / "data";
  fs::path project = dir / "project";
  fs::path record = dir / "record.json";
  // A home inside the temporary folder, so that "~" and home-relative lookups do not reach the
  // real user's files.
  ScopedEnv home{"HOME", (dir / "home").string()};
  ScopedEnv shell{"SHELL", "/bin/sh"};
  ScopedEnv rec{"FAKE_RECORD", record.string()};
  ScopedEnv mode{"FAKE_MODE", nullptr};
  ScopedEnv port_env{"VANTOREL_VSCODE_WEB_PORT", "0"};  // replaced per test
  std::optional<ScopedEnv> exe;
  vscode_web::VsCodeWebManager manager;

  void SetUp() override {
    fs::create_directories(project);
    fs::create_directories(dir / "home");
    use_fake("openvscode-server");
    ::setenv("VANTOREL_VSCODE_WEB_PORT", std::to_string(free_port()).c_str(), 1);
  }

  // The stand-in under a name that gives the provider.
  fs::path use_fake(const std::string& name) {
    fs::path bin = dir / "bin" / name;
    fs::create_directories(bin.parent_path());
    // With `exec`, node takes over the shell's pid. The process the manager started is therefore
    // the one that records its pid, and tests can signal it directly.
    std::ofstream(bin) << "#!/bin/sh\nexec /usr/bin/node " << VANTOREL_SOURCE_DIR
                       << "/tests/unit/fixtures/fake_vscode_server.js \"$@\"\n";
    fs::permissions(bin, fs::perms::owner_all);
    exe.reset();
    exe.emplace("VANTOREL_VSCODE_WEB", bin.string());
    return bin;
  }

  // The zeroed sin_port asks the kernel for any free port, and getsockname reads back which one it
  // gave. Nothing holds the port after the close; as the socket never had a connection, nothing
  // lingers on it either.
  static std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }

  // The search places are empty, so the server is found through the variable that use_fake sets. A
  // test that wants to hear of a server's end fills in on_exit on its own copy.
  vscode_web::StartContext ctx() { return {vscode_web::SearchPlaces{}, data, {}}; }

  // Gives the message of a start that must fail. If the start succeeds, the test is marked as
  // failed and an empty string goes back, so the caller's comparison fails too. Exceptions other
  // than runtime_error pass through.
  std::string start_error(const std::string& id = "p1") {
    try {
      manager.start(id, project, ctx());
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    ADD_FAILURE() << "the start succeeded";
    return {};
  }
};

TEST_F(VsCodeWebServer, EachProviderGetsItsArgumentsEnvironmentAndSecret) {
  // Set in the test's own environment, so that a later "<unset>" or storage path proves the
  // manager removed or replaced the value instead of it merely being absent.
  ScopedEnv color("FORCE_COLOR", "1"), nocolor("NO_COLOR", "1"), cli("VSCODE_CLI_DATA_DIR", "/inherited");
  ScopedEnv hashed("HASHED_PASSWORD", "inherited");
  fs::path storage = data / "vscode-web";
  struct Case {
    std::string name, provider;
    std::vector<std::string> args;  // "P" port, "T" token file, "F" project folder
    // The VSCODE_CLI_DATA_DIR the server should see. For desktop `code` the inherited value is
    // dropped and nothing takes its place.
    std::string cli_data;
  } cases[] = {
      {"openvscode-server", "openvscode-server",
       {"--host", "127.0.0.1", "--port", "P", "--connection-token-file", "T", "--disable-telemetry",
        "--server-data-dir", (storage / "server-data").string(), "--extensions-dir", (storage / "extensions").string(),
        "F"},
       (storage / "cli-data").string()},
      {"my-code-server", "code-server",
       {"--bind-addr", "127.0.0.1:P", "--auth", "password", "--disable-telemetry", "--user-data-dir",
        (storage / "user-data").string(), "--extensions-dir", (storage / "extensions").string(), "F"},
       (storage / "cli-data").string()},
      {"code", "vscode",
       {"serve-web", "--host", "127.0.0.1", "--port", "P", "--connection-token-file", "T",
        "--accept-server-license-terms", "--disable-telemetry", "--server-data-dir",
        (storage / "server-data").string(), "--default-folder", "F"},
       "<unset>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_fake(c.name);
    auto s = manager.start("p1", project, ctx());
    json r = read_json(record);
    std::string port = std::to_string(s.port);
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(r["argv"].size(), c.args.size());
    std::string token_file;
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      std::string want = c.args[i], got = r["argv"][i];
      // The token file's path is not predicted. It is only remembered, to check later that the
      // file is gone.
      if (want == "T") {
        token_file = got;
        continue;
      }
      if (want == "F") want = project.string();
      if (want.find('P') != std::string::npos && want.size() <= 12) want.replace(want.find('P'), 1, port);
      EXPECT_EQ(got, want) << "argument " << i;
    }
    EXPECT_EQ(s.provider, c.provider);
    EXPECT_EQ(s.project_id, "p1");
    EXPECT_EQ(env_value(r, "VSCODE_CLI_DATA_DIR"), c.cli_data);
    EXPECT_EQ(env_value(r, "FORCE_COLOR"), "<unset>");
    EXPECT_EQ(env_value(r, "NO_COLOR"), "<unset>");
    EXPECT_EQ(env_value(r, "HASHED_PASSWORD"), "<unset>");
    EXPECT_NE(env_value(r, "PATH").find("/usr/bin"), std::string::npos);

    // The secret: never on the command line; a private token file (gone once the
    // server is up) whose token the address carries, or a password in the
    // environment with which the manager signed in.
    std::string secret = c.provider == "code-server" ? env_value(r, "PASSWORD") : r.value("token", "");
    // Must hold before the search below: an empty secret would be found at position 0 of every
    // argument.
    ASSERT_EQ(secret.size(), 64u);
    for (const auto& a : r["argv"]) EXPECT_EQ(a.get<std::string>().find(secret), std::string::npos);
    std::string base = "http://127.0.0.1:" + port + "/?folder=" + project.string();
    // Grants are looked up by origin alone, meaning scheme, host and port without path or query.
    auto grant = manager.access()->find("http://127.0.0.1:" + port);
    ASSERT_TRUE(grant.has_value());
    if (c.provider == "code-server") {
      EXPECT_EQ(s.url, base);
      ASSERT_TRUE(grant->cookie.has_value());
      EXPECT_EQ(grant->cookie->name, "code-server-session");
      EXPECT_EQ(grant->cookie->value, "s3ss10n");
    } else {
      EXPECT_EQ(s.url, base + "&tkn=" + secret);
      EXPECT_EQ(r["tokenMode"], 0600);
      EXPECT_EQ(r["tokenDirMode"], 0700);
      EXPECT_FALSE(fs::exists(token_file));
      EXPECT_FALSE(grant->cookie.has_value());
      EXPECT_EQ(env_value(r, "PASSWORD"), "<unset>");
    }
    manager.stop("p1");
    // Ending the server takes the grant for its origin away as well.
    EXPECT_FALSE(manager.access()->find("http://127.0.0.1:" + port).has_value());
  }
  // A new secret for every start.
  use_fake("openvscode-server");
  // Project, folder and preferred port are the same for both starts, so the token is the part of
  // the address expected to differ.
  auto first = manager.start("p1", project, ctx()).url;
  manager.stop("p1");
  EXPECT_NE(manager.start("p1", project, ctx()).url, first);
}

TEST_F(VsCodeWebServer, CliDataFolderOfDesktopServeWebComesFromItsOwnVariable) {
  use_fake("code");
  // Even for desktop `code`, which otherwise gets no such folder, this variable sets one, with "~"
  // expanded against the fixture's HOME.
  ScopedEnv own("VANTOREL_VSCODE_CLI_DATA_DIR", "~/cli");
  manager.start("p1", project, ctx());
  EXPECT_EQ(env_value(read_json(record), "VSCODE_CLI_DATA_DIR"), (dir / "home" / "cli").string());
}

// The answer for B carries B's id and folder, but the server stays stored under A. Only a stop of
// A can end it.
TEST_F(VsCodeWebServer, ReuseAnswersTheRunningServerOpenedOnTheRequestedFolder) {
  auto a = manager.start("A", project, ctx());
  fs::path other = dir / "other project";
  fs::create_directories(other);
  fs::remove(record);
  auto b = manager.start("B", other, ctx());
  EXPECT_FALSE(fs::exists(record)) << "a second server was started";
  EXPECT_EQ(b.project_id, "B");
  EXPECT_EQ(b.port, a.port);
  EXPECT_EQ(b.provider, a.provider);
  // The expected address is A's up to the "?", then the new folder with its space as %20, then A's
  // token unchanged.
  EXPECT_EQ(b.url, a.url.substr(0, a.url.find("?")) + "?folder=" + (dir.path() / "other%20project").string() +
                       a.url.substr(a.url.find("&tkn=")));
  EXPECT_EQ(manager.size(), 1u);
  manager.stop("B");  // not stored under B: nothing happens
  EXPECT_TRUE(port_open(a.port));
  manager.stop("A");
  EXPECT_TRUE(manager.empty());
  EXPECT_FALSE(port_open(a.port));
}

// The server that replaces one that ended answers at its address with its secret, so
// the workbenches still open on the old one keep their page; another port only when
// something else took the old one meanwhile.
TEST_F(VsCodeWebServer, AServerThatEndedIsReplacedOnItsAddressForTheNextProject) {
  ScopedEnv gc("FAKE_GRANDCHILD", (dir / "gc.pid").string());
  auto end_from_outside = [&](std::uint16_t port) {
    ASSERT_TRUE(eventually([&] { return port_open(port); }));
    std::string pid_text;
    std::ifstream(dir / "gc.pid") >> pid_text;
    ::kill(-::getpgid(std::stoi(pid_text)), SIGKILL);
    ASSERT_TRUE(eventually([&] { return !port_open(port); }));
  };
  auto a = manager.start("A", project, ctx());
  ::setenv("VANTOREL_VSCODE_WEB_PORT", std::to_string(free_port()).c_str(), 1);
  end_from_outside(a.port);
  auto b = manager.start("B", project, ctx());
  // The variable was pointed at another free port after A started, so getting A's port back shows
  // that it came from the ended server and not from the setting.
  EXPECT_EQ(b.port, a.port);
  EXPECT_EQ(b.url, a.url);
  EXPECT_EQ(manager.size(), 1u);
  // The replacement is stored under B and A's entry is gone, so this stop finds nothing to end.
  manager.stop("A");
  EXPECT_EQ(manager.size(), 1u);
  EXPECT_TRUE(port_open(b.port));

  end_from_outside(b.port);
  int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(b.port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int reuse = 1;  // past the old server's connections lingering in TIME_WAIT
  ::setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  // Runs while `taken` still listens. Closing that socket first would free the address, and C
  // would get the old port again.
  auto c = manager.start("C", project, ctx());
  ::close(taken);
  EXPECT_NE(c.port, b.port);
  EXPECT_EQ(c.url.substr(c.url.find("&tkn=")), b.url.substr(b.url.find("&tkn=")));
}

// A server that ends by itself while shown is reported once, with how it ended, and
// its address is no longer granted to a view; a stop or the manager's release is not
// reported, since the program ended the server itself.
TEST_F(VsCodeWebServer, AServerThatEndsByItselfIsReportedAndItsAddressRevoked) {
  struct Report {
    // The callback may run on a thread other than the test's, so both sides take this lock.
    std::mutex mutex;
    std::vector<std::pair<std::uint16_t, std::string>> seen;
  };
  // The fixture's manager outlives the locals of the test body. The callback therefore owns a
  // share of the reports instead of referring to the stack.
  auto reports = std::make_shared<Report>();
  vscode_web::StartContext context = ctx();
  context.on_exit = [reports](std::uint16_t port, const std::string& message) {
    std::lock_guard lock(reports->mutex);
    reports->seen.emplace_back(port, message);
  };
  // Takes the lock itself, so it must not be called while the lock is held: std::mutex is not
  // recursive.
  auto count = [&] {
    std::lock_guard lock(reports->mutex);
    return reports->seen.size();
  };
  ScopedEnv gc("FAKE_GRANDCHILD", (dir / "gc.pid").string());
  auto a = manager.start("A", project, context);
  std::string origin = "http://127.0.0.1:" + std::to_string(a.port);
  // Checked before the kill, so that the missing grant afterwards means it was revoked and not
  // that it was never given.
  ASSERT_TRUE(manager.access()->find(origin));
  ::kill(-::getpgid(std::stoi([&] {
           std::string pid_text;
           std::ifstream(dir / "gc.pid") >> pid_text;
           return pid_text;
         }())),
         SIGKILL);
  ASSERT_TRUE(eventually([&] { return count() == 1; }));
  {
    std::lock_guard lock(reports->mutex);
    EXPECT_EQ(reports->seen[0].first, a.port);
    EXPECT_EQ(reports->seen[0].second, "VS Code Web stopped running.\n\nProcess exited with status signal: 9 (SIGKILL).");
  }
  // Looked up without waiting, so the grant must already be revoked when the report arrives.
  EXPECT_FALSE(manager.access()->find(origin));

  ::setenv("VANTOREL_VSCODE_WEB_PORT", std::to_string(free_port()).c_str(), 1);
  manager.start("B", project, context);  // replaces the ended server
  manager.stop("B");
  {
    vscode_web::VsCodeWebManager own;
    own.start("C", project, context);
  }
  // An absence cannot be waited for, so a wrong late report gets some time to arrive. Of the three
  // servers only A ended by itself; B's stop and C's release must leave the count at 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(count(), 1u);
}

TEST_F(VsCodeWebServer, StopEndsTheWholeProcessGroupAndFreesThePort) {
  ScopedEnv gc("FAKE_GRANDCHILD", (dir / "gc.pid").string());
  ScopedEnv chatty("FAKE_CHATTY", "3000000");  // more than a pipe holds: the output is drained from the start
  std::uint16_t port;
  pid_t grandchild;
  {
    vscode_web::VsCodeWebManager own;
    port = own.start("p1", project, ctx()).port;
    std::string pid_text;
    std::ifstream(dir / "gc.pid") >> pid_text;
    grandchild = std::stoi(pid_text);
    EXPECT_TRUE(alive(grandchild));
    own.stop("p1");
    // Checked at once, because stop may return only when the port is free. The child's end is
    // waited for instead, as its pid can outlast it until it is reaped.
    EXPECT_FALSE(port_open(port));
    EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));
    own.start("p1", project, ctx());
    // The second server has written its own child's pid over the first one.
    std::ifstream(dir / "gc.pid") >> pid_text;
    grandchild = std::stoi(pid_text);
  }  // releasing the manager ends its server the same way
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));
}

// With the leader dead the port is closed and the server looks ended, yet its group still has a
// member. Cleaning up must therefore address the group and not depend on the leader still running.
TEST_F(VsCodeWebServer, AServerWhoseLeaderExitedHasItsRemainingProcessesEndedByStopAndByRelease) {
  ScopedEnv gc("FAKE_GRANDCHILD", (dir / "gc.pid").string());
  for (bool by_stop : {true, false}) {
    SCOPED_TRACE(by_stop ? "stop" : "release");
    pid_t grandchild;
    {
      vscode_web::VsCodeWebManager own;
      auto s = own.start("p1", project, ctx());
      std::string pid_text;
      std::ifstream(dir / "gc.pid") >> pid_text;
      grandchild = std::stoi(pid_text);
      ::kill(read_json(record)["pid"].get<pid_t>(), SIGKILL);  // the leader alone
      ASSERT_TRUE(eventually([&] { return !port_open(s.port); }));
      // The child must have survived the leader, or the last check would pass without any cleaning
      // up.
      ASSERT_TRUE(alive(grandchild));
      // Without the stop, the end of this block destroys the manager, which must have the same
      // effect.
      if (by_stop) own.stop("p1");
    }
    EXPECT_TRUE(eventually([&] { return !alive(grandchild); })) << "the leader's child runs on";
  }
}

TEST_F(VsCodeWebServer, AServerThatExitsBeforeListeningIsReportedWithItsOutput) {
  ScopedEnv m("FAKE_MODE", "exit");
  {
    // The report shows the server's standard error without its two leading spaces. When nothing
    // was written, as in the second case, the "stderr:" part is left out and the message ends
    // after the status.
    ScopedEnv word("FAKE_STDERR", "  boom\n"), code("FAKE_CODE", "1");
    EXPECT_EQ(start_error(), "VS Code Web exited before it was ready.\n\nProcess exited with status exit status: 1.\n\n"
                             "stderr:\nboom\n");
  }
  {
    ScopedEnv code("FAKE_CODE", "3");
    EXPECT_EQ(start_error(), "VS Code Web exited before it was ready.\n\nProcess exited with status exit status: 3.");
  }
  // A start that failed leaves no entry, so a later start is not held up by it.
  EXPECT_TRUE(manager.empty());
}

TEST_F(VsCodeWebServer, PortZeroNeverBecomesReadyAndTheServerIsEnded) {
  ScopedEnv gc("FAKE_GRANDCHILD", (dir / "gc.pid").string());
  // "0" is a valid value, not the same as unset, and is passed on as it is. No client can connect
  // to port 0, so the readiness wait runs out and the launched group has to be ended.
  ScopedEnv p("VANTOREL_VSCODE_WEB_PORT", "0");
  EXPECT_EQ(start_error(), "VS Code Web did not become ready on localhost.");
  std::string pid_text;
  std::ifstream(dir / "gc.pid") >> pid_text;
  EXPECT_TRUE(eventually([&] { return !alive(std::stoi(pid_text)); }));
  EXPECT_TRUE(manager.empty());
}

// Another program on a port of `address` (an IPv4 or IPv6 address that reaches
// 127.0.0.1): it listens, accepts and keeps what it receives.
class OtherProgram {
 public:
  // The port is bound and listening when the constructor returns. The address is tried as IPv4
  // first; text that does not parse as such, for example "::", is taken as IPv6.
  explicit OtherProgram(std::uint16_t port, const std::string& address = "127.0.0.1") {
    // Large enough for either address family; `len` tells bind how much of it is used.
    sockaddr_storage s{};
    socklen_t len;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&s);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&s);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      len = sizeof *v4;
    } else {
      ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      len = sizeof *v6;
    }
    int listener = ::socket(s.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&s), len) != 0 || ::listen(listener, 8) != 0)
      ADD_FAILURE() << "could not take port " << port << " on " << address;
    // The listener stays at index 0, which serve() relies on to tell it from connections. The
    // thread starts only after this, since it uses the list without a lock.
    fds_.push_back({listener, POLLIN, 0});
    thread_ = std::thread([this] { serve(); });
  }
  // Joins through received(), because destroying a std::thread that is still joinable ends the
  // program. A second call finds no thread and no descriptors and gives the same text.
  ~OtherProgram() { received(); }
  // Everything it received; it stops listening.
  std::string received() {
    // The order lets the class do without a lock: once the thread is joined, only the caller
    // touches the descriptors and the text. The poll timeout of 50 ms bounds the wait for the
    // thread to see the flag.
    done_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& f : fds_) ::close(f.fd);
    fds_.clear();
    return received_;
  }

 private:
  void serve() {
    while (!done_) {
      ::poll(fds_.data(), fds_.size(), 50);
      // Goes by index because accepting a connection appends to the vector and may move its
      // storage. The new entry has empty revents, so it is passed over until the next poll.
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (!(fds_[i].revents & POLLIN)) continue;
        if (i == 0) {
          fds_.push_back({::accept(fds_[0].fd, nullptr, nullptr), POLLIN, 0});
          continue;
        }
        char buf[4096];
        ssize_t n = ::read(fds_[i].fd, buf, sizeof buf);
        // At the end of a stream, or on a failed read, the entry stops asking for input; poll
        // would otherwise report it again at once. Its descriptor stays open until received().
        if (n > 0) received_.append(buf, n);
        else fds_[i].events = 0;
      }
    }
  }
  std::vector<pollfd> fds_;
  std::atomic<bool> done_{false};
  std::thread thread_;
  std::string received_;
};

// Servers started with a token file record a token; for code-server the secret is the password in
// its environment. If neither is there the result is "<unset>", which fails the callers' check for
// 64 characters where they make it.
std::string secret_of(const json& record) {
  return record.contains("token") ? record["token"].get<std::string>() : env_value(record, "PASSWORD");
}

TEST_F(VsCodeWebServer, AnotherProgramListeningOnThePortGetsNoSecretAndTheStartFails) {
  // The server never listens; the other program takes its port once it has
  // started, as another user's program can before a server binds.
  ScopedEnv silent("FAKE_MODE", "silent");
  // Three ways to hold the port: on the very address the server would use, on all IPv4 addresses,
  // and on the IPv6 wildcard.
  struct Case {
    const char* name;
    const char* address;  // where the other program listens
  } cases[] = {{"code-server", "127.0.0.1"}, {"openvscode-server", "0.0.0.0"}, {"code-server", "::"}};
  for (const auto& [name, address] : cases) {
    SCOPED_TRACE(std::string(name) + " against " + address);
    use_fake(name);
    // Otherwise the thread below would read the previous round's record and take the wrong port.
    fs::remove(record);
    // Lets the thread give up when the start ends before a record could be read; without it the
    // join would never return.
    std::atomic<bool> failed{false};
    std::optional<OtherProgram> other;
    std::uint16_t taken = 0;
    // start_error() blocks until the start has failed, so the port has to be taken from a second
    // thread in the meantime.
    std::thread taker([&] {
      json r;
      while (!failed && r.is_null()) {
        try {
          r = read_json(record);
        } catch (const std::exception&) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      if (r.is_null()) return;
      std::vector<std::string> argv = r["argv"];
      auto at = std::find_if(argv.begin(), argv.end(), [](auto& a) { return a == "--port" || a == "--bind-addr"; });
      taken = static_cast<std::uint16_t>(std::stoi(at[1].substr(at[1].find(':') + 1)));
      other.emplace(taken, address);
    });
    std::string error = start_error();
    failed = true;
    // `other` and `taken` are written by the thread without a lock and may be read only after the
    // join.
    taker.join();
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(error, "Another program holds port " + std::to_string(taken) +
                         " on 127.0.0.1, so VS Code Web was stopped without being opened. Close that program, or "
                         "set VANTOREL_VSCODE_WEB_PORT to a free port.");
    json r = read_json(record);
    ASSERT_EQ(secret_of(r).size(), 64u);
    std::string received = other->received();
    EXPECT_EQ(received.find(secret_of(r)), std::string::npos) << received;
    EXPECT_FALSE(manager.access()->find("http://127.0.0.1:" + std::to_string(taken)).has_value());
    EXPECT_TRUE(manager.empty());
    EXPECT_TRUE(eventually([&] { return !alive(r["pid"].get<pid_t>()); })) << "the started server still runs";
  }
}

TEST_F(VsCodeWebServer, ARunningServerThatNoLongerHoldsItsPortIsNotReused) {
  auto a = manager.start("A", project, ctx());
  // Kept because B's start overwrites the file.
  json first = read_json(record);
  ::kill(first["pid"].get<pid_t>(), SIGUSR1);  // it closes its listening socket and runs on
  ASSERT_TRUE(eventually([&] { return !port_open(a.port); }));
  OtherProgram other(a.port);
  auto b = manager.start("B", project, ctx());
  // The process still runs, so being alive is not enough for reuse: it must also hold its port.
  // The old server is then ended, and its secret must not have reached the new holder.
  EXPECT_NE(b.port, a.port);
  EXPECT_NE(read_json(record)["pid"], first["pid"]) << "a new server was not started";
  EXPECT_TRUE(eventually([&] { return !alive(first["pid"].get<pid_t>()); })) << "the old server still runs";
  EXPECT_EQ(other.received().find(secret_of(first)), std::string::npos);
}

TEST_F(VsCodeWebServer, AProgramThatCannotStartNamesTheProvider) {
  // The file is still there to be found, but without an execute bit the system refuses to run it,
  // for root too.
  fs::permissions(dir / "bin" / "openvscode-server", fs::perms::owner_read);
  EXPECT_EQ(start_error(), "Failed to start openvscode-server: Permission denied (os error 13)");
}

// Accepts decimal digits with at most one leading plus and a value up to 65535. Leading zeros are
// allowed and do not mean octal: "048191" is 48191. Everything else, including spaces, a minus
// sign, overflow, empty and unset, gives 59494.
TEST_F(VsCodeWebServer, PortRules) {
  struct Case {
    const char* value;
    std::uint16_t want;
  } cases[] = {{"8080", 8080},     {"+8080", 8080},   {"0", 0},         {"65535", 65535},
               {"048191", 48191},  {"+0008080", 8080}, {"65536", 59494},  {"0065536", 59494},
               {"99999999999999999999", 59494},       {"-1", 59494},     {" 8080", 59494},
               {"80a", 59494},     {"+", 59494},      {"", 59494},      {nullptr, 59494}};
  for (const auto& c : cases) {
    ScopedEnv p("VANTOREL_VSCODE_WEB_PORT", c.value);
    EXPECT_EQ(vscode_web::preferred_port(), c.want) << (c.value ? c.value : "unset");
  }
  // A taken preferred port gives one the system assigns.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bound but never listening: a connection attempt would be refused as on a free port, so the
  // reservation has to notice the holder in some other way. The socket stays open until the checks
  // are done.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ScopedEnv p("VANTOREL_VSCODE_WEB_PORT", std::to_string(ntohs(a.sin_port)));
  std::uint16_t got = vscode_web::reserve_local_port();
  EXPECT_NE(got, ntohs(a.sin_port));
  EXPECT_NE(got, 0);
  ::close(fd);
}

// A connection whose server side closed first leaves that side in TIME_WAIT on the
// server's port for a minute, as a server's sign-in answer or its end does. The
// listener is made as servers make theirs, with address reuse.
std::uint16_t port_left_in_time_wait() {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int reuse = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The served end is closed before the client's because the side that closes first is the one
  // that enters TIME_WAIT. The other way round, the client's port would linger instead.
  int served = ::accept(listener, nullptr, nullptr);
  ::close(served);
  char b;
  EXPECT_EQ(::read(client, &b, 1), 0);  // the server's end has arrived
  ::close(client);
  ::close(listener);
  return ntohs(a.sin_port);
}

TEST_F(VsCodeWebServer, ThePreferredPortStaysAcrossAStopAndARestartWhileTheOldConnectionsLinger) {
  std::uint16_t lingering = port_left_in_time_wait();
  ::setenv("VANTOREL_VSCODE_WEB_PORT", std::to_string(lingering).c_str(), 1);
  // A bind without address reuse is refused on such a port. The reservation must allow for
  // lingering connections and still refuse a port that a socket really holds, as PortRules checks.
  EXPECT_EQ(vscode_web::reserve_local_port(), lingering);

  // The view's connections are open while the server ends: the server's side of
  // each closes first and lingers on the port.
  std::uint16_t preferred = free_port();
  ::setenv("VANTOREL_VSCODE_WEB_PORT", std::to_string(preferred).c_str(), 1);
  // Starts a server, fetches one page and hands back the port with the connection still open. The
  // caller must pass the socket to view_sees_the_end, which closes it.
  auto start_with_a_view = [&](vscode_web::VsCodeWebManager& m) {
    std::uint16_t port = m.start("p1", project, ctx()).port;
    int view = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(view, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // A page answered, and the connection kept for the next request.
    std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", answer;
    EXPECT_EQ(::write(view, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    char buf[512];
    // The answer may come in pieces, so it reads until the page's marker appears; the end of the
    // stream or an error also stops the loop.
    for (ssize_t n; answer.find("fake-vscode") == std::string::npos && (n = ::read(view, buf, sizeof buf)) > 0;)
      answer.append(buf, n);
    return std::pair{port, view};
  };
  // A read of 0 means the server closed its side in an orderly way. Closing the view only after
  // that makes the server's side the one that lingers.
  auto view_sees_the_end = [](int view) {
    char b;
    EXPECT_EQ(::read(view, &b, 1), 0);
    ::close(view);
  };
  std::optional<vscode_web::VsCodeWebManager> run;  // one run of the program
  run.emplace();
  auto [port, view] = start_with_a_view(*run);
  ASSERT_EQ(port, preferred);
  run->stop("p1");
  view_sees_the_end(view);
  std::tie(port, view) = start_with_a_view(*run);
  EXPECT_EQ(port, preferred) << "after a stop and a start";
  run.reset();  // the program quits: its state goes, and its server with it
  view_sees_the_end(view);
  run.emplace();
  // The new manager knows nothing of the earlier run, so the port can only come from the variable,
  // and the lingering connections must not push it elsewhere.
  EXPECT_EQ(run->start("p1", project, ctx()).port, preferred) << "after a restart";
}

}  // namespace
