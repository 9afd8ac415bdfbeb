/*
 * Runs a local VS Code Web server and manages access to its pages. A start reuses a running server
 * that still holds its port; otherwise it picks a loopback port and a secret, launches the server,
 * waits for the port to accept connections and checks that the child owns the listener. Only then
 * does it sign in, where needed, and grant access. Grants are keyed by origin and kept in a
 * ViewAccess shared with the exit handler, which revokes them when the server ends.
 */
#include "vscode_web/manager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>


#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "pty/path_resolver.h"
#include "util/errors.h"
#include "util/fd.h"
#include "util/random.h"
#include "util/text.h"
#include "util/utf8.h"
#include "vscode_web/port_owner.h"

namespace vscode_web {

namespace fs = std::filesystem;

namespace {

constexpr const char* LOOPBACK = "127.0.0.1";
constexpr std::size_t SECRET_BYTES = 32;
constexpr const char* TOKEN_FILE_NAME = "connection-token";
constexpr const char* CODE_SERVER_COOKIE = "code-server-session";
// The sign-in answer is a short redirect; more than this is not code-server's.
constexpr std::size_t SIGN_IN_ANSWER_LIMIT = 64 * 1024;
constexpr auto SIGN_IN_TIMEOUT = std::chrono::seconds(10);

bool uses_token_file(const std::string& provider) { return provider != PROVIDER_CODE_SERVER; }

// Has no trailing slash, unlike display_url. Grants are stored and revoked under this exact
// string, so both sides must build it here.
std::string origin_of(std::uint16_t port) { return std::string("http://") + LOOPBACK + ":" + std::to_string(port); }

// Answers a socket bound or connected to the loopback address, or an empty one with `err` set.
// With `bind_it`, port 0 lets the kernel choose. A bound socket does not listen here; it holds the
// port while the descriptor is open.
util::UniqueFd loopback_socket(std::uint16_t port, bool bind_it, int& err) {
  util::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    err = errno;
    return fd;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bound as servers bind: a port whose old connections linger in TIME_WAIT (the
  // last server's, for a minute after it ended) is free for the next one.
  int reuse = 1;
  if (bind_it) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  int rc = bind_it ? ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr)
                   : ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0) {
    err = errno;
    fd.reset();
  }
  return fd;
}

// The probe connection closes as soon as the temporary is destroyed. Success shows that something
// listens, not which program it is.
bool accepts_connections(std::uint16_t port) {
  int err = 0;
  return static_cast<bool>(loopback_socket(port, false, err));
}

// A private folder holding the connection token, removed with this object.
class TokenFile {
 public:
  explicit TokenFile(const std::string& secret) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    fs::path base = runtime && *runtime == '/' && fs::is_directory(runtime, ec) ? fs::path(runtime) : fs::temp_directory_path(ec);
    std::string templ = (base / "vantorel-vscode-web-XXXXXX").string();
    if (!::mkdtemp(templ.data()))  // mkdtemp makes the folder 0700
      throw std::runtime_error("Unable to create the VS Code Web token folder: " + util::last_os_error());
    // Taken after the call because mkdtemp writes the real name over the X's in `templ`. On
    // failure dir_ is still empty.
    dir_ = templ;
    file_ = dir_ / TOKEN_FILE_NAME;
    util::UniqueFd fd(::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd || ::write(fd.get(), secret.data(), secret.size()) != static_cast<ssize_t>(secret.size())) {
      std::string why = util::last_os_error();
      // The destructor does not run when a constructor throws, so the folder is removed here, once
      // the error text has been taken.
      remove();
      throw std::runtime_error("Unable to write the VS Code Web token file: " + why);
    }
  }
  ~TokenFile() { remove(); }
  const fs::path& path() const { return file_; }

 private:
  void remove() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_, file_;
};

std::string percent_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Slashes stay as they are. With `c` unsigned, both halves index `hex` within 0 to 15: 0xC3
    // gives %C3.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Signs in to a code-server with its password; answers the session cookie.
