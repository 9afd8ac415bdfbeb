/*
 * Hands closures from any thread to the main loop as heap copies, which destroy_fn frees once
 * run_once has run, while the thread id stored at start-up lets run_on_main call directly instead.
 */
#include "platform/main_thread.h"

#include <glib.h>

#include <thread>

namespace platform {

namespace {
std::thread::id main_thread_id;

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void set_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  post_to_main(std::move(fn));
}

void post_to_main(std::function<void()> fn) {
  // Default priority puts posted work ahead of GTK's redraws, which run at a lower one.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy_fn);
}

}  // namespace platform
