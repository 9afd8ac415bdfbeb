// The child web views that show a local VS Code Web server inside the main window:
// WebKit views laid over the main view in a GtkOverlay, placed, sized, shown,
// hidden, focused and closed by the page, one per project it keeps. They share a
// web context of their own (no bridge, no events, no automation, no disk cache),
// and each may only show pages of the server it was created for. What such a page
// may do outside itself waits for the user (see vscode_web/view_policy.h): an
// http(s) link goes to the system browser, and a file it hands over is offered in
// the save dialog, only for what the user's own click in that view made.
// Where the server signs in with a cookie, that cookie goes straight into the
// views' own cookie store; the page never sees it.
#include <libsoup/soup.h>

#include <cmath>
#include <cstring>

#include "fs/path_text.h"
#include "lib/setup.h"
#include "platform/main_thread.h"
#include "platform/scripts/child_webview_open.h"
#include "platform/shell.h"
#include "state/app_state.h"
#include "vscode_web/manager.h"

namespace platform {

namespace {

constexpr const char* CHILD_DATA_FOLDER = "vscode-web-browser";
constexpr const char* CHILD_CACHE_FOLDER = "vscode-web-browser-cache";
constexpr const char* LOOPBACK_PREFIX = "http://127.0.0.1:";
// Sent to the main view when a child view's first page is there to be seen: {label}.
// A workbench's page has loaded long before the workbench has laid itself out (its
// script is large and slow to start): the view would show an empty black area for
// seconds. So a page that loads the workbench's script is there once the workbench
// has made its parts, which it lays out in the same task; it draws them in the
// view's next frame once shown. Another page (a sign-in or error page) is there
// once loaded. A workbench that never lays itself out is shown after
// FIRST_DRAW_LIMIT_MS, to say what it says. Watched in a world of its own.
constexpr const char* PAGE_LOADED_EVENT = "webview:page-loaded";
constexpr guint FIRST_DRAW_LIMIT_MS = 90000;
constexpr const char* DRAW_WORLD = "vantorel-first-draw";
constexpr const char* WORKBENCH_DRAWN_BODY = R"JS(return new Promise((resolve) => {
  const drawn = () => document.querySelector(".monaco-workbench .part.editor") !== null;
  if (drawn() || !document.querySelector('script[src*="workbench"]')) return resolve(true);
  const observer = new MutationObserver(() => {
    if (!drawn()) return;
    observer.disconnect();
    resolve(true);
  });
  observer.observe(document.documentElement, { childList: true, subtree: true });
});)JS";
// A window the page opened for a link must be sent to its address this soon.
constexpr guint LINK_WINDOW_LIFETIME_MS = 3000;
// Windows opened for links at once, at most; more are refused.
constexpr int MAX_LINK_WINDOWS = 4;
// A page that asks to stay while its view closes is asked again this much later,
// this many times, then closed all the same: it may be saving what was typed last.
constexpr guint CLOSE_RETRY_MS = 2000;
constexpr int MAX_STAY_ANSWERS = 10;
// A workbench writes what was typed a second after it took in the last key (its
// autosave, else its backup), and its unload does not wait for a write still to
// come; a loaded machine takes in keys a second or more after they were typed. So
// when quitting, a view that took a key lately stays as it is, keyboard and all,
// and is asked to close only this long after that key.
constexpr gint64 QUIT_SETTLE_US = 4 * G_USEC_PER_SEC;
// The view with the keyboard stays at least this long, for keys typed just before.
constexpr guint QUIT_KEYS_GRACE_MS = 500;
constexpr const char* DOWNLOAD_FALLBACK_NAME = "download";

// "http://127.0.0.1:<port>" of an address on that host, else empty.
std::string loopback_origin(const std::string& url) {
  if (url.rfind(LOOPBACK_PREFIX, 0) != 0) return {};
  std::size_t end = std::strlen(LOOPBACK_PREFIX);
  std::size_t digits = end;
  while (digits < url.size() && std::isdigit(static_cast<unsigned char>(url[digits]))) ++digits;
  if (digits == end || digits - end > 5) return {};
  if (digits < url.size() && url[digits] != '/' && url[digits] != '?' && url[digits] != '#') return {};
  return url.substr(0, digits);
}

