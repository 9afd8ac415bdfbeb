// What the core needs of the desktop layer, and what it hands it: the application
// builder (menu, menu handler, setup hook, command dispatcher) and the application
// context (configuration and embedded web assets). src/platform implements
// Desktop on GTK; the core never sees a toolkit type.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/app_config.h"
#include "config/web_assets.h"
#include "base/app_handle.h"
#include "ipc/dispatcher.h"
#include "lib/menu.h"
#include "state/app_state.h"

namespace lib {

// The running application as the setup hook sees it.
class Application {
 public:
  virtual ~Application() = default;
  virtual std::shared_ptr<base::AppHandle> handle() = 0;
  // Stores the application state; commands receive it from then on.
  virtual void manage(std::shared_ptr<state::AppState> state) = 0;
};

using MenuBuilder = std::function<MenuBar(const config::AppConfig&)>;
using MenuHandler = std::function<void(base::AppHandle&, const std::string& id)>;
using SetupHook = std::function<void(Application&)>;
// Builds the handler of the program's own commands once the state is stored.
using InvokeHandler =
    std::function<std::shared_ptr<ipc::Dispatcher>(std::shared_ptr<state::AppState>, std::shared_ptr<base::AppHandle>)>;

struct AppBuilder {
  MenuBuilder menu_builder;
  MenuHandler menu_handler;
  SetupHook setup;
  InvokeHandler invoke_handler;
};

struct AppContext {
  config::AppConfig config;
  const config::WebAssetTable* assets = nullptr;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Once the event loop is ready: creates the main window from the context and its
  // menu bar, calls the setup hook once (no window or page event is handled
  // before it returns), then runs the event loop until the application quits.
  // Answers the exit status; throws when the application cannot be built or run.
  virtual int run(AppBuilder builder, AppContext context) = 0;
};

}  // namespace lib
