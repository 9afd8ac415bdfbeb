// The application's run function: assembles the application for the desktop
// layer, builds the application context on a start-up thread and hands the main
// thread to the desktop's event loop.
#pragma once

#include <cstddef>
#include <functional>

#include "lib/desktop.h"

namespace lib {

// Exit status of a failure to build the context or to run the application.
inline constexpr int RUN_FAILURE_STATUS = 101;
// The start-up thread builds the context with a generous stack.
inline constexpr std::size_t STARTUP_THREAD_STACK_BYTES = 8 * 1024 * 1024;

int run(Desktop& desktop, const config::WebAssetTable& assets);

// Stores only constants: the configuration and the asset table.
AppContext build_app_context(const config::WebAssetTable& assets);

// Runs `fn` on a new thread with a STARTUP_THREAD_STACK_BYTES stack and waits for it.
// Throws StartupThreadError when the thread cannot be created; rethrows what `fn` threw.
class StartupThreadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
void run_on_startup_thread(const std::function<void()>& fn);

// The setup hook: data folder, database, state; a failure ends the process.
void setup_app(Application& app);

}  // namespace lib