bool same_origin(const std::string& origin, const char* uri) { return uri && loopback_origin(uri) == origin; }

const char* navigation_uri(WebKitPolicyDecision* decision) {
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

vscode_web::PageAction page_action(WebKitNavigationAction* action) {
  return {webkit_navigation_action_is_user_gesture(action) == TRUE, webkit_navigation_action_get_mouse_button(action)};
}

#ifdef VANTOREL_TEST_HOOKS
// Test builds: what the pages got outside themselves, for the suite's barriers and checks.
struct Outcomes {
  std::vector<std::string> opened;  // links handed to the system browser, in order
  int links_refused = 0;            // windows and navigations out of a view that opened nothing
  int saves_asked = 0;              // downloads that ask where to save
  int saves_refused = 0;
};
Outcomes& outcomes() {
  static Outcomes o;
  return o;
}
#endif

// The system browser gets the link; false (and nothing) when it may not leave the view.
bool open_outside(const char* uri, const std::string& server_origin) {
  bool opens = uri && vscode_web::may_open_in_browser(uri, server_origin);
  if (opens) launch_uri(uri, nullptr);
#ifdef VANTOREL_TEST_HOOKS
  if (opens) outcomes().opened.push_back(uri);
  else ++outcomes().links_refused;
#endif
  return opens;
}

void refused_link() {
#ifdef VANTOREL_TEST_HOOKS
  ++outcomes().links_refused;
#endif
}

// A window a child view's page opened, never shown: its first address goes to the
// system browser when it is an outside http(s) link, and the window then goes.
// The engine asks about a window's address only for a window without an opener,
// whose open() answers the page null: the page's script (scripts/child_webview_open.js)
// asks for an empty window first, which tells it the answer, then closes it and
// asks for a window of the address without an opener, which the click that allowed
// the empty one allows. A refused window makes the page's open() answer null, which
// the workbench takes as blocked: it offers the user a button to open the link
// anyway, and that click allows it.
struct LinkWindow {
  static inline int live = 0;
  WebKitWebView* view = nullptr;  // a reference of its own
  std::string server_origin;
  guint timer = 0;
  bool finished = false;

  void finish() {
    if (finished) return;
    finished = true;
    if (timer) g_source_remove(timer);
    timer = 0;
    post_to_main([this] {
      gtk_widget_destroy(GTK_WIDGET(view));
      g_object_unref(view);
      --live;
      delete this;
    });
  }
};

gboolean on_link_window_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
  auto& link = *static_cast<LinkWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const char* uri = navigation_uri(decision);
  if (!uri || !*uri || std::strcmp(uri, "about:blank") == 0) {
    webkit_policy_decision_use(decision);  // the empty page a window opens with
    return TRUE;
  }
  if (!link.finished) open_outside(uri, link.server_origin);
  webkit_policy_decision_ignore(decision);
  link.finish();
  return TRUE;
}

GtkWidget* open_link_window(WebKitWebView* opener, const std::string& server_origin) {
  if (LinkWindow::live >= MAX_LINK_WINDOWS) return nullptr;
  auto* link = new LinkWindow;
  ++LinkWindow::live;
  link->server_origin = server_origin;
  link->view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_related_view(opener)));
  g_signal_connect(link->view, "decide-policy", G_CALLBACK(on_link_window_policy), link);
  g_signal_connect(link->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) { static_cast<LinkWindow*>(p)->finish(); }),
                   link);
  g_signal_connect(link->view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                     return static_cast<GtkWidget*>(nullptr);
                   }),
                   nullptr);
  link->timer = g_timeout_add(LINK_WINDOW_LIFETIME_MS, +[](gpointer p) -> gboolean {
    auto* l = static_cast<LinkWindow*>(p);
    l->timer = 0;
    l->finish();
    return G_SOURCE_REMOVE;
  }, link);
  return GTK_WIDGET(link->view);
}

