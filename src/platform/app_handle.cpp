// The application handle on GTK: events are queued from any thread in lanes (one
// per terminal session, one for the rest) and handed to the page from the main
// loop in bounded batches that take the lanes in turns, a few batches at a time;
// the page may hold a lane it cannot keep up with (that lane's producer then
// waits, the others go on); the native
// services (folder picker, reveal, links, closing the window) run on the main
// thread or through GIO while the calling worker waits.
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "config/permissions.h"
#include "platform/main_thread.h"
#include "platform/shell.h"
#include "util/environment.h"

namespace platform {

namespace {

// How long a file manager may take to answer the reveal request.
constexpr int SHOW_ITEMS_TIMEOUT_MS = 3000;
constexpr const char* PICK_FOLDER_TITLE = "Choose a Folder";
// Largest batch of event text handed to the page in one call: the page parses a
// batch in one go, so bigger ones hold its only thread too long (with two batches
// in flight, smaller ones lose no throughput and let other sessions' echo through
// sooner).
constexpr std::size_t MAX_EVENT_BATCH_BYTES = 256 * 1024;
// Event text waiting in one lane above which its producers off the main thread wait.
constexpr std::size_t MAX_QUEUED_LANE_BYTES = 4 * 1024 * 1024;
// Batches handed to the page that it has not finished yet: the next one is on its
// way while the page works through the last.
constexpr int MAX_BATCHES_IN_FLIGHT = 2;
// Besides those, one small batch of lanes with little waiting (a keystroke's echo, a
// prompt, a status event) may be on its way, so a session printing without pause
// does not make every other one wait for its batches.
constexpr std::size_t EXPRESS_BATCH_BYTES = 64 * 1024;
constexpr std::size_t EXPRESS_LANE_BYTES = 16 * 1024;
// After this much event text, once the page has been quiet for TRIM_DELAY_MS, the
// allocator hands its free memory back to the system: a flood of output leaves
// freed blocks in the arenas of every thread that carried it, which glibc keeps
// for good otherwise.
constexpr std::size_t TRIM_AFTER_BYTES = 16 * 1024 * 1024;
constexpr guint TRIM_DELAY_MS = 1000;
// A producer never waits longer than this (a page that stopped answering must not
// stop the threads that produce events; they queue without limit then).
constexpr auto MAX_PRODUCER_WAIT = std::chrono::seconds(10);

// Runs `fn` on the main thread and waits for what it hands to its promise.
template <typename T>
T wait_on_main(std::function<void(std::shared_ptr<std::promise<T>>)> fn) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  run_on_main([fn = std::move(fn), promise] { fn(promise); });
  return future.get();
}

}  // namespace

bool launch_uri(const std::string& uri, std::string* error) {
  GError* err = nullptr;
  // The application started for it gets the environment we were started with.
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const std::string& name : util::own_variable_names()) g_app_launch_context_unsetenv(context, name.c_str());
  gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), context, &err);
  g_object_unref(context);
  if (!ok && error) *error = err ? err->message : "the system could not open the link";
  if (err) g_error_free(err);
  return ok;
}

std::filesystem::path GtkAppHandle::app_data_dir() const { return shell_.data_dir; }

void GtkAppHandle::deliver_event(const std::string& event, const base::Json& payload) {
  std::string lane = base::EventLanes::lane_of(event);
  base::Json e = base::Json::object();
  e["event"] = event;
  e["payload"] = payload;
  if (!lane.empty()) e["lane"] = lane;
  std::string text = e.dump(-1, ' ', false, base::Json::error_handler_t::replace);

  std::unique_lock lock(mutex_);
  // Flow control: a producer that outruns the page (a terminal printing without
  // pause) waits here, so its program is held back by the terminal as it would be
  // in any terminal, while other lanes' events go past it. The main loop itself
  // never waits: it is what drains the lanes.
  if (!on_main_thread()) {
    drained_.wait_for(lock, MAX_PRODUCER_WAIT, [&] { return lanes_.lane_bytes(lane) < MAX_QUEUED_LANE_BYTES; });
  }
  lanes_.push(lane, std::move(text));
  schedule_flush_locked();
}

void GtkAppHandle::schedule_flush_locked() {
  if (flush_scheduled_) return;
  bool may_go = in_flight_ < MAX_BATCHES_IN_FLIGHT ? lanes_.has_ready()
                                                    : !express_in_flight_ && lanes_.has_ready(EXPRESS_LANE_BYTES);
  if (!may_go) return;
  flush_scheduled_ = true;
  post_to_main([this] { flush_events(); });
}

