// The updater against a real HTTPS server on loopback (tests/support/update_server.py)
// with a certificate made for the run: manifest loading, the verified download with
// its progress, and the launch of a downloaded installer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/test_app.h"
#include "updates/installer_launch.h"
#include "updates/updater.h"
#include "util/fd.h"
#include "util/process.h"
#include "util/shared_library.h"

using namespace updates;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

std::string sha256_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  char buf[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    out += buf;
  }
  return out;
}

void write_file(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The server process with its own certificate; files are served from root().
// With `plain_root` it serves that folder over plain HTTP instead, without TLS.
class UpdateServer {
 public:
  explicit UpdateServer(std::optional<fs::path> plain_root = std::nullopt) : plain_(plain_root.has_value()) {
    std::vector<std::string> args{"python3", std::string(VANTOREL_SOURCE_DIR) + "/tests/support/update_server.py"};
    if (plain_) {
      args.insert(args.end(), {"--plain", "--root", plain_root->string()});
    } else {
      fs::create_directories(dir_ / "www");
      auto made = util::run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                     "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", (dir_ / "key.pem").string(),
                                     "-out", ca().string(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                     "subjectAltName=IP:127.0.0.1"},
                                    std::chrono::seconds(30));
      if (!made.success()) throw std::runtime_error("openssl: " + made.err);
      args.insert(args.end(), {"--root", root().string(), "--cert", ca().string(), "--key", (dir_ / "key.pem").string()});
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    // Wait for "PORT <n>" with a deadline.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[64];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("the update server did not start: " + line);
    port_ = std::stoi(line.substr(5));
  }
  ~UpdateServer() {
    ::close(stdin_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  fs::path ca() const { return dir_ / "ca.pem"; }
  fs::path root() const { return dir_ / "www"; }
  std::string url(const std::string& path) const {
    return (plain_ ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_) + path;
  }

 private:
  bool plain_;
  TempDir dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

class UpdatesOverHttps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new UpdateServer();
    plain_server_ = new UpdateServer(server_->root());
  }
  static void TearDownTestSuite() {
    delete plain_server_;
    delete server_;
    server_ = plain_server_ = nullptr;
  }

  void SetUp() override {
    options_.manifest_http.ca_file = options_.download_http.ca_file = server_->ca().string();
    options_.manifest_http.limits.total = std::chrono::seconds(20);
    options_.download_http.limits.headers = std::chrono::seconds(20);
    options_.download_http.limits.stall = std::chrono::seconds(30);
    options_.update_root = home_ / "cache" / "Vantorel" / "updates";
    options_.current_version = "26.6.1";
    options_.getenv = [this](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "UPDATE_MANIFEST_URL") return manifest_url_;
      return std::nullopt;
    };
  }

  // Publishes a manifest named `name` whose Linux entry points at `installer_path`
  // and describes `data` (size and digest overridable).
  void publish(const std::string& installer_path, const std::string& data, std::optional<std::uint64_t> size = {},
               std::optional<std::string> digest = {}, const std::string& type = "AppImage") {
    manifest_ = Json::parse(R"({"app":"Vantorel","latest_version":"26.7.0","min_supported_version":"26.0.0",
      "channel":"stable","date_updated":"2026-07-01","changelog_url":"https://example.com/c","force_update":false,
      "notes":[],"downloads":{}})");
    manifest_["downloads"]["linux"]["x64"] = {{"url", installer_path.rfind("https", 0) == 0 ? installer_path : server_->url(installer_path)},
                                              {"sha256", digest.value_or(sha256_hex(data))},
                                              {"file_size", size.value_or(data.size())},
                                              {"installer_type", type}};
    write_file(server_->root() / "stable.json", manifest_.dump());
    manifest_url_ = server_->url("/files/stable.json");
  }

  std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const UpdateError& e) {
      return e.what();
    }
    return "";
  }

  fs::path version_dir() const { return options_.update_root / "26.7.0"; }

  static UpdateServer* server_;
  // The same files over plain HTTP, live: a redirect there must be refused for its scheme.
  static UpdateServer* plain_server_;
  TempDir home_;
  UpdaterOptions options_;
  std::string manifest_url_;
  Json manifest_;
};

