// Getting work onto the GTK main thread from any thread.
#pragma once

#include <functional>

namespace platform {

// Marks the calling thread as the main thread (once, before any other call here).
void set_main_thread();
bool on_main_thread();
// Runs `fn` on the main thread: at once when called there, else from the main loop.
void run_on_main(std::function<void()> fn);
// Runs `fn` from the main loop in a later turn, even when called on the main thread.
void post_to_main(std::function<void()> fn);

}  // namespace platform