gboolean on_child_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto& child = *static_cast<ChildWebview*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The new window, if the user's action allows one, decides on its address (create).
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = navigation_uri(decision);
  bool inner = uri && (std::strncmp(uri, "about:", 6) == 0 || std::strncmp(uri, "blob:", 5) == 0 ||
                       std::strncmp(uri, "data:", 5) == 0);
  if (same_origin(child.origin, uri) || inner) {
    // What the user's click navigated to may turn into a download that asks where to save.
    child.gestures.navigated(uri, page_action(action), webkit_navigation_action_is_redirect(action) == TRUE,
                             g_get_monotonic_time());
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Anything else leaves the editor: an http(s) link the user's click followed goes to the system browser.
  if (child.gestures.take_link(page_action(action), g_get_monotonic_time()))
    open_outside(uri, child.origin);
  else
    refused_link();
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_child_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto& child = *static_cast<ChildWebview*>(data);
  GtkWidget* window = nullptr;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool empty = !uri || !*uri || std::strcmp(uri, "about:blank") == 0;
  if (child.gestures.take_window(page_action(action), empty, g_get_monotonic_time()))
    window = open_link_window(view, child.origin);
  if (!window) refused_link();
  return window;
}

gboolean on_child_input(GtkWidget*, GdkEvent* ev, gpointer data) {
  auto& child = *static_cast<ChildWebview*>(data);
  if (ev->type == GDK_BUTTON_PRESS) child.gestures.clicked(g_get_monotonic_time());
  if (ev->type == GDK_KEY_PRESS) child.gestures.typed();
  return FALSE;
}

void page_there(ChildWebview& child) {
  if (child.loaded) return;
  child.loaded = true;
  if (child.first_draw_limit) g_source_remove(child.first_draw_limit);
  child.first_draw_limit = 0;
  if (child.shell->handle) child.shell->handle->emit(PAGE_LOADED_EVENT, base::Json{{"label", child.label}});
}

// The view's own reference while the page is asked: its answer may come after the view closed.
struct DrawWatch {
  Shell* shell;
  WebKitWebView* view;
};

void when_workbench_drawn(ChildWebview& child) {
  if (!child.first_draw_limit)
    child.first_draw_limit = g_timeout_add(FIRST_DRAW_LIMIT_MS, +[](gpointer p) -> gboolean {
      auto* c = static_cast<ChildWebview*>(p);
      c->first_draw_limit = 0;
      page_there(*c);
      return G_SOURCE_REMOVE;
    }, &child);
  auto* watch = new DrawWatch{child.shell, WEBKIT_WEB_VIEW(g_object_ref(child.view))};
  webkit_web_view_call_async_javascript_function(
      child.view, WORKBENCH_DRAWN_BODY, -1, nullptr, DRAW_WORLD, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<DrawWatch> w(static_cast<DrawWatch*>(p));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        // No answer: the page went (a new one is watched when it has loaded) or the view closed.
        if (error) g_error_free(error);
        else
          for (const auto& c : w->shell->children)
            if (c->view == w->view) page_there(*c);
        g_object_unref(w->view);
      },
      watch);
}

void on_child_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& child = *static_cast<ChildWebview*>(data);
  if (event != WEBKIT_LOAD_FINISHED || child.loaded) return;
  when_workbench_drawn(child);
}

gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  for (const auto& c : shell.children) {
    if (widget != GTK_WIDGET(c->view)) continue;
    *allocation = {c->x, c->y, std::max(1, c->width), std::max(1, c->height)};
    return TRUE;
  }
  return FALSE;
}

// Downloads. A file a page hands over is written only where the user chose in the
// save dialog, which offers the page's name made safe and asks before replacing a
// file. Only a download of what the user's click navigated to asks; any other is
// refused. The dialog shows once no key has come for a moment, so that keys meant
// for the page do not land in its name field.
ChildWebview* child_of_view(Shell& shell, WebKitWebView* view) {
  for (auto* list : {&shell.children, &shell.closing})
    for (const auto& c : *list)
      if (c->view == view) return c.get();
  return nullptr;
}

