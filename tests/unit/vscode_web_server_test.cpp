// The VS Code Web server manager against a stand-in server (tests/unit/fixtures):
// arguments and environment per provider, the secret, the port, the readiness
// wait and its failures, reuse across projects, and ending the whole process group.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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

json read_json(const fs::path& p) {
  std::ifstream in(p);
  return json::parse(in);
}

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

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Waits for `cond` up to a deadline; false when it never held.
template <typename F>
bool eventually(F cond, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

std::string env_value(const json& record, const std::string& name) {
  return record["env"].contains(name) ? record["env"][name].get<std::string>() : "<unset>";
}

class VsCodeWebServer : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path data = dir / "data";
  fs::path project = dir / "project";
  fs::path record = dir / "record.json";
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
    std::ofstream(bin) << "#!/bin/sh\nexec /usr/bin/node " << VANTOREL_SOURCE_DIR
                       << "/tests/unit/fixtures/fake_vscode_server.js \"$@\"\n";
    fs::permissions(bin, fs::perms::owner_all);
    exe.reset();
    exe.emplace("VANTOREL_VSCODE_WEB", bin.string());
    return bin;
  }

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

  vscode_web::StartContext ctx() { return {vscode_web::SearchPlaces{}, data, {}}; }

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
  ScopedEnv color("FORCE_COLOR", "1"), nocolor("NO_COLOR", "1"), cli("VSCODE_CLI_DATA_DIR", "/inherited");
  ScopedEnv hashed("HASHED_PASSWORD", "inherited");
  fs::path storage = data / "vscode-web";
  struct Case {
    std::string name, provider;
    std::vector<std::string> args;  // "P" port, "T" token file, "F" project folder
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
    ASSERT_EQ(r["argv"].size(), c.args.size());
    std::string token_file;
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      std::string want = c.args[i], got = r["argv"][i];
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
    ASSERT_EQ(secret.size(), 64u);
    for (const auto& a : r["argv"]) EXPECT_EQ(a.get<std::string>().find(secret), std::string::npos);
    std::string base = "http://127.0.0.1:" + port + "/?folder=" + project.string();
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
    EXPECT_FALSE(manager.access()->find("http://127.0.0.1:" + port).has_value());
  }
  // A new secret for every start.
  use_fake("openvscode-server");
  auto first = manager.start("p1", project, ctx()).url;
  manager.stop("p1");
  EXPECT_NE(manager.start("p1", project, ctx()).url, first);
}

TEST_F(VsCodeWebServer, CliDataFolderOfDesktopServeWebComesFromItsOwnVariable) {
  use_fake("code");
  ScopedEnv own("VANTOREL_VSCODE_CLI_DATA_DIR", "~/cli");
  manager.start("p1", project, ctx());
  EXPECT_EQ(env_value(read_json(record), "VSCODE_CLI_DATA_DIR"), (dir / "home" / "cli").string());
}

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
  EXPECT_EQ(b.url, a.url.substr(0, a.url.find("?")) + "?folder=" + (dir.path() / "other%20project").string() +
                       a.url.substr(a.url.find("&tkn=")));
  EXPECT_EQ(manager.size(), 1u);
  manager.stop("B");  // not stored under B: nothing happens
  EXPECT_TRUE(port_open(a.port));
  manager.stop("A");
  EXPECT_TRUE(manager.empty());
  EXPECT_FALSE(port_open(a.port));
}

TEST_F(VsCodeWebServer, AServerThatEndedIsReplacedByANewOneForTheNextProject) {
  ScopedEnv gc("FAKE_GRANDCHILD", (dir / "gc.pid").string());
  auto a = manager.start("A", project, ctx());
  // End the server and its child from outside.
  ::setenv("VANTOREL_VSCODE_WEB_PORT", std::to_string(free_port()).c_str(), 1);
  ASSERT_TRUE(eventually([&] { return port_open(a.port); }));
  std::string pid_text;
  std::ifstream(dir / "gc.pid") >> pid_text;
  pid_t grandchild = std::stoi(pid_text);
  ::kill(-::getpgid(grandchild), SIGKILL);
  ASSERT_TRUE(eventually([&] { return !port_open(a.port); }));
  auto b = manager.start("B", project, ctx());
  EXPECT_NE(b.port, a.port);
  EXPECT_EQ(manager.size(), 1u);
  manager.stop("A");
  EXPECT_EQ(manager.size(), 1u);
  EXPECT_TRUE(port_open(b.port));
}

