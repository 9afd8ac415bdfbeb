// The desktop layer's shared state (one per process) and the entry points of its
// parts: menu bar, key routing, web view and scheme, bridge, plugin operations.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <cstdint>
#include <map>
#include <memory>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/app_handle.h"
#include "base/event_lanes.h"
#include "base/input_queue.h"
#include "ipc/dispatcher.h"
#include "lib/desktop.h"
#include "vscode_web/view_policy.h"

namespace platform {

struct Shell;
struct QuitFlow;

// The application handle commands use; safe to call from any thread.
class GtkAppHandle : public base::AppHandle {
 public:
  explicit GtkAppHandle(Shell& shell) : shell_(shell) {}
  std::filesystem::path app_data_dir() const override;
  std::optional<std::string> pick_folder() override;
  bool reveal_in_file_manager(const std::string& path) override;
  bool open_file_with_default_app(const std::string& path, std::string& error) override;
  bool open_external_url(const std::string& url) override;
  void close_main_window() override;
  void answer_quit_request(std::uint16_t id, bool ready) override;
  void note_quit_progress(std::uint16_t id) override;
  void quit_anyway() override;

  // Main thread: hands the next batches of queued events to the page.
  void flush_events();
  // Main thread: the page is ready for more of a lane it held (see EventLanes).
  void release_lane(const std::string& lane);
  // Main thread: a new page is loading; lanes the last one held go on.
  void page_loading();
  // Main thread: hands the allocator's free memory back to the system once the
  // page is quiet (after a large answer or call, much event text, or the page's load).
  void trim_memory_soon();

 protected:
  // Queues the event. Called off the main thread while the queue is full, it
  // waits until the page has taken enough of it (see MAX_QUEUED_EVENT_BYTES).
  void deliver_event(const std::string& event, const base::Json& payload) override;

 private:
  Shell& shell_;
  std::mutex mutex_;
  std::condition_variable drained_;  // a lane's waiting text fell, or a batch was taken
  base::EventLanes lanes_;           // guarded by mutex_: each event already written as JSON text
  bool flush_scheduled_ = false;     // guarded by mutex_
  int in_flight_ = 0;                // guarded by mutex_: batches the page has not finished yet
  bool express_in_flight_ = false;   // guarded by mutex_: the small batch past those is out
  // Main thread: a flush is due unless one is scheduled or enough batches are out.
  void schedule_flush_locked();
  // Main thread only: event bytes sent since the allocator last gave memory back,
  // and whether a give-back is due.
  std::size_t sent_since_trim_ = 0;
  bool trim_scheduled_ = false;
  // Main thread only: the folder the picker chose last in this run; it opens there next.
  std::string last_picked_folder_;
};

// Key events that a web view took and WebKit may send back unhandled.
struct TakenKey {
  GtkWidget* view;
  GdkEventType type;
  guint32 time;
  guint16 keycode;
};

// The window's input queue (see input_order.cpp and base/input_queue.h); main thread only.
struct WaitingInput {
  GdkEvent* event = nullptr;   // a copy, owned; or
  GtkWidget* view = nullptr;   // the view it was aimed at (nullptr once that view is gone)
  std::function<void()> move;  // a move of the keyboard the window makes
};
struct InputOrder {
  base::InputQueue queue;
  std::map<base::InputQueue::Ticket, WaitingInput> waiting;
  base::InputQueue::Ticket next_ticket = 1;
  std::set<GtkWidget*> asking;  // views whose count is on its way
  std::map<GtkWidget*, gint64> asked_at;  // when each view was last asked
  guint tick = 0;               // the next look at the queue while anything waits
  bool replaying = false;
};

// A child web view over the main view, found by its label; it may only show the
// origin it was created for.
struct ChildWebview {
  Shell* shell = nullptr;
  std::string label;
  std::string origin;
  int x = 0, y = 0, width = 1, height = 1;
  WebKitWebView* view = nullptr;  // owned by the overlay
  bool loaded = false;            // its first page is there to be seen (see child_webview.cpp)
  guint first_draw_limit = 0;     // until then: the longest wait for a workbench to lay itself out
  vscode_web::ViewGestures gestures;  // the user's clicks and keys in it, and what they allow its page
  int keys_sent = 0;              // key presses typed into it
  gint64 last_key_us = 0;         // monotonic time of the last of them
  bool hide_pending = false;      // hidden once its page has taken in what was typed
  int stay_answers = 0;           // while closing: how often its page asked to stay
  guint close_retry = 0;          // while closing: the pending retry, if any
};

struct Shell {
  config::AppConfig config;
  const config::WebAssetTable* assets = nullptr;
  // The start page and its files, decoded ahead (see config::decode_start_assets);
  // each is answered from here once, later requests decode as usual.
  std::future<std::map<std::string, config::ServedAsset>> start_assets;
  std::map<std::string, config::ServedAsset> start_assets_ready;
  lib::AppBuilder builder;
  bool automation = false;
  std::filesystem::path data_dir;  // empty when it cannot be determined

