// The child web view that shows a local VS Code Web server inside the main window:
// a second WebKit view laid over the main view in a GtkOverlay, placed, sized,
// shown, hidden and focused by the page. It has a web context of its own (no
// bridge, no events, no automation), may only show pages of the server it was
// created for, and hands other http(s) links to the system browser. Where the
// server signs in with a cookie, that cookie goes straight into the view's own
// cookie store; the page never sees it.
#include <libsoup/soup.h>

#include <cmath>
#include <cstring>

#include "config/permissions.h"
#include "platform/main_thread.h"
#include "platform/shell.h"
#include "state/app_state.h"
#include "vscode_web/manager.h"

namespace platform {

namespace {

constexpr const char* CHILD_DATA_FOLDER = "vscode-web-browser";
constexpr const char* CHILD_CACHE_FOLDER = "vscode-web-browser-cache";
constexpr const char* LOOPBACK_PREFIX = "http://127.0.0.1:";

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

bool same_origin(const ChildWebview& child, const char* uri) {
  if (!uri) return false;
  return loopback_origin(uri) == child.origin;
}

gboolean on_child_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto& child = *static_cast<ChildWebview*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool inner = uri && (std::strncmp(uri, "about:", 6) == 0 || std::strncmp(uri, "blob:", 5) == 0 ||
                       std::strncmp(uri, "data:", 5) == 0);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (same_origin(child, uri) || inner)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Anything else leaves the editor: http(s) links go to the system browser.
  if (uri && !same_origin(child, uri) && config::is_openable_link(uri) &&
      webkit_navigation_action_is_user_gesture(action))
    launch_uri(uri, nullptr);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (!shell.child || widget != GTK_WIDGET(shell.child->view)) return FALSE;
  *allocation = {shell.child->x, shell.child->y, std::max(1, shell.child->width), std::max(1, shell.child->height)};
  return TRUE;
}

WebKitWebContext* child_context(Shell& shell) {
  WebKitWebsiteDataManager* manager;
  if (shell.data_dir.empty()) {
    manager = webkit_website_data_manager_new_ephemeral();
  } else {
    std::string data = (shell.data_dir / CHILD_DATA_FOLDER).string();
    std::string cache = (shell.data_dir / CHILD_CACHE_FOLDER).string();
    manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                       data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

int whole(const ipc::Args& args, const char* key, int at_least) {
  std::optional<double> v = args.opt_number(key);
  if (!v || !std::isfinite(*v)) return at_least;
  return std::max(at_least, static_cast<int>(std::floor(*v)));
}

ChildWebview& require_child(Shell& shell, const ipc::Args& args) {
  std::string label = args.text("label");
  if (!shell.child || shell.child->label != label) throw ipc::CommandError("webview not found: " + label);
  return *shell.child;
}

struct PendingLoad {
  WebKitWebView* view;  // a reference of its own
  std::string url;
  ipc::Reply reply;
  vscode_web::ViewAccess::Cookie cookie;
};

WebKitWebContext* child_context_of(Shell& shell) { return shell.child->context; }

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

void create_child(Shell& shell, const ipc::Args& args, const ipc::Reply& reply) {
  std::string label = args.text("label");
  std::string url = args.text("url");
  if (!shell.overlay || !shell.view) throw ipc::CommandError("the window is closed");
  if (shell.child) throw ipc::CommandError("a webview with label `" + label + "` already exists");
  std::string origin = loopback_origin(url);
  std::optional<vscode_web::ViewAccess::Grant> grant;
  if (!origin.empty() && shell.state && shell.state->vscode_web_access)
    grant = shell.state->vscode_web_access->find(origin);
  if (!grant) throw ipc::CommandError("Only a running local VS Code Web server can be shown.");

  auto child = std::make_unique<ChildWebview>();
  child->label = label;
  child->origin = origin;
  child->x = whole(args, "x", 0);
  child->y = whole(args, "y", 0);
  child->width = whole(args, "width", 1);
  child->height = whole(args, "height", 1);
  child->context = child_context(shell);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  child->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", child->context, "settings", settings,
                                             "is-controlled-by-automation", FALSE, nullptr));
  g_object_unref(settings);
  GdkRGBA black{0, 0, 0, 1};
  webkit_web_view_set_background_color(child->view, &black);
  g_signal_connect(child->view, "decide-policy", G_CALLBACK(on_child_policy), child.get());
  g_signal_connect(child->view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                     return static_cast<GtkWidget*>(nullptr);
                   }),
                   nullptr);
  g_signal_connect(child->view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  gtk_overlay_add_overlay(GTK_OVERLAY(shell.overlay), GTK_WIDGET(child->view));
  gtk_widget_show(GTK_WIDGET(child->view));
  bool focus = args.opt_bool("focus").value_or(false);
  if (focus) gtk_widget_grab_focus(GTK_WIDGET(child->view));

  WebKitWebView* view = child->view;
  shell.child = std::move(child);
  if (!grant->cookie) {
    webkit_web_view_load_uri(view, url.c_str());
    reply(true, nullptr);
    return;
  }
  // The server's session cookie goes into the view's own store before its page loads.
  auto* pending = new PendingLoad{view, url, reply, *grant->cookie};
  g_object_ref(view);
  post_to_main([pending, context = child_context_of(shell)] {
    SoupCookie* cookie = soup_cookie_new(pending->cookie.name.c_str(), pending->cookie.value.c_str(), "127.0.0.1", "/", -1);
    soup_cookie_set_http_only(cookie, TRUE);
    webkit_cookie_manager_add_cookie(webkit_web_context_get_cookie_manager(context), cookie, nullptr, on_cookie_added,
                                     pending);
    soup_cookie_free(cookie);
  });
}

}  // namespace