gboolean refuse_download(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

void show_save_dialog(Shell& shell, WebKitDownload* download, const std::string& suggested) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Save File", shell.window ? GTK_WINDOW(shell.window) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(files, folder && g_file_test(folder, G_FILE_TEST_IS_DIR) ? folder : g_get_home_dir());
  gtk_file_chooser_set_current_name(files, fs::safe_suggested_name(suggested, DOWNLOAD_FALLBACK_NAME).c_str());
  g_object_ref(download);
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer p) {
                     auto* dl = static_cast<WebKitDownload*>(p);
                     char* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                                                                  : nullptr;
                     if (path) {
                       // The dialog asked before a file there could be replaced.
                       webkit_download_set_allow_overwrite(dl, g_file_test(path, G_FILE_TEST_EXISTS));
                       webkit_download_set_destination(dl, path);
                       g_free(path);
                     } else {
                       webkit_download_cancel(dl);
                     }
                     g_object_unref(dl);
                     g_object_unref(dialog);
                   }),
                   download);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// A download waiting for the keyboard to be quiet before its dialog shows.
struct PendingSave {
  Shell* shell;
  WebKitDownload* download;  // a reference of its own
  std::string suggested;
  bool failed = false;  // the page gave it up meanwhile
  gulong failed_handler = 0;
};

void show_when_keys_quiet(PendingSave* pending) {
  gint64 wait = vscode_web::save_dialog_wait_us(pending->shell->last_key_us, g_get_monotonic_time());
  if (wait > 0 && !pending->failed && pending->shell->window) {
    g_timeout_add(static_cast<guint>(wait / 1000 + 1), +[](gpointer p) -> gboolean {
      show_when_keys_quiet(static_cast<PendingSave*>(p));
      return G_SOURCE_REMOVE;
    }, pending);
    return;
  }
  std::unique_ptr<PendingSave> done(pending);
  g_signal_handler_disconnect(done->download, done->failed_handler);
  if (!done->failed && done->shell->window)
    show_save_dialog(*done->shell, done->download, done->suggested);
  else if (!done->failed)
    webkit_download_cancel(done->download);
  g_object_unref(done->download);
}

gboolean ask_download_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* pending = new PendingSave{static_cast<Shell*>(data), WEBKIT_DOWNLOAD(g_object_ref(download)),
                                  suggested ? suggested : ""};
  pending->failed_handler = g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer p) {
                                               static_cast<PendingSave*>(p)->failed = true;
                                             }),
                                             pending);
  show_when_keys_quiet(pending);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  ChildWebview* child = child_of_view(shell, webkit_download_get_web_view(download));
  webkit_download_set_allow_overwrite(download, FALSE);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  bool asks = child && uri && child->gestures.take_download(uri, g_get_monotonic_time());
#ifdef VANTOREL_TEST_HOOKS
  ++(asks ? outcomes().saves_asked : outcomes().saves_refused);
#endif
  if (asks)
    g_signal_connect(download, "decide-destination", G_CALLBACK(ask_download_destination), &shell);
  else
    g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_download), nullptr);
}

// Keys typed into the window, whichever view has the keyboard: the save dialog waits for a pause in them.
gboolean on_window_event(GtkWidget*, GdkEvent* ev, gpointer data) {
  if (ev->type == GDK_KEY_PRESS) static_cast<Shell*>(data)->last_key_us = g_get_monotonic_time();
  return FALSE;
}

