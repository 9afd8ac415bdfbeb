// The menu bar as data (five submenus of custom and standard items, and the About
// data) and the handler that turns a custom item's activation into a menu event
// for the web UI, or closes the main window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "base/app_handle.h"

namespace lib {

enum class StandardItem { About, Services, Hide, HideOthers, Quit, ToggleFullScreen, Minimize, Zoom };

struct MenuEntry {
  enum class Kind { Custom, Standard, Separator };
  Kind kind = Kind::Separator;
  std::string id;           // custom items
  std::string text;         // custom items; standard items keep the platform's text
  std::string accelerator;  // custom items, e.g. "CmdOrCtrl+Shift+N"; empty for none
  StandardItem standard = StandardItem::About;
};

struct Submenu {
  std::string title;
  std::vector<MenuEntry> items;
};

struct AboutData {
  std::string name;
  std::string version;
  std::string comments;
  std::string credits;
  std::optional<std::string> copyright;
  std::vector<std::string> authors;
};

struct MenuBar {
  std::vector<Submenu> submenus;
  AboutData about;
};

MenuBar build_app_menu(const config::AppConfig& config);

// Emits the item's menu event with a null payload, or closes the main window for
// "window-close"; any other id does nothing.
void handle_menu_event(base::AppHandle& app, const std::string& id);

// An accelerator in "CmdOrCtrl+Shift+N" notation, taken apart. Nothing when the
// text is not one.
struct Accelerator {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;  // "N", "F11", "Delete", ...
};
std::optional<Accelerator> parse_accelerator(const std::string& text);

}  // namespace lib