void install_child_overlay(Shell& shell) {
  shell.overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(shell.overlay), GTK_WIDGET(shell.view));
  g_signal_connect(shell.overlay, "get-child-position", G_CALLBACK(on_child_position), &shell);
}

#ifdef VANTOREL_TEST_HOOKS
base::Json child_view_state(Shell& shell) {
  if (!shell.child) return nullptr;
  ChildWebview& c = *shell.child;
  GtkWidget* w = GTK_WIDGET(c.view);
  const char* uri = webkit_web_view_get_uri(c.view);
  const char* title = webkit_web_view_get_title(c.view);
  return {{"label", c.label},
          {"uri", uri ? uri : ""},
          {"title", title ? title : ""},
          {"visible", gtk_widget_get_visible(w) == TRUE},
          {"focused", gtk_widget_has_focus(w) == TRUE},
          {"x", c.x},
          {"y", c.y},
          {"width", c.width},
          {"height", c.height}};
}
#endif

bool call_webview_plugin(Shell& shell, const std::string& command, const ipc::Args& args, const ipc::Reply& reply) {
  if (command == "create_webview") {
    create_child(shell, args, reply);
  } else if (command == "get_all_webviews") {
    base::Json list = base::Json::array();
    if (shell.child) list.push_back({{"label", shell.child->label}});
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
    gtk_widget_show(GTK_WIDGET(require_child(shell, args).view));
    reply(true, nullptr);
  } else if (command == "webview_hide") {
    ChildWebview& c = require_child(shell, args);
    bool had_focus = gtk_widget_has_focus(GTK_WIDGET(c.view));
    gtk_widget_hide(GTK_WIDGET(c.view));
    if (had_focus && shell.view) gtk_widget_grab_focus(GTK_WIDGET(shell.view));
    reply(true, nullptr);
  } else if (command == "set_webview_focus") {
    ChildWebview& c = require_child(shell, args);
    if (gtk_widget_get_visible(GTK_WIDGET(c.view))) gtk_widget_grab_focus(GTK_WIDGET(c.view));
    reply(true, nullptr);
  } else if (command == "webview_close") {
    ChildWebview& c = require_child(shell, args);
    if (shell.view) gtk_widget_grab_focus(GTK_WIDGET(shell.view));
    gtk_widget_destroy(GTK_WIDGET(c.view));
    g_object_unref(c.context);
    shell.child.reset();
    reply(true, nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace platform