// The child views' context: their site data (storage, databases) under the data
// folder so the workbench keeps its state; no disk cache, which would hold the
// pages and their addresses, tokens included.
WebKitWebContext* child_context(Shell& shell) {
  if (shell.child_context) return shell.child_context;
  WebKitWebsiteDataManager* manager;
  if (shell.data_dir.empty()) {
    manager = webkit_website_data_manager_new_ephemeral();
  } else {
    // Made the user's alone before the engine makes them open to everyone to read.
    try {
      lib::prepare_app_data_dir(shell.data_dir, {CHILD_DATA_FOLDER, CHILD_CACHE_FOLDER});
    } catch (const lib::FatalError&) {
      // The engine makes them itself; the next start narrows them.
    }
    std::string data = (shell.data_dir / CHILD_DATA_FOLDER).string();
    std::string cache = (shell.data_dir / CHILD_CACHE_FOLDER).string();
    manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                       data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  }
  shell.child_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  shell.child_content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(scripts::child_webview_open, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(shell.child_content, script);
  webkit_user_script_unref(script);
  install_child_input_order(shell, shell.child_content);
  webkit_web_context_set_cache_model(shell.child_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_signal_connect(shell.child_context, "download-started", G_CALLBACK(on_download_started), &shell);
  return shell.child_context;
}

int whole(const ipc::Args& args, const char* key, int at_least) {
  std::optional<double> v = args.opt_number(key);
  if (!v || !std::isfinite(*v)) return at_least;
  return std::max(at_least, static_cast<int>(std::floor(*v)));
}

ChildWebview* find_child(Shell& shell, const std::string& label) {
  for (const auto& c : shell.children)
    if (c->label == label) return c.get();
  return nullptr;
}

ChildWebview& require_child(Shell& shell, const ipc::Args& args) {
  std::string label = args.text("label");
  ChildWebview* c = find_child(shell, label);
  if (!c) throw ipc::CommandError("webview not found: " + label);
  return *c;
}

void give_focus_back(Shell& shell, ChildWebview& c) {
  if (gtk_widget_has_focus(GTK_WIDGET(c.view)) && shell.view) gtk_widget_grab_focus(GTK_WIDGET(shell.view));
}

// Hiding a view takes the keyboard from its page, and the workbench applies what
// was typed a little after each key (in its next frames): a view hidden while it
// still does drops the last keys typed. So a view with the keyboard is hidden as
// a move of the keyboard, once its page has taken in every key handed to it.
void hide_child(Shell& shell, ChildWebview& c) {
  GtkWidget* widget = GTK_WIDGET(c.view);
  if (!gtk_widget_has_focus(widget)) {
    c.hide_pending = false;
    gtk_widget_hide(widget);
    return;
  }
  if (c.hide_pending) return;
  c.hide_pending = true;
  ChildWebview* child = &c;
  move_keyboard(shell, widget, [&shell, child] {
    if (!child->hide_pending) return;  // shown again meanwhile
    child->hide_pending = false;
    give_focus_back(shell, *child);
    gtk_widget_hide(GTK_WIDGET(child->view));
  });
}

// Removes a closing view for good.
void destroy_closing(Shell& shell, ChildWebview* c) {
  for (auto it = shell.closing.begin(); it != shell.closing.end(); ++it) {
    if (it->get() != c) continue;
    if (c->close_retry) g_source_remove(c->close_retry);
    if (c->first_draw_limit) g_source_remove(c->first_draw_limit);
    GtkWidget* widget = GTK_WIDGET(c->view);
    std::erase_if(shell.taken_keys, [widget](const TakenKey& k) { return k.view == widget; });
    gtk_widget_destroy(widget);
    shell.closing.erase(it);
    return;
  }
}

// When quitting: how long until the view has had no key for QUIT_SETTLE_US.
guint quit_settle_left_ms(const ChildWebview& c) {
  if (c.keys_sent == 0) return 0;
  gint64 left = c.last_key_us + QUIT_SETTLE_US - g_get_monotonic_time();
  return left > 0 ? static_cast<guint>((left + 999) / 1000) : 0;
}

// When quitting: asks the page to close once no key has come for QUIT_SETTLE_US;
// keys still reach the shown view meanwhile. A timer's callback, with the view.
gboolean close_when_settled(gpointer p) {
  auto* c = static_cast<ChildWebview*>(p);
  c->close_retry = 0;
  if (guint left = quit_settle_left_ms(*c)) c->close_retry = g_timeout_add(left, close_when_settled, c);
  else webkit_web_view_try_close(c->view);
  return G_SOURCE_REMOVE;
}

// Asks a closing view's page to close `ms` from now.
void close_later(ChildWebview& c, guint ms) {
  c.close_retry = g_timeout_add(ms, +[](gpointer p) -> gboolean {
    auto* child = static_cast<ChildWebview*>(p);
    child->close_retry = 0;
    webkit_web_view_try_close(child->view);
    return G_SOURCE_REMOVE;
  }, &c);
}

// The page's own unload runs first (the workbench writes what it holds); a page
// that asks to stay, as one still saving does, is asked again a little later.
// With `delay_ms`, the view stays shown and is asked that much later.
void close_child(Shell& shell, std::unique_ptr<ChildWebview> owned, guint delay_ms = 0) {
  ChildWebview* c = owned.get();
  if (delay_ms == 0) {
    give_focus_back(shell, *c);
    gtk_widget_hide(GTK_WIDGET(c->view));
  }
  shell.closing.push_back(std::move(owned));
  g_signal_connect(c->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) {
                     auto* child = static_cast<ChildWebview*>(p);
                     Shell* s = child->shell;
                     post_to_main([s, child] { destroy_closing(*s, child); });
                   }),
                   c);
  g_signal_connect(c->view, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer p) -> gboolean {
                     if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
                       return FALSE;
                     auto* child = static_cast<ChildWebview*>(p);
                     bool stay = ++child->stay_answers <= MAX_STAY_ANSWERS;
                     webkit_script_dialog_confirm_set_confirmed(dialog, stay ? FALSE : TRUE);
                     if (stay && !child->close_retry) close_later(*child, CLOSE_RETRY_MS);
                     return TRUE;
                   }),
                   c);
  if (!delay_ms) {
    webkit_web_view_try_close(c->view);
    return;
  }
  c->close_retry = g_timeout_add(delay_ms, close_when_settled, c);
}

