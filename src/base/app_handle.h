// The application handle: what commands may use of the running application, from
// any thread. The desktop layer implements it; tests implement it too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"

namespace base {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends a named event with a JSON payload to the main view. Names may hold only
  // letters, digits and "-", "/", ":", "_"; any other name is refused (false).
  // Callers ignore the answer, as they ignore any failure to send.
  bool emit(const std::string& event, const Json& payload);

  // The per-user application data folder.
  virtual std::filesystem::path app_data_dir() const = 0;

  // Native services. Each blocks the calling worker until the desktop answers.
  // The folder the user chose, or nothing when they cancelled.
  virtual std::optional<std::string> pick_folder() { return std::nullopt; }
  // Shows `path` selected in the file manager (or its folder); false when nothing could be shown.
  virtual bool reveal_in_file_manager(const std::string& path) { return false; }
  // Opens a local file with the desktop's default application for its type; false
  // with the reason in `error` when it could not.
  virtual bool open_file_with_default_app(const std::string& path, std::string& error) {
    error = "no desktop is available";
    return false;
  }
  // Opens an http(s) address in the system's browser; false when refused or failed.
  virtual bool open_external_url(const std::string& url) { return false; }
  // Closes the main window, as its own close button does.
  virtual void close_main_window() {}
  // The page's answer to the quit request `id` (the event "app:quitRequested"):
  // `ready` when everything it held is written, and the program may end; else it
  // stays open and the page shows why.
  virtual void answer_quit_request(std::uint16_t id, bool ready) {}
  // The page has the quit request `id` and its saves are still under way: the
  // program waits on while it keeps saying so.
  virtual void note_quit_progress(std::uint16_t id) {}
  // The user chose to quit after the page said what would be lost: the program
  // ends without asking the page again.
  virtual void quit_anyway() {}

  static bool is_valid_event_name(const std::string& event);

 protected:
  virtual void deliver_event(const std::string& event, const Json& payload) = 0;
};

}  // namespace base
