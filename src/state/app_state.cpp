/*
 * Builds the shared application state and fixes the order in which its parts are let go.
 */
#include "state/app_state.h"

namespace state {

std::shared_ptr<AppState> AppState::create(std::shared_ptr<db::Pool> pool) {
  auto st = std::make_shared<AppState>();
  st->pool = std::move(pool);
  st->pty_manager = std::make_shared<util::Guarded<pty::PtyManager>>();
  st->watcher_manager = std::make_shared<util::Guarded<watcher::FsWatcherManager>>();
  st->vscode_web_access = std::make_shared<vscode_web::ViewAccess>();
  st->vscode_web_manager = std::make_shared<util::Guarded<vscode_web::VsCodeWebManager>>(st->vscode_web_access);
  return st;
}

AppState::~AppState() {
  // Explicit resets are needed because members would otherwise be destroyed in reverse order of
  // declaration, which releases the pool after the managers.
  pool.reset();
  pty_manager.reset();
  watcher_manager.reset();
  vscode_web_manager.reset();
}

}  // namespace state