  GtkWidget* window = nullptr;
  GtkWidget* content = nullptr;  // vertical box: menu bar, then the view
  GtkAccelGroup* accelerators = nullptr;
  bool fullscreen = false;
  std::deque<TakenKey> taken_keys;
  InputOrder input_order;

  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content_manager = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* overlay = nullptr;  // holds the main view and, above it, the child views
  WebKitWebContext* child_context = nullptr;            // owned; the child views share it (one cookie store)
  WebKitUserContentManager* child_content = nullptr;    // owned; the child views' scripts
  std::vector<std::unique_ptr<ChildWebview>> children;  // the ones the page placed
  std::vector<std::unique_ptr<ChildWebview>> closing;   // given up by the page, running their unload
  // The way to the program's end, once something asked for it (see quit.cpp).
  std::shared_ptr<QuitFlow> quit;
  // Monotonic time of the last key typed into the window (any of its views), 0 for none.
  gint64 last_key_us = 0;
  // Loads of the page after its web process died, counted per minute.
  gint64 reload_window_start = 0;
  int quick_reloads = 0;

  std::shared_ptr<GtkAppHandle> handle;
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<ipc::Dispatcher> dispatcher;
  // The token of the bridge's app:// requests (large calls), which only its relay
  // can ask for; the number of the next large answer (main thread only).
  std::string bridge_token;
  std::uint64_t next_large_answer = 1;