UpdateServer* UpdatesOverHttps::server_ = nullptr;
UpdateServer* UpdatesOverHttps::plain_server_ = nullptr;

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

}  // namespace

TEST_F(UpdatesOverHttps, ChecksAPublishedManifest) {
  publish("/files/app.AppImage", "installer");
  UpdateCheckResult r = check_for_updates(options_);
  EXPECT_TRUE(r.update_available);
  EXPECT_EQ(r.message, "Vantorel 26.7.0 is available.");
  ASSERT_TRUE(r.download);
  EXPECT_EQ(r.download->installer_type, "AppImage");
}

TEST_F(UpdatesOverHttps, ManifestLoadFailuresCarryTheirSentences) {
  publish("/files/app.AppImage", "installer");
  write_file(server_->root() / "page.html", "<html><body>Hello</body></html>");
  write_file(server_->root() / "dup.json", R"({"app":"Vantorel","app":"Other"})");
  struct Case {
    std::string url;
    std::string prefix;
  } cases[] = {
      {server_->url("/status/404"), "The update server returned an error: HTTP status client error (404"},
      {server_->url("/files/page.html"), "The production update manifest contains invalid JSON: "},
      {server_->url("/files/dup.json"), "The production update manifest contains invalid JSON: duplicate field `app`"},
      {server_->url("/redirect?to=" + plain_server_->url("/files/stable.json")), "Unable to connect to the update server: "},
      {"http://127.0.0.1:9/stable.json", "The production manifest must use HTTPS in production mode."},
  };
  for (const auto& c : cases) {
    manifest_url_ = c.url;
    std::string got = error_of([&] { check_for_updates(options_); });
    EXPECT_TRUE(starts_with(got, c.prefix)) << c.url << " -> " << got;
  }
  // A server whose certificate is not trusted is not a server.
  manifest_url_ = server_->url("/files/stable.json");
  options_.manifest_http.ca_file = "/etc/ssl/certs/ca-certificates.crt";
  EXPECT_TRUE(starts_with(error_of([&] { check_for_updates(options_); }), "Unable to connect to the update server: "));
  // A redirect within https is followed.
  options_.manifest_http.ca_file = server_->ca().string();
  manifest_url_ = server_->url("/redirect?to=" + server_->url("/files/stable.json"));
  EXPECT_EQ(error_of([&] { check_for_updates(options_); }), "");
}

TEST_F(UpdatesOverHttps, DownloadsVerifiesAndReportsProgressInOrder) {
  std::string data(200'000, 'x');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  write_file(server_->root() / "app.AppImage", data);
  std::string upper = sha256_hex(data);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  publish("/files/app.AppImage", data, {}, upper);

  std::vector<DownloadProgress> events;
  DownloadedUpdate done = download_update(options_, [&](const DownloadProgress& p) { events.push_back(p); });
  EXPECT_EQ(done.path, (version_dir() / "app.AppImage").string());
  EXPECT_EQ(done.installer_type, "AppImage");
  EXPECT_EQ(done.version, "26.7.0");
  EXPECT_EQ(read_file(done.path), data);
  EXPECT_FALSE(fs::exists(version_dir() / "app.download"));

  ASSERT_GE(events.size(), 2u);
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GT(events[i].downloaded_bytes, events[i - 1].downloaded_bytes);
  EXPECT_EQ(events.back().downloaded_bytes, data.size());
  EXPECT_EQ(events.back().total_bytes, data.size());
  EXPECT_DOUBLE_EQ(events.back().percent, 100.0);
  EXPECT_EQ(events.back().to_json().dump(), R"({"downloadedBytes":200000,"totalBytes":200000,"percent":100.0})");

  // Private to this user: folders 0700, the file 0600.
  for (const fs::path& p : {options_.update_root.parent_path(), options_.update_root, version_dir()})
    EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_all) << p;
  EXPECT_EQ(fs::status(done.path).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // Without a Content-Length the published size is the total; a second download
  // replaces the first, and folders that were opened to others meanwhile are
  // narrowed to 0700 again.
  const std::vector<fs::path> folders{options_.update_root.parent_path(), options_.update_root, version_dir()};
  for (const fs::path& p : folders) fs::permissions(p, fs::perms::all);
  publish("/nolength/app.AppImage", data);
  events.clear();
  download_update(options_, [&](const DownloadProgress& p) { events.push_back(p); });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().total_bytes, data.size());
  EXPECT_EQ(read_file(done.path), data);
  for (const fs::path& p : folders) EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_all) << p;
}

