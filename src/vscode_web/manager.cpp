#include "vscode_web/manager.h"

#include <signal.h>

namespace vscode_web {

VsCodeWebManager::~VsCodeWebManager() {
  for (auto& [id, server] : servers) {
    if (server.pid > 0) ::kill(server.pid, SIGKILL);
  }
  servers.clear();
}

}  // namespace vscode_web