void GtkAppHandle::flush_events() {
  for (;;) {
    std::string list;
    bool express = false;
    {
      std::lock_guard lock(mutex_);
      flush_scheduled_ = false;
      if (in_flight_ < MAX_BATCHES_IN_FLIGHT) {
        list = lanes_.take_batch(MAX_EVENT_BATCH_BYTES);
      } else if (!express_in_flight_) {
        list = lanes_.take_batch(EXPRESS_BATCH_BYTES, EXPRESS_LANE_BYTES);
        express = true;
      }
      if (list.empty()) return;  // nothing that may go now: a delivery that ends flushes again
      if (express)
        express_in_flight_ = true;
      else
        ++in_flight_;
    }
    drained_.notify_all();
    // The page answers once it has handed the batch to its listeners (or after the
    // bridge's own time limit), naming the lanes it cannot take more of for now.
    std::size_t sent = list.size();
    send_event_batch(shell_, list, [this, sent, express](const std::string& held) {
      sent_since_trim_ += sent;
      if (sent_since_trim_ >= TRIM_AFTER_BYTES) trim_memory_soon();
      base::Json lanes = base::Json::parse(held, nullptr, false);
      std::lock_guard lock(mutex_);
      if (express)
        express_in_flight_ = false;
      else
        --in_flight_;
      if (lanes.is_array())
        for (const auto& lane : lanes)
          if (lane.is_string()) lanes_.hold(lane.get<std::string>());
      schedule_flush_locked();
    });
  }
}

void GtkAppHandle::release_lane(const std::string& lane) {
  std::lock_guard lock(mutex_);
  lanes_.release(lane);
  schedule_flush_locked();
}

void GtkAppHandle::page_loading() {
  std::lock_guard lock(mutex_);
  lanes_.release_all();
  schedule_flush_locked();
}

void GtkAppHandle::trim_memory_soon() {
  if (trim_scheduled_) return;
  trim_scheduled_ = true;
  g_timeout_add(TRIM_DELAY_MS, +[](gpointer p) -> gboolean {
    auto* self = static_cast<GtkAppHandle*>(p);
    {
      std::lock_guard lock(self->mutex_);
      bool busy = self->in_flight_ > 0 || self->express_in_flight_ || self->lanes_.total_bytes() > 0;
      if (busy) return G_SOURCE_CONTINUE;  // later
    }
    self->trim_scheduled_ = false;
    self->sent_since_trim_ = 0;
    ::malloc_trim(0);
    return G_SOURCE_REMOVE;
  }, this);
}

std::optional<std::string> GtkAppHandle::pick_folder() {
#ifdef VANTOREL_TEST_HOOKS
  if (const char* answer = std::getenv("VANTOREL_TEST_PICK_FOLDER")) {
    if (std::string(answer) == "cancel") return std::nullopt;
    return std::string(answer);
  }
#endif
  if (on_main_thread()) return std::nullopt;  // a blocking wait here would stop the loop it waits for
  using Answer = std::optional<std::string>;
  struct Pending {
    GtkAppHandle* self;
    std::shared_ptr<std::promise<Answer>> promise;
  };
  return wait_on_main<Answer>([this](std::shared_ptr<std::promise<Answer>> promise) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        PICK_FOLDER_TITLE, shell_.window ? GTK_WINDOW(shell_.window) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // Start in a real folder (the last one chosen, else home), never in "Recent":
    // there the accept button has nothing to accept, so a path typed with Ctrl+L and
    // Enter would be refused.
    std::string start = last_picked_folder_;
    if (start.empty() || !g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) start = g_get_home_dir();
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    auto* held = new Pending{this, promise};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer p) {
                       std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
                       Answer answer;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                         if (path) answer = std::string(path);
                         g_free(path);
                       }
                       if (answer) pending->self->last_picked_folder_ = *answer;
                       pending->promise->set_value(answer);
                       g_object_unref(dialog);
                     }),
                     held);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

bool GtkAppHandle::reveal_in_file_manager(const std::string& path) {
  GError* err = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
  if (!uri) {
    g_error_free(err);
    return false;
  }
  bool shown = false;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    const char* items[] = {uri, nullptr};
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, SHOW_ITEMS_TIMEOUT_MS,
        nullptr, nullptr);
    if (result) {
      shown = true;
      g_variant_unref(result);
    }
    g_object_unref(bus);
  }
  g_free(uri);
  if (shown) return true;
  // Without a file manager service: open the folder that holds the entry, never the entry itself.
  char* parent = g_path_get_dirname(path.c_str());
  char* parent_uri = g_filename_to_uri(parent, nullptr, nullptr);
  g_free(parent);
  if (!parent_uri) return false;
  std::string target = parent_uri;
  g_free(parent_uri);
  return launch_uri(target, nullptr);
}

bool GtkAppHandle::open_file_with_default_app(const std::string& path, std::string& error) {
  GError* err = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
  if (!uri) {
    error = err ? err->message : "the path is not a file name";
    if (err) g_error_free(err);
    return false;
  }
  std::string target = uri;
  g_free(uri);
  return launch_uri(target, &error);
}

bool GtkAppHandle::open_external_url(const std::string& url) {
  if (!config::is_openable_link(url)) return false;
  return launch_uri(url, nullptr);
}

void GtkAppHandle::close_main_window() {
  run_on_main([this] {
    if (shell_.window) gtk_window_close(GTK_WINDOW(shell_.window));
  });
}

void GtkAppHandle::answer_quit_request(std::uint16_t id, bool ready) {
  run_on_main([this, id, ready] { platform::answer_quit_request(shell_, id, ready); });
}

void GtkAppHandle::note_quit_progress(std::uint16_t id) {
  run_on_main([this, id] { platform::note_quit_progress(shell_, id); });
}

void GtkAppHandle::quit_anyway() {
  run_on_main([this] { platform::quit_anyway(shell_); });
}

}  // namespace platform