struct PendingLoad {
  WebKitWebView* view;  // a reference of its own
  std::string url;
  ipc::Reply reply;
  vscode_web::ViewAccess::Cookie cookie;
};

void on_cookie_added(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingLoad> pending(static_cast<PendingLoad*>(data));
  GError* error = nullptr;
  webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  if (error) {
    pending->reply(false, base::Json(std::string("Unable to sign in to VS Code Web: ") + error->message));
    g_error_free(error);
  } else {
    webkit_web_view_load_uri(pending->view, pending->url.c_str());
    pending->reply(true, nullptr);
  }
  g_object_unref(pending->view);
}

// A new view starts hidden: the page shows it once its first page has loaded.
void create_child(Shell& shell, const ipc::Args& args, const ipc::Reply& reply) {
  std::string label = args.text("label");
  std::string url = args.text("url");
  if (!shell.overlay || !shell.view) throw ipc::CommandError("the window is closed");
  if (find_child(shell, label)) throw ipc::CommandError("a webview with label `" + label + "` already exists");
  std::string origin = loopback_origin(url);
  std::optional<vscode_web::ViewAccess::Grant> grant;
  if (!origin.empty() && shell.state && shell.state->vscode_web_access)
    grant = shell.state->vscode_web_access->find(origin);
  if (!grant) throw ipc::CommandError("Only a running local VS Code Web server can be shown.");

  auto child = std::make_unique<ChildWebview>();
  child->shell = &shell;
  child->label = label;
  child->origin = origin;
  child->x = whole(args, "x", 0);
  child->y = whole(args, "y", 0);
  child->width = whole(args, "width", 1);
  child->height = whole(args, "height", 1);
  WebKitWebContext* context = child_context(shell);

  WebKitSettings* settings = webkit_settings_new();
  // The page's own window.open() reaches `create`, which opens a window only for a
  // link the user just asked for.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  child->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                             "user-content-manager", shell.child_content,
                                             "is-controlled-by-automation", FALSE, nullptr));
  g_object_unref(settings);
  GdkRGBA black{0, 0, 0, 1};
  webkit_web_view_set_background_color(child->view, &black);
  ChildWebview* c = child.get();
  // The input queue's hold on the view's events comes before every other handler of them.
  order_child_input(shell, c->view);
  g_signal_connect(c->view, "decide-policy", G_CALLBACK(on_child_policy), c);
  g_signal_connect(c->view, "create", G_CALLBACK(on_child_create), c);
  g_signal_connect(c->view, "button-press-event", G_CALLBACK(on_child_input), c);
  g_signal_connect(c->view, "key-press-event", G_CALLBACK(on_child_input), c);
  g_signal_connect(c->view, "load-changed", G_CALLBACK(on_child_load), c);
  g_signal_connect(c->view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  gtk_widget_set_no_show_all(GTK_WIDGET(c->view), TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(shell.overlay), GTK_WIDGET(c->view));

  WebKitWebView* view = c->view;
  shell.children.push_back(std::move(child));
  if (!grant->cookie) {
    webkit_web_view_load_uri(view, url.c_str());
    reply(true, nullptr);
    return;
  }
  // The server's session cookie goes into the views' own store before the page loads.
  auto* pending = new PendingLoad{view, url, reply, *grant->cookie};
  g_object_ref(view);
  post_to_main([pending, context] {
    SoupCookie* cookie = soup_cookie_new(pending->cookie.name.c_str(), pending->cookie.value.c_str(), "127.0.0.1", "/", -1);
    soup_cookie_set_http_only(cookie, TRUE);
    webkit_cookie_manager_add_cookie(webkit_web_context_get_cookie_manager(context), cookie, nullptr, on_cookie_added,
                                     pending);
    soup_cookie_free(cookie);
  });
}

}  // namespace

