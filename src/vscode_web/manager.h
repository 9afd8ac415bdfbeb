// Owner of the local VS Code Web servers: the start with its reuse rule, the
// loopback port, the command line and environment per provider, the wait until
// the server accepts connections, stopping, and ending every server when the
// manager is released. At most one server runs at a time.
//
// A server is never reachable without a secret drawn afresh for a start (a server
// that replaces one that ended by itself keeps its secret and port) and kept in
// memory only: a connection token handed over in a private file
// (OpenVSCode Server, serve-web) or a password handed over in the server's
// environment (code-server), with which the manager signs in itself. The secret
// reaches the child webview through the session's address (token) or through
// ViewAccess (code-server's session cookie), never a log or a command line, and
// only once the socket listening on the port is seen to be the server's own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "vscode_web/resolve.h"
#include "vscode_web/server_process.h"
#include "vscode_web/storage.h"

namespace vscode_web {

inline constexpr std::uint16_t DEFAULT_PORT = 59494;
inline constexpr const char* ENV_PORT = "VANTOREL_VSCODE_WEB_PORT";
inline constexpr const char* ENV_CLI_DATA_DIR = "VANTOREL_VSCODE_CLI_DATA_DIR";
// Connection attempts while waiting for a new server, one READY_PAUSE apart.
inline constexpr int READY_ATTEMPTS = 100;
inline constexpr auto READY_PAUSE = std::chrono::milliseconds(100);

inline constexpr const char* NOT_READY_TEXT = "VS Code Web did not become ready on localhost.";
inline constexpr const char* EXITED_TEXT = "VS Code Web exited before it was ready.";
inline constexpr const char* SIGN_IN_FAILED_TEXT = "VS Code Web did not accept the sign-in of its own server: ";
inline constexpr const char* STOPPED_TEXT = "VS Code Web stopped running.";

struct VsCodeWebSession {
  std::string project_id;
  std::string url;  // carries the connection token where the provider uses one
  std::uint16_t port = 0;
  std::string provider;
  nlohmann::ordered_json to_json() const;
};

// What the desktop layer may know of the running servers, without the manager's
// lock: the origins a child webview may show, and the cookie to hand to it.
class ViewAccess {
 public:
  struct Cookie {
    std::string name, value;
  };
  struct Grant {
    std::string origin;  // "http://127.0.0.1:<port>"
    std::optional<Cookie> cookie;
  };
  void allow(Grant grant);
  void revoke(const std::string& origin);
  std::optional<Grant> find(const std::string& origin) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Grant> grants_;
};

struct RunningVsCodeWeb {
  VsCodeWebSession session;  // as answered when it was started
  std::string secret;        // its token or password; never logged or shown
  std::unique_ptr<ServerProcess> process;
};

// What a start needs of the program around the manager.
struct StartContext {
  SearchPlaces places;
  std::filesystem::path app_data_dir;
  // Told, on a thread of the server's own, when a started server ends by itself:
  // its port and STOPPED_TEXT, a blank line and how it ended. Its address is no
  // longer granted to a view by then.
  std::function<void(std::uint16_t port, const std::string& message)> on_exit;
};

class VsCodeWebManager {
 public:
  explicit VsCodeWebManager(std::shared_ptr<ViewAccess> access = std::make_shared<ViewAccess>());
  VsCodeWebManager(const VsCodeWebManager&) = delete;
  VsCodeWebManager& operator=(const VsCodeWebManager&) = delete;
  // Ends every server still held (whole process group, waited for).
  ~VsCodeWebManager();

  // A running server (any project's) opened on `folder`, or a new one started for
  // it. `folder` is the project's canonical folder. Throws std::runtime_error
  // with the text to show.
  VsCodeWebSession start(const std::string& project_id, const std::filesystem::path& folder, const StartContext& ctx);

  // Ends the server stored under the project id, if any.
  void stop(const std::string& project_id);

  bool empty() const { return servers_.empty(); }
  std::size_t size() const { return servers_.size(); }
  const std::shared_ptr<ViewAccess>& access() const { return access_; }

 private:
  void end_server(RunningVsCodeWeb& server);

  std::unordered_map<std::string, RunningVsCodeWeb> servers_;
  std::shared_ptr<ViewAccess> access_;
  // The address and secret of the last server that ended by itself: the next
  // start takes them over (the port when it is free), so that views of the old
  // server find the new one at the same address.
  struct Successor {
    std::uint16_t port = 0;
    std::string secret;
  };
  std::optional<Successor> successor_;
};

// The preferred port from VANTOREL_VSCODE_WEB_PORT (optional "+", digits only,
// at most 65535), else DEFAULT_PORT.
std::uint16_t preferred_port();
// The preferred port when it can be bound on 127.0.0.1 (with address reuse, as the
// servers bind: connections lingering in TIME_WAIT do not hold it), else one the
// system assigns.
std::uint16_t reserve_local_port();

// The arguments after the program for a provider. `secret_file` is the connection
// token file (OpenVSCode Server and serve-web).
std::vector<std::string> server_arguments(const std::string& provider, std::uint16_t port,
                                          const std::filesystem::path& folder, const VsCodeWebStorage& storage,
                                          const std::filesystem::path& secret_file);

// The server's environment: ours, PATH replaced by `search_path`, FORCE_COLOR and
// NO_COLOR removed, VSCODE_CLI_DATA_DIR set or removed per provider, and for
// code-server PASSWORD set to the secret (HASHED_PASSWORD removed).
util::ChildEnvironment server_environment(const std::string& provider, const VsCodeWebStorage& storage,
                                          const std::string& search_path, const std::string& secret);

// The address the child webview opens: the folder as "folder" and, for the token
// providers, the token as "tkn".
std::string session_url(const std::string& provider, std::uint16_t port, const std::filesystem::path& folder,
                        const std::string& secret);

// The address shown to the user: the session's address without its query.
std::string display_url(std::uint16_t port);

// The failure of a start whose port another program listens on.
std::string port_held_elsewhere_text(std::uint16_t port);

// 32 random bytes as lower-case hexadecimal.
std::string new_secret();

}  // namespace vscode_web
