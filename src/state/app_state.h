// The application state handed to every command: the database pool and the three
// managers, each manager behind its own mutex and shared by reference counting.
#pragma once

#include <memory>

#include "db/pool.h"
#include "pty/manager.h"
#include "util/guarded.h"
#include "vscode_web/manager.h"
#include "watcher/manager.h"

namespace state {

struct AppState {
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<util::Guarded<pty::PtyManager>> pty_manager;
  std::shared_ptr<util::Guarded<watcher::FsWatcherManager>> watcher_manager;
  std::shared_ptr<util::Guarded<vscode_web::VsCodeWebManager>> vscode_web_manager;
  // What the desktop layer may know of the running servers without the manager's lock.
  std::shared_ptr<vscode_web::ViewAccess> vscode_web_access;

  // Creates the managers empty, in the order session, watcher, VS Code Web.
  static std::shared_ptr<AppState> create(std::shared_ptr<db::Pool> pool);

  // Fields are released in field order: pool first, VS Code Web manager last.
  ~AppState();
};

}  // namespace state
