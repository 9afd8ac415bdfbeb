// The main web view: its web context (persistent website data under the data
// folder, the app:// scheme answered from the embedded asset table), its
// navigation policy (only the embedded web UI may be shown; new windows are
// refused, http(s) links clicked for a new window go to the system browser) and
// the automation session used by the end-to-end tests.
#include <libsoup/soup.h>

#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "config/permissions.h"
#include "config/web_assets.h"
#include "lib/setup.h"
#include "platform/shell.h"
#include "util/environment.h"

namespace platform {

namespace {

constexpr const char* APP_SCHEME = "app";
constexpr const char* APP_HOST = "localhost";
constexpr const char* WEBSITE_DATA_FOLDER = "webview";
constexpr const char* WEBSITE_CACHE_FOLDER = "webview-cache";
constexpr const char* NOT_FOUND_BODY = "Not Found";

GInputStream* stream_of(std::string body) {
  auto* copy = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

}  // namespace

void answer_request(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& mime,
                    std::string body) {
  gint64 length = static_cast<gint64>(body.size());
  GInputStream* stream = stream_of(std::move(body));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", config::content_security_policy().c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", APP_ORIGIN);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

namespace {

// The answer decoded ahead for a start request, taken out of the store.
std::optional<config::ServedAsset> prepared_asset(Shell& shell, const char* raw_path) {
  if (shell.start_assets.valid()) shell.start_assets_ready = shell.start_assets.get();
  auto it = shell.start_assets_ready.find(config::decode_request_path(raw_path));
  if (it == shell.start_assets_ready.end()) return std::nullopt;
  config::ServedAsset asset = std::move(it->second);
  shell.start_assets_ready.erase(it);
  return asset;
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (is_app_url(uri) && answer_bridge_request(shell, request)) return;
  std::optional<config::ServedAsset> asset;
  if (is_app_url(uri) && shell.assets) asset = prepared_asset(shell, path ? path : "");
  if (is_app_url(uri) && shell.assets && !asset) asset = config::find_asset(*shell.assets, path ? path : "");
  if (!asset) {
    answer_request(request, 404, "Not Found", "text/plain", NOT_FOUND_BODY);
    return;
  }
  answer_request(request, 200, "OK", asset->mime_type, std::move(asset->body));
}

bool allowed_main_navigation(Shell& shell, const char* uri) {
  if (is_app_url(uri)) return true;
  if (!shell.test_outside_origin.empty() && uri) {
    std::string_view u(uri);
    const std::string& o = shell.test_outside_origin;
    if (u.substr(0, o.size()) == o && u.size() > o.size() && u[o.size()] == '/') return true;
  }
  return false;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Frames may show about:blank / about:srcdoc; the policy keeps scripts out of them.
      if (allowed_main_navigation(shell, uri) || (uri && std::strncmp(uri, "about:", 6) == 0)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && webkit_navigation_action_is_user_gesture(action) && config::is_openable_link(uri))
        launch_uri(uri, nullptr);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(resp)) return FALSE;
      const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(resp));
      if (!allowed_main_navigation(shell, uri) || !webkit_response_policy_decision_is_mime_type_supported(resp)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

WebKitWebsiteDataManager* website_data_manager(Shell& shell) {
  if (shell.data_dir.empty()) return webkit_website_data_manager_new_ephemeral();
  // The engine makes the folders it is given, and their parents, open to everyone
  // to read: they are made the user's alone before it can.
  try {
    lib::prepare_app_data_dir(shell.data_dir, {WEBSITE_DATA_FOLDER, WEBSITE_CACHE_FOLDER});
  } catch (const lib::FatalError&) {
    // The setup step, which comes next, reports it and ends the program.
  }
  std::string data = (shell.data_dir / WEBSITE_DATA_FOLDER).string();
  std::string cache = (shell.data_dir / WEBSITE_CACHE_FOLDER).string();
  return WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                  data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell.config.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(shell.config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) {
                     return static_cast<Shell*>(p)->view;
                   }),
                   &shell);
}

// A page whose web process died (a crash, the memory limit, a kill) is loaded
// again: it finds the running sessions and shows their output from the sessions'
// own buffers, so nothing that runs is lost. A page that keeps dying right after
// loading is given up after a few tries instead of being loaded without end.
constexpr int MAX_QUICK_RELOADS = 5;
constexpr gint64 QUICK_RELOAD_WINDOW_US = 60 * G_USEC_PER_SEC;

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  gint64 now = g_get_monotonic_time();
  if (now - shell.reload_window_start > QUICK_RELOAD_WINDOW_US) {
    shell.reload_window_start = now;
    shell.quick_reloads = 0;
  }
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API  ? "was ended"
                                                                      : "crashed";
  if (++shell.quick_reloads > MAX_QUICK_RELOADS) {
    g_printerr("vantorel: the page's web process %s again; not loading it once more\n", why);
    return;
  }
  g_printerr("vantorel: the page's web process %s; loading the page again\n", why);
  webkit_web_view_load_uri(view, APP_START_URL);
}