ViewAccess::Cookie sign_in(std::uint16_t port, const std::string& password) {
  int err = 0;
  util::UniqueFd fd = loopback_socket(port, false, err);
  if (!fd) throw std::runtime_error(SIGN_IN_FAILED_TEXT + util::os_error_text(err));
  timeval tv{static_cast<time_t>(std::chrono::seconds(SIGN_IN_TIMEOUT).count()), 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // Needs no form encoding, because new_secret yields only hexadecimal digits.
  std::string body = "password=" + password;
  std::string request = "POST /login HTTP/1.1\r\nHost: " + std::string(LOOPBACK) + ":" + std::to_string(port) +
                        "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  for (std::size_t done = 0; done < request.size();) {
    ssize_t n = ::send(fd.get(), request.data() + done, request.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(SIGN_IN_FAILED_TEXT + util::last_os_error());
    done += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buf[4096];
  // Only the headers matter. Reading also stops when recv ends, fails or times out, and whatever
  // has arrived by then is still searched for the cookie.
  while (answer.size() < SIGN_IN_ANSWER_LIMIT && answer.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  std::string head = answer.substr(0, answer.find("\r\n\r\n"));
  std::size_t pos = 0;
  // Starting at the first line break skips the status line. For the last header find gives npos,
  // and substr cuts the oversized count at the end of `head`.
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    std::string line = head.substr(pos, head.find("\r\n", pos) - pos);
    std::string lower = util::ascii_lower(line);
    std::string prefix = std::string("set-cookie: ") + CODE_SERVER_COOKIE + "=";
    if (lower.rfind(prefix, 0) != 0) continue;
    // Lower-casing keeps the length, so the prefix size fits the original line, whose value keeps
    // its case: "Set-Cookie: code-server-session=aB1; Path=/" ends up as "aB1".
    std::string value = line.substr(prefix.size());
    value = value.substr(0, value.find(';'));
    if (!value.empty()) return {CODE_SERVER_COOKIE, value};
  }
  std::string status = head.substr(0, head.find("\r\n"));
  throw std::runtime_error(SIGN_IN_FAILED_TEXT + (status.empty() ? std::string("no answer") : status));
}

// Polls up to READY_ATTEMPTS times, pausing between tries. The port is tried before the process,
// so a return means only that some program accepts connections; the caller must still check whose
// listener it is. A server that ends early is reported with its output.
void wait_until_ready(ServerProcess& process, std::uint16_t port) {
  for (int attempt = 0;; ++attempt) {
    if (attempt >= READY_ATTEMPTS) throw std::runtime_error(NOT_READY_TEXT);
    if (accepts_connections(port)) return;
    if (!process.running()) {
      std::string status = "Process exited with status " + process.exit_status_text() + ".";
      std::string output = process.collected_output();
      throw std::runtime_error(std::string(EXITED_TEXT) + "\n\n" + status + (output.empty() ? "" : "\n\n" + output));
    }
    std::this_thread::sleep_for(READY_PAUSE);
  }
}

}  // namespace

nlohmann::ordered_json VsCodeWebSession::to_json() const {
  nlohmann::ordered_json out;
  out["projectId"] = project_id;
  out["url"] = url;
  out["port"] = port;
  out["provider"] = provider;
  return out;
}

void ViewAccess::allow(Grant grant) {
  std::lock_guard lock(mutex_);
  std::string origin = grant.origin;
  grants_[origin] = std::move(grant);
}

void ViewAccess::revoke(const std::string& origin) {
  std::lock_guard lock(mutex_);
  grants_.erase(origin);
}

// Answers a copy made under the lock, so a revoke just afterwards cannot invalidate what the
// caller holds.
std::optional<ViewAccess::Grant> ViewAccess::find(const std::string& origin) const {
  std::lock_guard lock(mutex_);
  auto it = grants_.find(origin);
  if (it == grants_.end()) return std::nullopt;
  return it->second;
}

// The 32 bytes become 64 hexadecimal digits, which fit unescaped into the URL and the sign-in
// form. Unlike new_uuid_v4, it has no second source to fall back on: it throws when random_bytes
// fails.
std::string new_secret() {
  unsigned char bytes[SECRET_BYTES];
  if (!util::random_bytes(bytes, sizeof bytes)) throw std::runtime_error("Unable to draw a random VS Code Web secret.");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// One leading plus sign is accepted, and whatever is not a number up to 65535 gives DEFAULT_PORT:
// "+08080" is 8080, while "80a" and "65536" give the default.
std::uint16_t preferred_port() {
  const char* raw = std::getenv(ENV_PORT);
  if (!raw || !util::utf8::is_valid(raw)) return DEFAULT_PORT;
  std::string_view text = raw;
  if (text.starts_with("+")) text.remove_prefix(1);
  if (text.empty()) return DEFAULT_PORT;
  // Any number of leading zeros: only the value counts.
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return DEFAULT_PORT;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so `value` stays below 655360 and cannot overflow.
    if (value > 65535) return DEFAULT_PORT;
  }
  return static_cast<std::uint16_t>(value);
}

// Binding tests the port; the socket closes on return so that the server can bind it. Another
// program may take the port in between, which is why start checks the listener's owner.
std::uint16_t reserve_local_port() {
  std::uint16_t preferred = preferred_port();
  int err = 0;
  if (loopback_socket(preferred, true, err)) return preferred;
  util::UniqueFd any = loopback_socket(0, true, err);
  if (!any)
    throw std::runtime_error("Unable to reserve a stable or fallback local port for VS Code Web: " +
                             util::os_error_text(err));
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(any.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error(util::last_os_error());
  return ntohs(addr.sin_port);
}

// The secret itself is not among the arguments, since other processes may read a command line: it
// travels by token file or environment. `secret_file` is empty for code-server, whose branch does
// not use it.
std::vector<std::string> server_arguments(const std::string& provider, std::uint16_t port, const fs::path& folder,
                                          const VsCodeWebStorage& storage, const fs::path& secret_file) {
  std::string p = std::to_string(port);
  if (provider == PROVIDER_VSCODE)
    return {"serve-web", "--host", LOOPBACK, "--port", p, "--connection-token-file", secret_file.string(),
            "--accept-server-license-terms", "--disable-telemetry", "--server-data-dir", storage.server_data.string(),
            "--default-folder", folder.string()};
  if (provider == PROVIDER_CODE_SERVER)
    return {"--bind-addr", std::string(LOOPBACK) + ":" + p, "--auth", "password", "--disable-telemetry",
            "--user-data-dir", storage.user_data.string(), "--extensions-dir", storage.extensions.string(),
            folder.string()};
  return {"--host", LOOPBACK, "--port", p, "--connection-token-file", secret_file.string(), "--disable-telemetry",
          "--server-data-dir", storage.server_data.string(), "--extensions-dir", storage.extensions.string(),
          folder.string()};
}

// `base` stays empty, so the child inherits our environment apart from these changes. The
// inherited password variables must go: code-server prefers HASHED_PASSWORD to PASSWORD, so
// sign_in would fail with the secret set here.
util::ChildEnvironment server_environment(const std::string& provider, const VsCodeWebStorage& storage,
                                          const std::string& search_path, const std::string& secret) {
  std::optional<std::string> cli_data;
  if (provider == PROVIDER_VSCODE) {
    if (const char* v = std::getenv(ENV_CLI_DATA_DIR); v && util::utf8::is_valid(v)) cli_data = expand_home(v);
  } else {
    cli_data = storage.cli_data.string();
  }
  util::ChildEnvironment env;
  env.unset = {"PATH", "FORCE_COLOR", "NO_COLOR", "VSCODE_CLI_DATA_DIR", "PASSWORD", "HASHED_PASSWORD"};
  env.set.emplace_back("PATH", search_path);
  if (cli_data) env.set.emplace_back("VSCODE_CLI_DATA_DIR", *cli_data);
  if (provider == PROVIDER_CODE_SERVER) env.set.emplace_back("PASSWORD", secret);
  return env;
}

// A folder "/a b" becomes folder=/a%20b. The secret is added only for token-file providers; for
// code-server, the cookie in the grant does the signing in.
std::string session_url(const std::string& provider, std::uint16_t port, const fs::path& folder,
                        const std::string& secret) {
  std::string url = display_url(port) + "?folder=" + percent_encode(folder.string());
  if (uses_token_file(provider)) url += "&tkn=" + secret;
  return url;
}

std::string display_url(std::uint16_t port) { return origin_of(port) + "/"; }

std::string port_held_elsewhere_text(std::uint16_t port) {
  return "Another program holds port " + std::to_string(port) + " on " + LOOPBACK +
         ", so VS Code Web was stopped without being opened. Close that program, or set " + ENV_PORT +
         " to a free port.";
}

VsCodeWebManager::VsCodeWebManager(std::shared_ptr<ViewAccess> access) : access_(std::move(access)) {}

VsCodeWebManager::~VsCodeWebManager() {
  for (auto& [id, server] : servers_) end_server(server);
  servers_.clear();
}

// Revokes first, so that no grant remains for the origin once the process releases the port and
// another program can take it.
void VsCodeWebManager::end_server(RunningVsCodeWeb& server) {
  access_->revoke(origin_of(server.session.port));
  if (server.process) server.process->end_group();
}

VsCodeWebSession VsCodeWebManager::start(const std::string& project_id, const fs::path& folder,
                                         const StartContext& ctx) {
  // Reuse: the first running server that still holds its port, opened on the
  // requested folder.
  std::vector<std::string> ended;
  for (auto& [id, server] : servers_) {
    if (server.process->running() && group_holds_listener(server.process->pid(), server.session.port)) {
      // Only the answer gets the caller's project id and folder; the stored entry stays as it was.
      VsCodeWebSession s = server.session;
      s.project_id = project_id;
      s.url = session_url(s.provider, s.port, folder, server.secret);
      return s;
    }
    // The server that takes its place answers on its address with its secret:
    // the workbenches still open on it (kept with what was typed) load again
    // from where they are, signed in.
    successor_ = {server.session.port, server.secret};
    end_server(server);
    ended.push_back(id);
  }
  // Erasing inside the loop would invalidate its iterator. Reaching this point means every server
  // was ended, so the map is now empty.
  for (const auto& id : ended) servers_.erase(id);

  ResolvedVsCodeWeb resolved = resolve_vscode_web_executable(ctx.places);
  int err = 0;
  // Binding shows whether the old port can be taken again. If not, the new server moves to another
  // port but keeps the old secret.
  bool old_port_free = successor_ && loopback_socket(successor_->port, true, err);
  std::uint16_t port = old_port_free ? successor_->port : reserve_local_port();
  VsCodeWebStorage storage = vscode_web_storage(ctx.app_data_dir);

  std::string secret = successor_ ? successor_->secret : new_secret();
  // Declared outside the try blocks so that the file exists throughout the server's start-up; it
  // is removed when start returns or throws.
  std::optional<TokenFile> token;
  if (uses_token_file(resolved.provider)) token.emplace(secret);
  auto args = server_arguments(resolved.provider, port, folder, storage, token ? token->path() : fs::path());
  auto env = server_environment(resolved.provider, storage, pty::augmented_path(), secret);

  std::unique_ptr<ServerProcess> process;
  try {
    process = std::make_unique<ServerProcess>(resolved.executable, args, env);
  } catch (const ProcessStartFailure& e) {
    throw std::runtime_error("Failed to start " + resolved.provider + ": " + e.what());
  }
  std::optional<ViewAccess::Cookie> cookie;
  try {
    wait_until_ready(*process, port);
    // The secret goes to the server that was started and to nothing else that
    // listens there: another user's program may have taken the port first. While
    // the server's socket listens no one else can take the port.
    if (!group_holds_listener(process->pid(), port)) throw std::runtime_error(port_held_elsewhere_text(port));
    if (!uses_token_file(resolved.provider)) cookie = sign_in(port, secret);
  } catch (...) {
    // The process is not in servers_ yet, so nothing else would end its group.
    process->end_group();
    throw;
  }

  RunningVsCodeWeb running;
  running.session = {project_id, session_url(resolved.provider, port, folder, secret), port, resolved.provider};
  running.secret = secret;
  running.process = std::move(process);
  // Granted after the ownership check and before the exit handler is set. In the other order the
  // handler could revoke first, leaving a grant for a server that has ended.
  access_->allow({origin_of(port), cookie});
  // Captures the shared access rather than `this`, so the handler does not depend on the manager
  // still existing.
  running.process->on_exit([access = access_, port, notify = ctx.on_exit](const std::string& how) {
    access->revoke(origin_of(port));
    if (notify) notify(port, std::string(STOPPED_TEXT) + "\n\n" + how);
  });
  VsCodeWebSession answer = running.session;
  servers_[project_id] = std::move(running);
  return answer;
}

// An unknown id is ignored. Unlike a replacement in start, stopping does not record the server's
// port and secret in successor_.
void VsCodeWebManager::stop(const std::string& project_id) {
  auto it = servers_.find(project_id);
  if (it == servers_.end()) return;
  RunningVsCodeWeb server = std::move(it->second);
  servers_.erase(it);
  end_server(server);
}

}  // namespace vscode_web
