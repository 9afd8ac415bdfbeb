/*
 * Builds the application's fixed configuration, with a single window labelled as the main one,
 * which main_window later finds by that label.
 */
#include "config/app_config.h"

#include <stdexcept>

namespace config {

namespace {
constexpr double MAIN_WINDOW_WIDTH = 1200.0;
constexpr double MAIN_WINDOW_HEIGHT = 800.0;
}  // namespace

// The reference points into this object's windows vector, so the AppConfig must outlive it;
// calling this on a temporary leaves the reference dangling.
const WindowConfig& AppConfig::main_window() const {
  for (const auto& w : windows)
    if (w.label == MAIN_WINDOW_LABEL) return w;
  throw std::logic_error("the configuration declares no main window");
}

AppConfig app_config() {
  AppConfig c;
  c.product_name = PRODUCT_NAME;
  c.version = VERSION;
  c.identifier = IDENTIFIER;
  c.description = DESCRIPTION;
  c.authors = {"you"};
  WindowConfig w;
  w.label = MAIN_WINDOW_LABEL;
  w.url = "index.html";
  w.title = std::string(PRODUCT_NAME) + " " + VERSION;
  w.width = MAIN_WINDOW_WIDTH;
  w.height = MAIN_WINDOW_HEIGHT;
  w.resizable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.decorations = true;
  w.fullscreen = false;
  w.maximized = false;
  c.windows.push_back(w);
  return c;
}

}  // namespace config
