// Quitting and closing the main window, and the signals of a logout, on GTK: the
// steps of lib::QuitRequest (see lib/quit_request.h) carried out here. Before the
// program ends the user is asked when sessions still run programs of their own;
// the page is asked to write what it still holds (the event "app:quitRequested"
// with a request id; it answers with answer_quit_request and says meanwhile that
// its saves go on with note_quit_progress); then the kept VS Code Web views run
// their pages' unload, so each workbench writes what it holds.
#include <glib-unix.h>
#include <signal.h>

#include <algorithm>

#include "lib/quit_request.h"
#include "platform/main_thread.h"
#include "platform/shell.h"
#include "state/app_state.h"

namespace platform {

namespace {

constexpr const char* QUIT_REQUEST_EVENT = "app:quitRequested";
// How often the workbenches' unload is looked at while the program waits for it.
constexpr guint WORKBENCH_POLL_MS = 50;

std::int64_t now_ms() { return g_get_monotonic_time() / 1000; }

}  // namespace

struct QuitFlow final : lib::QuitSteps {
  explicit QuitFlow(Shell& s) : shell(s) {}
  ~QuitFlow() override {
    if (timer) g_source_remove(timer);
    if (poll) g_source_remove(poll);
  }

  Shell& shell;
  lib::QuitRequest request{*this};
  guint timer = 0;  // the request's next deadline
  guint poll = 0;   // while the workbenches close
  GtkWidget* question = nullptr;

  void ask_about_programs(const std::string& detail) override;
  void close_question() override {
    if (!question) return;
    GtkWidget* q = question;
    question = nullptr;
    gtk_widget_destroy(q);
  }
  bool ask_page(std::uint16_t id) override {
    if (!shell.view || !shell.handle || !is_app_url(webkit_web_view_get_uri(shell.view))) return false;
    shell.handle->emit(QUIT_REQUEST_EVENT, base::Json{{"requestId", id}});
    return true;
  }
  bool close_workbenches() override {
    if (!close_child_views(shell)) return false;
    poll = g_timeout_add(WORKBENCH_POLL_MS, +[](gpointer p) -> gboolean {
      auto* flow = static_cast<QuitFlow*>(p);
      if (child_views_closing(flow->shell)) return G_SOURCE_CONTINUE;
      flow->poll = 0;
      flow->request.workbenches_closed(now_ms());
      flow->rearm();
      return G_SOURCE_REMOVE;
    }, this);
    return true;
  }
  void end(const std::string& note) override {
    if (!note.empty()) g_printerr("vantorel: %s\n", note.c_str());
    close_question();
    // The window's end ends the main loop (see its "destroy" handler).
    if (shell.window) gtk_widget_destroy(shell.window);
    else gtk_main_quit();
  }

  // Sets the timer to the request's next deadline, after every step.
  void rearm() {
    if (timer) g_source_remove(timer);
    timer = 0;
    std::optional<std::int64_t> due = request.deadline();
    if (!due) return;
    std::int64_t wait = std::max<std::int64_t>(*due - now_ms(), 0);
    timer = g_timeout_add(static_cast<guint>(wait), +[](gpointer p) -> gboolean {
      auto* flow = static_cast<QuitFlow*>(p);
      flow->timer = 0;
      flow->request.time_passed(now_ms());
      flow->rearm();
      return G_SOURCE_REMOVE;
    }, this);
  }
};

namespace {

QuitFlow& flow_of(Shell& shell) {
  if (!shell.quit) shell.quit = std::make_shared<QuitFlow>(shell);
  return *shell.quit;
}

// Runs one step of the request and keeps the flow alive through it (its end
// destroys the window, whose handlers may reach the shell).
template <typename F>
void step(Shell& shell, F&& f) {
  flow_of(shell);
  std::shared_ptr<QuitFlow> flow = shell.quit;
  f(flow->request);
  flow->rearm();
}

void ask_on_signal(Shell& shell) {
  step(shell, [](lib::QuitRequest& r) { r.request(lib::QuitCause::Signal, {}, now_ms()); });
}

bool is_quit_key(const GdkEventKey* ev) {
  GdkModifierType mods = static_cast<GdkModifierType>(ev->state & gtk_accelerator_get_default_mod_mask());
  guint key = gdk_keyval_to_lower(ev->keyval);
  return (key == GDK_KEY_q && mods == GDK_CONTROL_MASK) ||
         (key == GDK_KEY_w && mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
}

}  // namespace

void QuitFlow::ask_about_programs(const std::string& detail) {
  GtkWidget* dialog = gtk_message_dialog_new(shell.window ? GTK_WINDOW(shell.window) : nullptr,
                                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "Programs are still running");
  gtk_window_set_title(GTK_WINDOW(dialog), "Quit Vantorel?");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "Quitting Vantorel ends them:\n\n%s",
                                           detail.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_Quit", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  GtkWidget* quit_button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_style_context_add_class(gtk_widget_get_style_context(quit_button), "destructive-action");
  question = dialog;
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                     auto& s = *static_cast<Shell*>(p);
                     if (!s.quit || s.quit->question != GTK_WIDGET(d)) return;
                     s.quit->question = nullptr;
                     gtk_widget_destroy(GTK_WIDGET(d));
                     bool quit = response == GTK_RESPONSE_ACCEPT;
                     step(s, [quit](lib::QuitRequest& r) { r.question_answered(quit, now_ms()); });
                   }),
                   &shell);
  // The keys that quit, typed again while the question is open, quit.
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* ev, gpointer p) -> gboolean {
                     if (!is_quit_key(ev)) return FALSE;
                     request_quit(*static_cast<Shell*>(p));
                     return TRUE;
                   }),
                   &shell);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL));
}

void request_quit(Shell& shell) {
  QuitFlow& flow = flow_of(shell);
  // The programs are looked at only for a question that may be asked.
  std::vector<std::string> running;
  if (flow.request.phase() == lib::QuitRequest::Phase::Idle && shell.state && shell.state->pty_manager)
    running = shell.state->pty_manager->lock()->running_programs();
  step(shell, [&running](lib::QuitRequest& r) { r.request(lib::QuitCause::User, running, now_ms()); });
}

void answer_quit_request(Shell& shell, std::uint16_t id, bool ready) {
  step(shell, [id, ready](lib::QuitRequest& r) { r.page_answered(id, ready, now_ms()); });
}

void note_quit_progress(Shell& shell, std::uint16_t id) {
  step(shell, [id](lib::QuitRequest& r) { r.page_progress(id, now_ms()); });
}

void quit_anyway(Shell& shell) {
  step(shell, [](lib::QuitRequest& r) { r.request(lib::QuitCause::Anyway, {}, now_ms()); });
}

void install_quit(Shell& shell) {
  // The window manager's close button, and Close Window (which asks the window to close).
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     request_quit(*static_cast<Shell*>(p));
                     return TRUE;
                   }),
                   &shell);
  // A logout or shutdown (SIGTERM), a closed terminal (SIGHUP), Ctrl+C in it (SIGINT).
  for (int sig : {SIGTERM, SIGHUP, SIGINT})
    g_unix_signal_add(sig, +[](gpointer p) -> gboolean {
      ask_on_signal(*static_cast<Shell*>(p));
      return G_SOURCE_CONTINUE;
    }, &shell);
}

}  // namespace platform
