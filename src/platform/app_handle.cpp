// The application handle on GTK: events are queued from any thread and handed to
// the page from the main loop, every event of one turn in one call; the native
// services (folder picker, reveal, links, closing the window) run on the main
// thread or through GIO while the calling worker waits.
#include <cstdlib>
#include <future>

#include "config/permissions.h"
#include "platform/main_thread.h"
#include "platform/shell.h"

namespace platform {

namespace {

// How long a file manager may take to answer the reveal request.
constexpr int SHOW_ITEMS_TIMEOUT_MS = 3000;
constexpr const char* PICK_FOLDER_TITLE = "Choose a Folder";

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
  gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err);
  if (!ok && error) *error = err ? err->message : "the system could not open the link";
  if (err) g_error_free(err);
  return ok;
}

std::filesystem::path GtkAppHandle::app_data_dir() const { return shell_.data_dir; }

void GtkAppHandle::deliver_event(const std::string& event, const ipc::Json& payload) {
  std::lock_guard lock(mutex_);
  queue_.emplace_back(event, payload);
  if (flush_scheduled_) return;
  flush_scheduled_ = true;
  post_to_main([this] { flush_events(); });
}

void GtkAppHandle::flush_events() {
  std::vector<std::pair<std::string, ipc::Json>> batch;
  {
    std::lock_guard lock(mutex_);
    if (in_flight_) return;  // the running delivery flushes again when it ends
    flush_scheduled_ = false;
    batch.swap(queue_);
    if (batch.empty()) return;
    in_flight_ = true;
  }
  ipc::Json list = ipc::Json::array();
  for (auto& [event, payload] : batch) {
    ipc::Json e = ipc::Json::object();
    e["event"] = event;
    e["payload"] = std::move(payload);
    list.push_back(std::move(e));
  }
  std::string text = list.dump(-1, ' ', false, ipc::Json::error_handler_t::replace);
  send_event_batch(shell_, text, [this] {
    {
      std::lock_guard lock(mutex_);
      in_flight_ = false;
      if (queue_.empty()) return;
      flush_scheduled_ = true;
    }
    post_to_main([this] { flush_events(); });
  });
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
  return wait_on_main<Answer>([this](std::shared_ptr<std::promise<Answer>> promise) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        PICK_FOLDER_TITLE, shell_.window ? GTK_WINDOW(shell_.window) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* held = new std::shared_ptr<std::promise<Answer>>(promise);
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer p) {
                       std::unique_ptr<std::shared_ptr<std::promise<Answer>>> pr(
                           static_cast<std::shared_ptr<std::promise<Answer>>*>(p));
                       Answer answer;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                         if (path) answer = std::string(path);
                         g_free(path);
                       }
                       (*pr)->set_value(answer);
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

bool GtkAppHandle::open_external_url(const std::string& url) {
  if (!config::is_openable_link(url)) return false;
  return launch_uri(url, nullptr);
}

void GtkAppHandle::close_main_window() {
  run_on_main([this] {
    if (shell_.window) gtk_window_close(GTK_WINDOW(shell_.window));
  });
}

}  // namespace platform