void install_child_overlay(Shell& shell) {
  if (shell.window) g_signal_connect(shell.window, "event", G_CALLBACK(on_window_event), &shell);
  shell.overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(shell.overlay), GTK_WIDGET(shell.view));
  g_signal_connect(shell.overlay, "get-child-position", G_CALLBACK(on_child_position), &shell);
}

void release_child_views(Shell& shell) {
  for (const auto& c : shell.closing)
    if (c->close_retry) g_source_remove(c->close_retry);
  for (auto* list : {&shell.children, &shell.closing})
    for (const auto& c : *list)
      if (c->first_draw_limit) g_source_remove(c->first_draw_limit);
  shell.children.clear();  // their widgets go with the overlay
  shell.closing.clear();
  shell.taken_keys.clear();
  if (shell.child_context) g_object_unref(shell.child_context);
  if (shell.child_content) g_object_unref(shell.child_content);
  shell.child_context = nullptr;
  shell.child_content = nullptr;
}

GtkWidget* child_view_widget(Shell& shell, const std::string& label) {
  ChildWebview* c = find_child(shell, label);
  return c ? GTK_WIDGET(c->view) : nullptr;
}

void note_child_key(Shell& shell, GtkWidget* widget) {
  for (auto* list : {&shell.children, &shell.closing})
    for (const auto& c : *list) {
      if (GTK_WIDGET(c->view) != widget) continue;
      ++c->keys_sent;
      c->last_key_us = g_get_monotonic_time();
    }
}

bool close_child_views(Shell& shell) {
  std::vector<std::unique_ptr<ChildWebview>> kept = std::move(shell.children);
  shell.children.clear();
  for (auto& c : kept) {
    // Keys typed just before the quit may still be on their way to the view with the keyboard.
    bool stays = gtk_widget_has_focus(GTK_WIDGET(c->view)) || quit_settle_left_ms(*c) > 0;
    close_child(shell, std::move(c), stays ? std::max(quit_settle_left_ms(*c), QUIT_KEYS_GRACE_MS) : 0);
  }
  return !shell.closing.empty();
}

bool child_views_closing(const Shell& shell) { return !shell.closing.empty(); }

bool is_child_view(const Shell& shell, GtkWidget* widget) {
  if (!widget) return false;
  for (auto* list : {&shell.children, &shell.closing})
    for (const auto& c : *list)
      if (GTK_WIDGET(c->view) == widget) return true;
  return false;
}