  // Test builds only: an outside origin the main view may be sent to, so that
  // the end-to-end suite can show such a page gets no bridge.
  std::string test_outside_origin;
};

inline constexpr const char* APP_ORIGIN = "app://localhost";
inline constexpr const char* APP_START_URL = "app://localhost/index.html";
// The page's base colour (--color-bg-base in its style sheet): the window and the
// view are drawn in it before the page has loaded, so the window never flashes light.
inline constexpr GdkRGBA THEME_BASE_COLOR{0.0, 0.0, 0.0, 1.0};
inline constexpr const char* THEME_BASE_CSS = "window { background-color: #000000; }";

// True for addresses of the embedded web UI.
bool is_app_url(const char* uri);

GtkWidget* build_menu_bar(Shell& shell, const lib::MenuBar& bar);
void show_about(Shell& shell, const lib::AboutData& about);
void install_key_routing(Shell& shell);
// Paints the views again where another window uncovered them; once the window is realised.
void install_repaint_on_expose(Shell& shell);
// Quitting: asks about programs still running, then the page and the workbenches
// write what they hold (see quit.cpp). The signals of a logout take the same way.
void request_quit(Shell& shell);
void answer_quit_request(Shell& shell, std::uint16_t id, bool ready);
void note_quit_progress(Shell& shell, std::uint16_t id);
void quit_anyway(Shell& shell);
void install_quit(Shell& shell);
// Quitting: every child view runs its page's unload; false when there is none.
bool close_child_views(Shell& shell);
bool child_views_closing(const Shell& shell);
// Keeps the keys, clicks and keyboard moves of all views in the order they were
// made (see input_order.cpp): the main page's count of them, before it loads, and
// the queue's hold on the main view's pointer events, before any other handler of them.
void install_input_order(Shell& shell);
// The same for the child views: their count, in their content manager; and a new
// view's pointer events, before any other handler of them is connected.
void install_child_input_order(Shell& shell, WebKitUserContentManager* content);
void order_child_input(Shell& shell, WebKitWebView* view);
// For a fresh key or pointer event of a view: true when it has to wait (it was
// taken, and comes again later), else it counts as handed to the page.
bool keep_in_order(Shell& shell, GdkEvent* ev, GtkWidget* view);
// Moves the keyboard (focuses or hides `view`) now, or once the keys handed to
// the views are taken in; dropped if `view` goes first.
void move_keyboard(Shell& shell, GtkWidget* view, std::function<void()> move);
// Settings the web process reads from its environment at start (its script engine,
// its painting); called before any other thread exists (the web process inherits them).
void set_web_process_environment();
void create_web_view(Shell& shell);
void install_bridge(Shell& shell);
// Answers the bridge's own app:// requests (large calls); false for any other path.
bool answer_bridge_request(Shell& shell, WebKitURISchemeRequest* request);
// Finishes an app:// request with the given status and body (the page's policy headers added).
void answer_request(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& mime,
                    std::string body);
// Puts the main view into the overlay that child views are laid over.
void install_child_overlay(Shell& shell);
// The window is going: forgets the child views (destroyed with the overlay) and their context.
void release_child_views(Shell& shell);
// True for a child view's widget.
bool is_child_view(const Shell& shell, GtkWidget* widget);
// A key press was typed into this child view.
void note_child_key(Shell& shell, GtkWidget* widget);
// The widget of the child view with this label, or nullptr.
GtkWidget* child_view_widget(Shell& shell, const std::string& label);
#ifdef VANTOREL_TEST_HOOKS
// Test builds: what the child views show and where, for a suite that cannot see
// them through WebDriver: a list of {label, uri, title, loaded, visible, focused,
// x, y, width, height}, in the order they were made, the number still closing, and
// what their pages got outside themselves: linksOpened (the links handed to the
// system browser), linksRefused, savesAsked and savesRefused (downloads).
inline constexpr const char* TEST_CHILD_VIEW_COMMAND = "__test_child_view";
base::Json child_view_state(Shell& shell);
// Test builds: runs {script} (a function body, which may answer a promise) in the page
// of the child view {label}, for a suite that waits on what a workbench shows; answers
// the script's value as JSON.
inline constexpr const char* TEST_CHILD_VIEW_LOOK_COMMAND = "__test_child_view_look";
void look_into_child(Shell& shell, const base::Json& args, const ipc::Reply& reply);
#endif
// The webview plugin's operations on the child view; false for an unknown command.
bool call_webview_plugin(Shell& shell, const std::string& command, const ipc::Args& args, const ipc::Reply& reply);
// Main thread: runs `body` (a function of `batch`, in the bridge world) with the JSON text.
// `done` receives the lanes the page asked to hold (a JSON list of names, or "").
void send_event_batch(Shell& shell, const std::string& batch_json, std::function<void(const std::string&)> done);
void call_plugin(Shell& shell, const std::string& plugin, const std::string& command, base::Json args,
                 std::vector<std::string> broken_keys, ipc::Reply reply);
bool launch_uri(const std::string& uri, std::string* error);

// The GDK key value for an accelerator key name ("N", "F11", "Delete", ...); 0 when unknown.
guint accelerator_keyval(const std::string& key);

}  // namespace platform
