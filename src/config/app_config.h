// The built-in application configuration: identity, version and the one main
// window. Fixed at build time; nothing in it changes while the program runs.
#pragma once

#include <string>
#include <vector>

namespace config {

inline constexpr const char* PRODUCT_NAME = "Vantorel";
inline constexpr const char* VERSION = "26.6.1";
inline constexpr const char* IDENTIFIER = "com.vantorel.app";
inline constexpr const char* DESCRIPTION = "Vantorel - A cross-platform terminal workspace";

struct WindowConfig {
  std::string label;
  std::string url;  // page of the embedded web UI
  std::string title;
  double width;     // inner size, logical pixels
  double height;
  bool resizable;
  bool maximizable;
  bool minimizable;
  bool closable;
  bool decorations;
  bool fullscreen;
  bool maximized;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::vector<std::string> authors;
  std::vector<WindowConfig> windows;

  const WindowConfig& main_window() const;
};

inline constexpr const char* MAIN_WINDOW_LABEL = "main";

AppConfig app_config();

}  // namespace config
