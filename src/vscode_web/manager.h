// Owner of the local VS Code Web servers, one per project id. Releasing the
// manager kills every server still in its map.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

namespace vscode_web {

struct RunningVsCodeWeb {
  int pid = -1;
  std::string project_id;
  std::string url;
  int port = 0;
  std::string provider;
};

class VsCodeWebManager {
 public:
  VsCodeWebManager() = default;
  VsCodeWebManager(const VsCodeWebManager&) = delete;
  VsCodeWebManager& operator=(const VsCodeWebManager&) = delete;
  ~VsCodeWebManager();

  std::unordered_map<std::string, RunningVsCodeWeb> servers;
};

}  // namespace vscode_web
