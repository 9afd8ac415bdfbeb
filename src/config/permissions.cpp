/*
 * Decides which plugin calls from the web UI may run. A call name is split into plugin and
 * command, then checked against two tables: the capability's grants and the shorter list of
 * implemented operations. is_reachable_plugin_operation combines both, so an entry in one table
 * alone has no effect. Link checking stands apart and works on the address text itself.
 */
#include "config/permissions.h"

#include <algorithm>

#include "config/app_config.h"

namespace config {

// Built once on first use and kept until the program ends, so callers may hold on to the
// reference. The grants are compared as exact, case-sensitive strings.
const Capability& web_ui_capability() {
  static const Capability cap{
      "default",
      {MAIN_WINDOW_LABEL},
      true,
      {
          {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
                   "framework_version"}},
          {"clipboard-manager", {"read_text", "write_text", "read_primary_text", "write_primary_text"}},
          {"dialog", {"message", "open", "save"}},
          {"event", {"emit", "emit_to", "listen", "unlisten"}},
          {"fs", {"create", "exists", "lstat", "mkdir", "open", "read_dir", "read_file", "read_text_file",
                  "read_text_file_lines", "read_text_file_lines_next", "remove", "rename", "stat", "unwatch",
                  "watch", "write", "write_file", "write_text_file"}},
          {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
          {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                    "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
          {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                    "resolve_directory"}},
          {"process", {"restart"}},
          {"resources", {"close"}},
          {"shell", {"execute", "open", "spawn"}},
          {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
                     "reset", "save", "set", "values"}},
          {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                    "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                    "set_visible"}},
          {"updater", {"check", "download", "download_and_install", "install"}},
          {"webview", {"create_webview", "get_all_webviews", "internal_toggle_devtools", "set_webview_auto_resize",
                       "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom",
                       "webview_close", "webview_hide", "webview_position", "webview_show", "webview_size"}},
          {"window", {"available_monitors", "close", "current_monitor", "cursor_position", "destroy",
                      "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                      "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                      "primary_monitor", "scale_factor", "set_title", "start_dragging", "theme", "title"}},
      },
      {"$HOME", "$HOME/**"},
      R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)",
  };
  return cap;
}

bool is_granted(const Capability& cap, std::string_view window_label, bool local_page, std::string_view plugin,
                std::string_view command) {
  if (cap.local_only && !local_page) return false;
  if (std::find(cap.windows.begin(), cap.windows.end(), window_label) == cap.windows.end()) return false;
  // The first grant whose plugin name matches settles the answer. Keep each plugin in a single
  // entry, because commands in a second entry for the same plugin would never be consulted.
  for (const auto& g : cap.grants) {
    if (g.plugin != plugin) continue;
    return std::find(g.commands.begin(), g.commands.end(), command) != g.commands.end();
  }
  return false;
}

// Each pair here must also be granted in web_ui_capability to be reachable. The reverse holds too:
// window|close is granted but absent from this list, so it is refused.
const std::vector<std::pair<std::string, std::string>>& implemented_plugin_operations() {
  static const std::vector<std::pair<std::string, std::string>> ops{
      {"app", "version"},
      {"shell", "open"},
      {"clipboard-manager", "write_text"},
      {"clipboard-manager", "read_text"},
      {"clipboard-manager", "write_primary_text"},
      {"clipboard-manager", "read_primary_text"},
      {"dialog", "message"},
      {"menu", "popup"},
      {"window", "start_dragging"},
      {"webview", "create_webview"},
      {"webview", "get_all_webviews"},
      {"webview", "set_webview_position"},
      {"webview", "set_webview_size"},
      {"webview", "webview_show"},
      {"webview", "webview_hide"},
      {"webview", "set_webview_focus"},
      {"webview", "webview_close"},
  };
  return ops;
}

bool is_reachable_plugin_operation(std::string_view plugin, std::string_view command) {
  // The label and local-page flag are fixed here, so the answer describes the main window's own
  // page and says nothing about the page that actually made a call.
  if (!is_granted(web_ui_capability(), MAIN_WINDOW_LABEL, true, plugin, command)) return false;
  for (const auto& [p, c] : implemented_plugin_operations())
    if (p == plugin && c == command) return true;
  return false;
}

// For example, "plugin:shell|open" gives "shell" and "open". The outputs are left untouched when
// the function returns false, so read them only after true.
bool split_plugin_call(std::string_view name, std::string& plugin, std::string& command) {
  constexpr std::string_view PREFIX = "plugin:";
  // substr shortens its count to what is available, so a name shorter than the prefix compares
  // unequal instead of throwing.
  if (name.substr(0, PREFIX.size()) != PREFIX) return false;
  std::string_view rest = name.substr(PREFIX.size());
  // Only the first bar separates; later ones stay in the command.
  auto bar = rest.find('|');
  // Without a bar the call still counts as a plugin call, but with an empty command. No grant
  // lists an empty command, so it ends up refused as unreachable.
  if (bar == std::string_view::npos) {
    plugin = std::string(rest);
    command.clear();
  } else {
    plugin = std::string(rest.substr(0, bar));
    command = std::string(rest.substr(bar + 1));
  }
  return true;
}

std::string plugin_unavailable_text(std::string_view plugin, std::string_view command) {
  return "plugin " + std::string(plugin) + "|" + std::string(command) + " is not available";
}

bool is_openable_link(std::string_view url) {
  std::string_view rest;
  if (url.substr(0, 7) == "http://") rest = url.substr(7);
  else if (url.substr(0, 8) == "https://") rest = url.substr(8);
  else return false;
  if (rest.size() < 2) return false;
  // Just ASCII letters, digits and underscore count as word characters, so a bracketed IPv6 host
  // or a host starting with a non-ASCII letter is refused.
  unsigned char first = rest[0];
  bool word = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || (first >= '0' && first <= '9') ||
              first == '_';
  if (!word) return false;
  // Reading bytes as unsigned keeps UTF-8 bytes from 0x80 upwards out of the control range; as
  // negative signed values they would all satisfy the first comparison.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace config