// A server that ends by itself while shown is reported once, with how it ended, and
// its address is no longer granted to a view; a stop or the manager's release is not
// reported, since the program ended the server itself.
TEST_F(VsCodeWebServer, AServerThatEndsByItselfIsReportedAndItsAddressRevoked) {
  struct Report {
    std::mutex mutex;
    std::vector<std::pair<std::uint16_t, std::string>> seen;
  };
  auto reports = std::make_shared<Report>();
  vscode_web::StartContext context = ctx();
  context.on_exit = [reports](std::uint16_t port, const std::string& message) {
    std::lock_guard lock(reports->mutex);
    reports->seen.emplace_back(port, message);
  };
  auto count = [&] {
    std::lock_guard lock(reports->mutex);
    return reports->seen.size();
  };
  ScopedEnv gc("FAKE_GRANDCHILD", (dir / "gc.pid").string());
  auto a = manager.start("A", project, context);
  std::string origin = "http://127.0.0.1:" + std::to_string(a.port);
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
  EXPECT_FALSE(manager.access()->find(origin));

  ::setenv("VANTOREL_VSCODE_WEB_PORT", std::to_string(free_port()).c_str(), 1);
  manager.start("B", project, context);  // replaces the ended server
  manager.stop("B");
  {
    vscode_web::VsCodeWebManager own;
    own.start("C", project, context);
  }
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
    EXPECT_FALSE(port_open(port));
    EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));
    own.start("p1", project, ctx());
    std::ifstream(dir / "gc.pid") >> pid_text;
    grandchild = std::stoi(pid_text);
  }  // releasing the manager ends its server the same way
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));
}

TEST_F(VsCodeWebServer, AServerThatExitsBeforeListeningIsReportedWithItsOutput) {
  ScopedEnv m("FAKE_MODE", "exit");
  {
    ScopedEnv word("FAKE_STDERR", "  boom\n"), code("FAKE_CODE", "1");
    EXPECT_EQ(start_error(), "VS Code Web exited before it was ready.\n\nProcess exited with status exit status: 1.\n\n"
                             "stderr:\nboom\n");
  }
  {
    ScopedEnv code("FAKE_CODE", "3");
    EXPECT_EQ(start_error(), "VS Code Web exited before it was ready.\n\nProcess exited with status exit status: 3.");
  }
  EXPECT_TRUE(manager.empty());
}

TEST_F(VsCodeWebServer, PortZeroNeverBecomesReadyAndTheServerIsEnded) {
  ScopedEnv gc("FAKE_GRANDCHILD", (dir / "gc.pid").string());
  ScopedEnv p("VANTOREL_VSCODE_WEB_PORT", "0");
  EXPECT_EQ(start_error(), "VS Code Web did not become ready on localhost.");
  std::string pid_text;
  std::ifstream(dir / "gc.pid") >> pid_text;
  EXPECT_TRUE(eventually([&] { return !alive(std::stoi(pid_text)); }));
  EXPECT_TRUE(manager.empty());
}

TEST_F(VsCodeWebServer, AProgramThatCannotStartNamesTheProvider) {
  fs::permissions(dir / "bin" / "openvscode-server", fs::perms::owner_read);
  EXPECT_EQ(start_error(), "Failed to start openvscode-server: Permission denied (os error 13)");
}

TEST_F(VsCodeWebServer, PortRules) {
  struct Case {
    const char* value;
    std::uint16_t want;
  } cases[] = {{"8080", 8080}, {"+8080", 8080}, {"0", 0},       {"65535", 65535}, {"65536", 59494},
               {"-1", 59494},  {" 8080", 59494}, {"80a", 59494}, {"", 59494},      {nullptr, 59494}};
  for (const auto& c : cases) {
    ScopedEnv p("VANTOREL_VSCODE_WEB_PORT", c.value);
    EXPECT_EQ(vscode_web::preferred_port(), c.want) << (c.value ? c.value : "unset");
  }
  // A taken preferred port gives one the system assigns.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ScopedEnv p("VANTOREL_VSCODE_WEB_PORT", std::to_string(ntohs(a.sin_port)));
  std::uint16_t got = vscode_web::reserve_local_port();
  EXPECT_NE(got, ntohs(a.sin_port));
  EXPECT_NE(got, 0);
  ::close(fd);
}

}  // namespace
