// The web UI's permission list for plugin calls ("plugin:<plugin>|<command>"),
// kept as data, and the much smaller set of plugin operations the desktop layer
// actually carries out. A call runs only when both say yes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace config {

struct PluginGrant {
  std::string plugin;
  std::vector<std::string> commands;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;    // window labels the capability applies to
  bool local_only;                     // only pages of the embedded web UI
  std::vector<PluginGrant> grants;
  std::vector<std::string> fs_allow;   // file-system scope ("$HOME" = the home folder)
  std::string shell_open_pattern;      // addresses the shell plugin's open accepts
};

const Capability& web_ui_capability();

// Whether the capability lists plugin|command for a page of `window_label`.
bool is_granted(const Capability& cap, std::string_view window_label, bool local_page, std::string_view plugin,
                std::string_view command);

// The plugin operations the web UI calls and the desktop layer implements.
const std::vector<std::pair<std::string, std::string>>& implemented_plugin_operations();

// Granted for the main window's local page AND implemented.
bool is_reachable_plugin_operation(std::string_view plugin, std::string_view command);

// "plugin:<plugin>|<command>" split in two; false when `name` is not a plugin call.
bool split_plugin_call(std::string_view name, std::string& plugin, std::string& command);

// The refusal for every plugin call that is not reachable.
std::string plugin_unavailable_text(std::string_view plugin, std::string_view command);

// Links the shell plugin's open may hand to the system: http:// or https://, then
// a word character and at least one more character, and no blanks or control characters.
bool is_openable_link(std::string_view url);
inline constexpr const char* LINK_REFUSED_TEXT = "Only http:// and https:// links can be opened.";

}  // namespace config