// The script engine's collector, tuned for a page that streams terminal output. On
// machines with 16 GB or more it lets the heap grow to about four times what is
// alive before a full collection; output passing through the page leaves that much
// garbage, which stays until the next collection. This keeps it to about twice. The
// collector's idle timer keeps the engine's pace: a sooner one left as much memory
// after a flood, and made an idle page, whose only allocations are the sidebar's
// figures every few seconds, collect its whole heap over and over (about a fifth
// of its idle CPU). A value the user set stays; terminals and other started
// programs do not get ours.
constexpr std::pair<const char*, const char*> WEB_PROCESS_ENGINE_SETTINGS[] = {
    {"JSC_heapGrowthMaxIncrease", "1"},
};

// Without a GPU the engine's GPU painting runs through the software rasteriser:
// with its own CPU painting the web process keeps about 15 MB less, idle and with
// terminals open, and the first page comes a little sooner. Two painting threads rather than its default of half the cores: the
// compositor's rasteriser and the page's own thread need the others during a
// flood of output, which is then as fast as before. Machines with a GPU keep the
// engine's choice.
constexpr std::pair<const char*, const char*> WEB_PROCESS_PAINTING_WITHOUT_GPU[] = {
    {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
    {"WEBKIT_SKIA_CPU_PAINTING_THREADS", "2"},
};

// How often the web process measures its own memory for the engine's memory
// pressure handling. Each measure reads the whole of /proc/self/smaps, 30-40 ms of
// CPU for this page's web process; at the engine's default of 30 s that is the
// largest single share of an idle window's CPU. Output that passes through the
// page leaves garbage that the collector settings above and the trim after a
// flood already take back; a page that keeps growing is still caught within
// two minutes.
constexpr double MEMORY_CHECK_INTERVAL_S = 120;

// A GPU the web engine can draw with shows as a DRM render node. Without one its
// GL is Mesa's software rasteriser, on the CPU all the same.
bool has_gpu_render_node() {
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace

void set_web_process_environment() {
  for (const auto& [name, value] : WEB_PROCESS_ENGINE_SETTINGS) util::set_own_variable(name, value);
  if (!has_gpu_render_node())
    for (const auto& [name, value] : WEB_PROCESS_PAINTING_WITHOUT_GPU) util::set_own_variable(name, value);
}

void create_web_view(Shell& shell) {
  WebKitWebsiteDataManager* manager = website_data_manager(shell);
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, MEMORY_CHECK_INTERVAL_S);
  shell.web_context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(manager);

  webkit_web_context_register_uri_scheme(shell.web_context, APP_SCHEME, on_app_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, APP_SCHEME);

  if (shell.automation) {
    webkit_web_context_set_automation_allowed(shell.web_context, TRUE);
    g_signal_connect(shell.web_context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }

  shell.content_manager = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#ifdef VANTOREL_TEST_HOOKS
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context,
                                            "user-content-manager", shell.content_manager, "settings", settings,
                                            "is-controlled-by-automation", shell.automation ? TRUE : FALSE,
                                            nullptr));
  g_object_unref(settings);
  webkit_web_view_set_background_color(shell.view, &THEME_BASE_COLOR);

  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
  // The page shows its own context menus through the menu plugin.
  g_signal_connect(shell.view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                             WebKitHitTestResult*, gpointer) { return TRUE; }),
                   nullptr);
  g_signal_connect(shell.view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                     return static_cast<GtkWidget*>(nullptr);
                   }),
                   nullptr);
  g_signal_connect(shell.view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  // window.close() from the page or the automation session ends the window.
  g_signal_connect(shell.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) {
                     auto* s = static_cast<Shell*>(p);
                     if (s->window) gtk_widget_destroy(s->window);
                   }),
                   &shell);
}

}  // namespace platform
