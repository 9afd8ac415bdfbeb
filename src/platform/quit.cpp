// Quitting and closing the main window. Before the program ends, the page is asked
// to write what it still holds (the event "app:quitRequested" with a request id),
// and the program ends once it answers that everything is on disk, or when it does
// not answer in time (a page that hangs, or that is not there). An answer that
// something could not be written keeps the program open; the page shows why.
#include "platform/main_thread.h"
#include "platform/shell.h"

namespace platform {

namespace {

constexpr const char* QUIT_REQUEST_EVENT = "app:quitRequested";
// The page's saves are bounded by this: a page that does not answer by then is not
// kept waiting for.
constexpr guint QUIT_ANSWER_LIMIT_MS = 5000;

void quit_now(Shell& shell) {
  if (shell.quit_timer) g_source_remove(shell.quit_timer);
  shell.quit_timer = 0;
  shell.quit_request = 0;
  // The window's end ends the main loop (see its "destroy" handler).
  if (shell.window) gtk_widget_destroy(shell.window);
  else gtk_main_quit();
}

}  // namespace

void request_quit(Shell& shell) {
  if (shell.quit_request != 0) return;  // already asked; the answer or the time limit decides
  if (!shell.view || !shell.handle || !is_app_url(webkit_web_view_get_uri(shell.view))) {
    quit_now(shell);
    return;
  }
  // Ids go round within 1 to 65535; 0 means that none is asked.
  shell.quit_request = static_cast<std::uint16_t>(shell.quit_requests_made % 65535 + 1);
  ++shell.quit_requests_made;
  shell.quit_timer = g_timeout_add(QUIT_ANSWER_LIMIT_MS, +[](gpointer p) -> gboolean {
    auto& s = *static_cast<Shell*>(p);
    s.quit_timer = 0;
    g_printerr("vantorel: the page did not answer the quit request in time; quitting\n");
    quit_now(s);
    return G_SOURCE_REMOVE;
  }, &shell);
  shell.handle->emit(QUIT_REQUEST_EVENT, base::Json{{"requestId", shell.quit_request}});
}

void answer_quit_request(Shell& shell, std::uint16_t id, bool ready) {
  if (id == 0 || id != shell.quit_request) return;  // an answer to an earlier request
  if (shell.quit_timer) g_source_remove(shell.quit_timer);
  shell.quit_timer = 0;
  shell.quit_request = 0;
  if (ready) quit_now(shell);
}

void install_quit(Shell& shell) {
  // The window manager's close button, and Close Window (which asks the window to close).
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     request_quit(*static_cast<Shell*>(p));
                     return TRUE;
                   }),
                   &shell);
}

}  // namespace platform
