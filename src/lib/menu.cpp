/*
 * Describes the menu bar as plain data, acts on the id of a chosen entry, and parses shortcut
 * texts such as those the entries carry. The ids tie the first two together: build_app_menu puts
 * them on the custom entries, and handle_menu_event looks them up to emit an event to the app or
 * close the main window. Standard entries get no id here, only the item they stand for.
 */
#include "lib/menu.h"

#include <cctype>
#include <utility>

#include "util/text.h"

namespace lib {

namespace {

constexpr const char* ABOUT_DESCRIPTION =
    "Vantorel is your all-in-one AI-powered developer workspace. Organize projects, run terminals, manage "
    "commands, control agents, and streamline coding workflows from a single modern desktop app. Designed for "
    "speed, automation, and productivity, Vantorel helps developers build, test, and manage projects faster.\n"
    "\n"
    "Talk to us at hello@vantorel.app";

// Without a shortcut the accelerator stays empty, a text for which parse_accelerator answers
// nullopt.
MenuEntry custom(const char* id, const char* text, const char* accel = "") {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Custom;
  e.id = id;
  e.text = text;
  e.accelerator = accel;
  return e;
}

MenuEntry standard(StandardItem which) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Standard;
  e.standard = which;
  return e;
}

// Relies on a default MenuEntry being a separator, so a change of its default kind would change
// the menus.
MenuEntry separator() { return MenuEntry{}; }

struct MenuEvent {
  const char* id;
  const char* event;
};
// Each id must match the one given in build_app_menu exactly; an entry whose id is neither here
// nor CLOSE_WINDOW_ID does nothing when chosen, without an error.
constexpr MenuEvent MENU_EVENTS[] = {
    {"editor-new-file", "menu:newFile"},     {"editor-new-folder", "menu:newFolder"},
    {"editor-close-tab", "menu:closeTab"},   {"editor-undo", "menu:undo"},
    {"editor-redo", "menu:redo"},            {"editor-cut", "menu:cut"},
    {"editor-copy", "menu:copy"},            {"editor-paste", "menu:paste"},
    {"editor-select-all", "menu:selectAll"}, {"app-check-for-updates", "menu:checkForUpdates"},
};
constexpr const char* CLOSE_WINDOW_ID = "window-close";

}  // namespace

MenuBar build_app_menu(const config::AppConfig& config) {
  MenuBar bar;
  bar.about.name = config.product_name;
  bar.about.version = config.version;
  bar.about.comments = ABOUT_DESCRIPTION;
  bar.about.credits = ABOUT_DESCRIPTION;

  bar.submenus.push_back({config.product_name,
                          {standard(StandardItem::About), custom("app-check-for-updates", "Check for Updates\u2026"),
                           separator(), standard(StandardItem::Services), separator(), standard(StandardItem::Hide),
                           standard(StandardItem::HideOthers), separator(), standard(StandardItem::Quit)}});
  bar.submenus.push_back({"File",
                          {custom("editor-new-file", "New File", "CmdOrCtrl+N"),
                           custom("editor-new-folder", "New Folder", "CmdOrCtrl+Shift+N"), separator(),
                           custom("editor-close-tab", "Close Editor", "CmdOrCtrl+W")}});
  bar.submenus.push_back({"Edit",
                          {custom("editor-undo", "Undo", "CmdOrCtrl+Z"),
                           custom("editor-redo", "Redo", "CmdOrCtrl+Shift+Z"), separator(),
                           custom("editor-cut", "Cut", "CmdOrCtrl+X"), custom("editor-copy", "Copy", "CmdOrCtrl+C"),
                           custom("editor-paste", "Paste", "CmdOrCtrl+V"),
                           custom("editor-select-all", "Select All", "CmdOrCtrl+A")}});
  bar.submenus.push_back({"View", {standard(StandardItem::ToggleFullScreen)}});
  bar.submenus.push_back({"Window",
                          {standard(StandardItem::Minimize), standard(StandardItem::Zoom), separator(),
                           custom(CLOSE_WINDOW_ID, "Close Window", "CmdOrCtrl+Shift+W")}});
  return bar;
}

void handle_menu_event(base::AppHandle& app, const std::string& id) {
  for (const auto& e : MENU_EVENTS) {
    if (id == e.id) {
      app.emit(e.event, nullptr);
      return;
    }
  }
  // Closing the window is done here directly, with no event emitted.
  if (id == CLOSE_WINDOW_ID) app.close_main_window();
}

// Reads modifiers joined by "+", in any order and letter case, with the key last:
// "CmdOrCtrl+Shift+N" gives ctrl, shift and the key "N". An empty part or an unknown modifier
// refuses the whole text.
std::optional<Accelerator> parse_accelerator(const std::string& text) {
  Accelerator a;
  std::size_t start = 0;
  while (true) {
    auto plus = text.find('+', start);
    // A lone "+" as the last part is the plus key itself.
    if (plus == start && plus + 1 == text.size()) plus = std::string::npos;
    // In "Ctrl++" the second round starts at the final "+", which becomes the key; in "Ctrl+" it
    // starts at the end of the text, so the part is empty and the text is refused.
    std::string part = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (part.empty()) return std::nullopt;
    // The last part is taken as the key without checking that such a key exists.
    if (plus == std::string::npos) {
      a.key = part;
      break;
    }
    std::string lower = util::ascii_lower(part);
    if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" || lower == "control" ||
        lower == "cmd" || lower == "command")
      a.ctrl = true;
    else if (lower == "shift")
      a.shift = true;
    else if (lower == "alt" || lower == "option")
      a.alt = true;
    else if (lower == "super" || lower == "meta")
      a.super = true;
    else
      return std::nullopt;
    start = plus + 1;
  }
  // A single letter is upper-cased so that "ctrl+n" and "Ctrl+N" give equal results; longer key
  // names keep their case. The cast matters because toupper is undefined for negative char values.
  if (a.key.size() == 1) a.key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(a.key[0])));
  return a;
}

}  // namespace lib