#ifdef VANTOREL_TEST_HOOKS
base::Json child_view_state(Shell& shell) {
  base::Json views = base::Json::array();
  for (const auto& c : shell.children) {
    GtkWidget* w = GTK_WIDGET(c->view);
    const char* uri = webkit_web_view_get_uri(c->view);
    const char* title = webkit_web_view_get_title(c->view);
    views.push_back({{"label", c->label},
                     {"uri", uri ? uri : ""},
                     {"title", title ? title : ""},
                     {"loaded", c->loaded},
                     {"visible", gtk_widget_get_visible(w) == TRUE},
                     {"focused", gtk_widget_has_focus(w) == TRUE},
                     {"x", c->x},
                     {"y", c->y},
                     {"width", c->width},
                     {"height", c->height}});
  }
  const Outcomes& o = outcomes();
  return {{"views", views},
          {"closing", shell.closing.size()},
          {"linksOpened", o.opened},
          {"linksRefused", o.links_refused},
          {"savesAsked", o.saves_asked},
          {"savesRefused", o.saves_refused}};
}

void look_into_child(Shell& shell, const base::Json& args, const ipc::Reply& reply) {
  std::string label = args.value("label", std::string());
  ChildWebview* c = find_child(shell, label);
  if (!c) {
    reply(false, base::Json("webview not found: " + label));
    return;
  }
  std::string script = args.value("script", std::string());
  webkit_web_view_call_async_javascript_function(
      c->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<ipc::Reply> answer(static_cast<ipc::Reply*>(p));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          (*answer)(false, base::Json(error ? error->message : "the script gave no answer"));
          if (error) g_error_free(error);
          return;
        }
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        (*answer)(true, json ? ipc::Answer::json_text(json) : ipc::Answer(nullptr));
        g_free(json);
        g_object_unref(value);
      },
      new ipc::Reply(reply));
}
#endif

bool call_webview_plugin(Shell& shell, const std::string& command, const ipc::Args& args, const ipc::Reply& reply) {
  if (command == "create_webview") {
    create_child(shell, args, reply);
  } else if (command == "get_all_webviews") {
    base::Json list = base::Json::array();
    for (const auto& c : shell.children) list.push_back({{"label", c->label}});
    reply(true, list);
  } else if (command == "set_webview_position") {
    ChildWebview& c = require_child(shell, args);
    c.x = whole(args, "x", 0);
    c.y = whole(args, "y", 0);
    gtk_widget_queue_resize(GTK_WIDGET(c.view));
    reply(true, nullptr);
  } else if (command == "set_webview_size") {
    ChildWebview& c = require_child(shell, args);
    c.width = whole(args, "width", 1);
    c.height = whole(args, "height", 1);
    gtk_widget_queue_resize(GTK_WIDGET(c.view));
    reply(true, nullptr);
  } else if (command == "webview_show") {
    ChildWebview& c = require_child(shell, args);
    c.hide_pending = false;
    gtk_widget_show(GTK_WIDGET(c.view));
    reply(true, nullptr);
  } else if (command == "webview_hide") {
    hide_child(shell, require_child(shell, args));
    reply(true, nullptr);
  } else if (command == "set_webview_focus") {
    // The keyboard moves once the keys handed to the view that has it are taken in.
    GtkWidget* widget = GTK_WIDGET(require_child(shell, args).view);
    move_keyboard(shell, widget, [widget] {
      if (gtk_widget_get_visible(widget)) gtk_widget_grab_focus(widget);
    });
    reply(true, nullptr);
  } else if (command == "webview_close") {
    ChildWebview& c = require_child(shell, args);
    auto it = std::find_if(shell.children.begin(), shell.children.end(), [&](const auto& p) { return p.get() == &c; });
    std::unique_ptr<ChildWebview> owned = std::move(*it);
    shell.children.erase(it);
    close_child(shell, std::move(owned));
    reply(true, nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace platform