TEST_F(UpdatesOverHttps, AnyInstallerNameDownloadsBesideItsPartialFile) {
  // "setup.download" would be its own partial file by the extension rule.
  std::string data(10'000, 'n');
  for (const char* name : {"setup.download", "setup", ".download", "v2.download.download"}) {
    write_file(server_->root() / name, data);
    publish(std::string("/files/") + name, data);
    std::string got = error_of([&] {
      DownloadedUpdate done = download_update(options_, nullptr);
      EXPECT_EQ(done.path, (version_dir() / name).string());
      EXPECT_EQ(read_file(done.path), data) << name;
    });
    EXPECT_EQ(got, "") << name;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(version_dir())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{name});
    fs::remove(version_dir() / name);
  }
}

TEST_F(UpdatesOverHttps, BadDownloadsFailAndLeaveNoPartialFile) {
  std::string data(50'000, 'z');
  write_file(server_->root() / "app.AppImage", data);
  write_file(server_->root() / "short.AppImage", data.substr(0, 40'000));
  const std::string verification = "Update verification failed. The downloaded file may be corrupted or unsafe.";
  struct Case {
    const char* name;
    std::string path;
    std::uint64_t size;
    std::string digest;
    std::string prefix;
  } cases[] = {
      {"wrong digest", "/files/app.AppImage", data.size(), std::string(64, '0'), verification},
      {"short body", "/files/short.AppImage", data.size(), sha256_hex(data), verification},
      {"one byte fewer published", "/files/app.AppImage", data.size() - 1, sha256_hex(data), verification},
      {"over-long body", "/long/app.AppImage", data.size(), sha256_hex(data), verification},
      {"error status", "/status/500", data.size(), sha256_hex(data), "The update download returned an error: HTTP status server error (500"},
      {"redirect to http", "/redirect?to=" + plain_server_->url("/files/app.AppImage"), data.size(), sha256_hex(data),
       "Failed to download the update: "},
      {"scheme in capitals", "HTTPS://127.0.0.1:9/app.AppImage", data.size(), sha256_hex(data),
       "Local installer paths are not allowed in production mode."},
  };
  for (const auto& c : cases) {
    std::string path = c.path;
    if (starts_with(path, "HTTPS")) {
      publish("https://x", data, c.size, c.digest);  // then put the address in as written
      manifest_["downloads"]["linux"]["x64"]["url"] = path;
      write_file(server_->root() / "stable.json", manifest_.dump());
    } else {
      publish(path, data, c.size, c.digest);
    }
    // The partial file is held open from the first chunk on, so that what reached
    // the disk can be seen after its name is gone: never more than the published size.
    util::UniqueFd partial;
    std::string got = error_of([&] {
      download_update(options_, [&](const DownloadProgress&) {
        if (!partial) partial.reset(::open((version_dir() / "app.download").c_str(), O_RDONLY | O_CLOEXEC));
      });
    });
    EXPECT_TRUE(starts_with(got, c.prefix)) << c.name << ": " << got;
    EXPECT_TRUE(fs::is_empty(version_dir())) << c.name;
    struct stat st {};
    if (partial && ::fstat(partial.get(), &st) == 0) {
      EXPECT_LE(static_cast<std::uint64_t>(st.st_size), c.size) << c.name;
    }
    if (std::string(c.name) == "over-long body") {
      EXPECT_TRUE(partial) << "no chunk of the over-long body was written";
    }
  }
}

TEST_F(UpdatesOverHttps, StalledDownloadFailsWhileASlowOneFinishes) {
  std::string data(64, 's');
  write_file(server_->root() / "app.AppImage", data);
  options_.download_http.limits.stall = std::chrono::milliseconds(1500);
  // The first answer's headers must come within a second; a body that keeps moving may take longer.
  options_.download_http.limits.headers = std::chrono::seconds(1);

  publish("/slow/app.AppImage", data);
  EXPECT_EQ(error_of([&] { download_update(options_, nullptr); }), "");

  publish("/stall/app.AppImage", data);
  std::string got = error_of([&] { download_update(options_, nullptr); });
  EXPECT_TRUE(starts_with(got, "The update download was interrupted: ")) << got;
  EXPECT_FALSE(fs::exists(version_dir() / "app.download"));
}

TEST_F(UpdatesOverHttps, TrickleFailsWhileASlowButMovingDownloadFinishes) {
  // Below 1 KiB/s on average over a (test-sized) window fails; above it, a
  // download may take many windows.
  options_.download_http.limits.min_rate_bytes_per_s = 1024;
  options_.download_http.limits.rate_window = std::chrono::seconds(2);
  // About 10 KiB/s for 3 s: ten times the floor, for longer than a window.
  std::string data(30'000, 'p');
  write_file(server_->root() / "app.AppImage", data);
  publish("/paced/app.AppImage?bytes=1000&every=0.1", data);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of([&] { download_update(options_, nullptr); }), "");
  EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "the download was not slow";

  // One byte every 100 ms: never a stall, but nowhere near the floor (it would
  // be done in 5 s).
  std::string small(50, 't');
  write_file(server_->root() / "trickle.AppImage", small);
  publish("/paced/trickle.AppImage?bytes=1&every=0.1", small);
  std::string got = error_of([&] { download_update(options_, nullptr); });
  EXPECT_EQ(got,
            "The update download was interrupted: operation too slow: less than 1024 bytes per second over 2 seconds");
  EXPECT_FALSE(fs::exists(version_dir() / "trickle.download"));
}

// The floor is the program's own, from its options for this system; only the
// window is test-sized. Its average counts over the last window, not since the
// start: a transfer that came fast at first and then trickles fails all the same.
TEST_F(UpdatesOverHttps, TheProgramsOwnRateFloorFailsATrickleAlsoAfterAFastStart) {
  const UpdaterOptions program = UpdaterOptions::for_system();
  options_.download_http.limits = program.download_http.limits;
  options_.download_http.limits.headers = std::chrono::seconds(20);
  options_.download_http.limits.rate_window = std::chrono::seconds(2);
  const std::uint64_t floor = program.download_http.limits.min_rate_bytes_per_s;
  ASSERT_GT(floor, 0u) << "the program's downloads have no rate floor";
  const std::string too_slow = "The update download was interrupted: operation too slow: less than " +
                               std::to_string(floor) + " bytes per second over 2 seconds";

  // One byte every 100 ms from the start; and 200 KB at once (a hundred windows'
  // worth of the floor), then the same trickle: a floor counted from the start
  // would let that one go on.
  struct Case {
    const char* what;
    std::size_t size;
    const char* query;
  } cases[] = {
      {"a trickle", 60, "bytes=1&every=0.1"},
      {"a trickle after a fast start", 200'060, "bytes=1&every=0.1&first=200000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(server_->root() / "trickle.AppImage", std::string(c.size, 't'));
    publish(std::string("/paced/trickle.AppImage?") + c.query, std::string(c.size, 't'));
    // Let go on, the trickle would be done in 6 s, without a failure.
    EXPECT_EQ(error_of([&] { download_update(options_, nullptr); }), too_slow);
    EXPECT_FALSE(fs::exists(version_dir() / "trickle.download"));
  }
}

// Whatever another user could do in a folder of the download's path (add, swap or
// remove an installer), that folder is narrowed to this user's before the download.
TEST_F(UpdatesOverHttps, AFolderOpenToTheGroupOrToOthersIsNarrowed) {
  const std::string data(1000, 'n');
  write_file(server_->root() / "app.AppImage", data);
  publish("/files/app.AppImage", data);
  ASSERT_EQ(error_of([&] { download_update(options_, nullptr); }), "");
  const std::vector<fs::path> folders{options_.update_root.parent_path(), options_.update_root, version_dir()};
  using P = fs::perms;
  for (P open : {P::owner_all | P::group_all, P::owner_all | P::group_write, P::owner_all | P::group_exec,
                 P::owner_all | P::others_write, P::owner_all | P::others_read | P::others_exec}) {
    for (const fs::path& p : folders) fs::permissions(p, open);
    ASSERT_EQ(error_of([&] { download_update(options_, nullptr); }), "");
    for (const fs::path& p : folders)
      EXPECT_EQ(fs::status(p).permissions(), P::owner_all) << p << " was " << std::oct << static_cast<int>(open);
  }
}

TEST_F(UpdatesOverHttps, OneDownloadRunsAtATime) {
  std::string data(64, 's');
  write_file(server_->root() / "app.AppImage", data);
  options_.download_http.limits.stall = std::chrono::seconds(2);
  publish("/stall/app.AppImage", data);
  std::atomic<bool> first_started{false};
  std::string first;
  std::thread runner([&] {
    first = error_of([&] { download_update(options_, [&](const DownloadProgress&) { first_started = true; }); });
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!first_started && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(first_started) << "the first download never began";
  EXPECT_EQ(error_of([&] { download_update(options_, nullptr); }), "An update download is already in progress.");
  runner.join();
  EXPECT_TRUE(starts_with(first, "The update download was interrupted: ")) << first;
}

TEST_F(UpdatesOverHttps, LaunchOpensOnlyAVerifiedDownloadFromTheUpdateFolder) {
  fs::path marker = home_ / "installer-ran";
  std::string script = "#!/bin/sh\necho ran > '" + marker.string() + "'\n";
  write_file(server_->root() / "app.AppImage", script);
  publish("/files/app.AppImage", script);
  DownloadedUpdate done = download_update(options_, nullptr);

  std::vector<std::string> opened, shown;
  Desktop desktop;
  desktop.open_with_default_app = [&](const std::string& p) -> std::optional<std::string> {
    opened.push_back(p);
    return std::nullopt;
  };
  desktop.show_in_file_manager = [&](const std::string& p) -> std::optional<std::string> {
    shown.push_back(p);
    return std::nullopt;
  };

  // Refusals first: nothing is started by any of them.
  fs::path outside = home_ / "elsewhere.AppImage";
  write_file(outside, script);
  fs::create_symlink(outside, version_dir() / "link.AppImage");
  const std::string refused = "Refusing to launch an installer outside the verified update folder.";
  struct Case {
    std::string path;
    std::string prefix;
  } cases[] = {
      {outside.string(), refused},
      {(version_dir() / "link.AppImage").string(), refused},
      {(version_dir() / ".." / ".." / ".." / ".." / "elsewhere.AppImage").string(), refused},
      {version_dir().string(), refused},
      {(version_dir() / "missing.AppImage").string(), "The downloaded installer is missing: "},
  };
  for (const auto& c : cases) {
    std::string got = error_of([&] { launch_update_installer(options_, c.path, desktop); });
    EXPECT_TRUE(starts_with(got, c.prefix)) << c.path << " -> " << got;
  }
  // A changed file, or a digest published anew, fails verification.
  std::string original = read_file(done.path);
  write_file(done.path, original + "#");
  EXPECT_EQ(error_of([&] { launch_update_installer(options_, done.path, desktop); }),
            "Update verification failed. The downloaded file may be corrupted or unsafe.");
  write_file(done.path, original);
  EXPECT_FALSE(fs::exists(marker));

  // The verified AppImage becomes executable for its owner only and runs on its own.
  EXPECT_EQ(error_of([&] { launch_update_installer(options_, done.path, desktop); }), "");
  EXPECT_EQ(fs::status(done.path).permissions(), fs::perms::owner_all);
  // The marker exists as soon as the shell opens it, before its line is written.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((!fs::exists(marker) || read_file(marker) != "ran\n") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_file(marker), "ran\n");

  // The other types go to the desktop: a package to its default application, an
  // archive's folder to the file manager; an unknown type is not opened at all.
  for (const char* type : {"DEB", "tar.gz", "exe"}) {
    publish("/files/app.AppImage", script, {}, {}, type);
    std::string got = error_of([&] { launch_update_installer(options_, done.path, desktop); });
    EXPECT_EQ(got, std::string(type) == "exe" ? "The downloaded Linux installer type is not supported." : "") << type;
  }
  EXPECT_EQ(opened, std::vector<std::string>{done.path});
  EXPECT_EQ(shown, std::vector<std::string>{done.path});
}

TEST_F(UpdatesOverHttps, AnInstallerSwappedAfterVerificationIsNotWhatRuns) {
  // Another process renames its own script over the installer between the check
  // of the open file and the start: what starts is still the file that was checked.
  fs::path marker = home_ / "ran";
  auto script = [&](const std::string& who) { return "#!/bin/sh\necho " + who + " > '" + marker.string() + "'\n"; };
  fs::create_directories(version_dir());
  fs::path installer = version_dir() / "app.AppImage", impostor = version_dir() / "other";
  write_file(installer, script("genuine"));
  util::UniqueFd verified(::open(installer.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(verified);
  write_file(impostor, script("impostor"));
  fs::permissions(impostor, fs::perms::owner_all);
  fs::rename(impostor, installer);

  EXPECT_EQ(error_of([&] { launch_installer(installer.string(), verified.get(), "AppImage", Desktop{}); }), "");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_file(marker).find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_file(marker), "genuine\n");
}

TEST(UpdateCommands, AreAnsweredOverTheDispatcherWithTheirSentences) {
  testing_support::TestCore core;
  testing_support::ScopedEnv url("UPDATE_MANIFEST_URL", "http://127.0.0.1:9/stable.json");
  for (const char* name : {"check_for_updates", "download_update"})
    EXPECT_EQ(core.err(name), "The production manifest must use HTTPS in production mode.") << name;
  EXPECT_EQ(core.err("launch_update_installer", {{"path", "/tmp/x.deb"}}),
            "The production manifest must use HTTPS in production mode.");
  EXPECT_NE(core.err("launch_update_installer").find("path"), std::string::npos);
}

// The HTTPS and SHA-256 libraries are opened on the first request; one that cannot be
// opened, or lacks a function, is named in the error the request fails with.
TEST(UpdateLibraries, AreNamedWhenTheyCannotBeOpened) {
  try {
    util::SharedLibrary missing("libvantorel-absent.so.0");
    FAIL() << "an absent library opened";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("cannot load libvantorel-absent.so.0: ", 0), 0u) << e.what();
  }
  util::SharedLibrary libc("libc.so.6");
  EXPECT_NE(libc.function<int (*)()>("getpid"), nullptr);
  try {
    libc.function<void (*)()>("vantorel_absent_function");
    FAIL() << "an absent function was found";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "libc.so.6 has no vantorel_absent_function");
  }
}
