/*
 * Starts the application in two stages: a short-lived thread fills the context while the caller
 * waits, then the desktop receives the builder and the context and runs on the calling thread. The
 * builder carries functions, not results, so state is created when the desktop calls the setup
 * hook. A failure in either stage is printed and returned as RUN_FAILURE_STATUS, while one caught
 * in setup_app() ends the process on the spot.
 */
#include "lib/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "commands/registry.h"
#include "lib/setup.h"
#include "runtime/runtime.h"
#include "util/errors.h"

namespace lib {

namespace {

// Lives on the stack of run_on_startup_thread(), which joins the thread before the job goes out of
// scope.
struct ThreadJob {
  const std::function<void()>* fn;
  std::exception_ptr error;
};

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  try {
    (*job->fn)();
  } catch (...) {
    // An exception leaving a thread's start function would terminate the program, so it is carried
    // to the joining thread instead.
    job->error = std::current_exception();
  }
  return nullptr;
}

std::shared_ptr<ipc::Dispatcher> make_dispatcher(std::shared_ptr<state::AppState> state,
                                                 std::shared_ptr<base::AppHandle> app) {
  return std::make_shared<ipc::Dispatcher>(commands::command_table(), std::move(state), std::move(app));
}

}  // namespace

void run_on_startup_thread(const std::function<void()>& fn) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, STARTUP_THREAD_STACK_BYTES);
  ThreadJob job{&fn, nullptr};
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &job);
  pthread_attr_destroy(&attr);
  // Each step runs only while rc is 0, so this is the first failure's code; pthread calls return
  // it rather than set errno.
  if (rc != 0) throw StartupThreadError(util::os_error_text(rc));
  pthread_join(thread, nullptr);
  // Read only after the join, when the thread can no longer write it.
  if (job.error) std::rethrow_exception(job.error);
}

AppContext build_app_context(const config::WebAssetTable& assets) {
  AppContext ctx;
  ctx.config = config::app_config();
  ctx.assets = &assets;
  return ctx;
}

void setup_app(Application& app) {
  try {
    auto state = runtime::Runtime::shared().run_blocking([] { return setup_app_state(resolve_app_data_dir()); });
    app.manage(std::move(state));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    // _Exit() need not flush stdio buffers, so the message is pushed out first.
    std::fflush(stderr);
    // Toolkit and worker threads are alive: leave without running destructors.
    std::_Exit(EXIT_FAILURE);
  }
}

int run(Desktop& desktop, const config::WebAssetTable& assets) {
  AppBuilder builder;
  builder.menu_builder = build_app_menu;
  builder.menu_handler = handle_menu_event;
  builder.setup = setup_app;
  builder.invoke_handler = make_dispatcher;

  // Filled by the start-up thread through the lambda's reference; both handlers below return, so
  // it holds a value when dereferenced.
  std::optional<AppContext> context;
  try {
    run_on_startup_thread([&] { context = build_app_context(assets); });
  } catch (const StartupThreadError& e) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", e.what());
    return RUN_FAILURE_STATUS;
  } catch (...) {
    std::fprintf(stderr, "the generated application context panicked during its creation\n");
    return RUN_FAILURE_STATUS;
  }

  try {
    return desktop.run(std::move(builder), std::move(*context));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running the application: %s\n", e.what());
    return RUN_FAILURE_STATUS;
  }
}

}  // namespace lib
