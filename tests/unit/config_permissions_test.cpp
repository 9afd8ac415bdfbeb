// The web UI's permission list and the plugin operations that are reachable.
#include <gtest/gtest.h>

#include <map>

#include "config/app_config.h"
#include "config/permissions.h"

using namespace config;

// The version stands both in its own field and in the window title, so a new version has to change
// the two together, and this test with them.
TEST(AppConfiguration, IdentityAndMainWindowAreTheBuiltInValues) {
  AppConfig c = app_config();
  EXPECT_EQ(c.product_name, "Vantorel");
  EXPECT_EQ(c.version, "26.6.1");
  EXPECT_EQ(c.identifier, "com.vantorel.app");
  EXPECT_EQ(c.description, "Vantorel - A cross-platform terminal workspace");
  EXPECT_EQ(c.authors, std::vector<std::string>{"you"});
  // An assertion, not an expectation: the checks below need the window that main_window() refers
  // to.
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Vantorel 26.6.1");
  EXPECT_EQ(w.width, 1200.0);
  EXPECT_EQ(w.height, 800.0);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations);
  EXPECT_FALSE(w.fullscreen || w.maximized);
}

// Pins the size of each plugin's grant, so adding or removing a single permitted command fails
// here until the numbers are changed on purpose.
TEST(PermissionList, GrantsTheListedCommandsPerPluginAndNothingElse) {
  const Capability& cap = web_ui_capability();
  std::map<std::string, std::size_t> counts;
  std::size_t total = 0;
  for (const auto& g : cap.grants) {
    // This assigns while total adds up. If a plugin were granted in two entries, counts would keep
    // only the last one and no longer sum to the total of 148.
    counts[g.plugin] = g.commands.size();
    total += g.commands.size();
  }
  const std::map<std::string, std::size_t> expected{
      {"app", 7},   {"clipboard-manager", 4}, {"dialog", 3},    {"event", 4},   {"fs", 18},     {"image", 5},
      {"menu", 22}, {"path", 8},              {"process", 1},   {"resources", 1}, {"shell", 3}, {"store", 14},
      {"tray", 11}, {"updater", 4},           {"webview", 13},  {"window", 30}};
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(total, 148u);
  EXPECT_EQ(cap.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(cap.local_only);
  EXPECT_EQ(cap.fs_allow, (std::vector<std::string>{"$HOME", "$HOME/**"}));

  // A grant needs the window, the local page, the plugin and the command to fit together.
  // Clipboard read_text is granted to "main" from a local page, and the same call is refused once
  // local is false.
  struct Case {
    const char* window;
    bool local;
    const char* plugin;
    const char* command;
    bool granted;
  } cases[] = {
      {"main", true, "clipboard-manager", "read_text", true},
      {"main", true, "window", "start_dragging", true},
      {"main", true, "window", "set_size", false},
      {"main", true, "fs", "read_file", true},
      {"main", false, "clipboard-manager", "read_text", false},  // page from another address
      {"other", true, "app", "version", false},
      {"main", true, "nope", "version", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_granted(cap, c.window, c.local, c.plugin, c.command), c.granted) << c.plugin << "|" << c.command;
}

// Being granted is not enough to be carried out: fs read_file passes is_granted in the test above
// and is still unreachable here. This check takes no window or origin, so it says nothing about
// who is asking; that is is_granted's part.
TEST(PermissionList, OnlyTheOperationsTheWebUiUsesAreReachable) {
  // Names are compared exactly: "popup" is reachable and "popup " with a trailing space is not.
  struct Case {
    const char* plugin;
    const char* command;
    bool reachable;
  } cases[] = {
      {"app", "version", true},
      {"shell", "open", true},
      {"clipboard-manager", "read_text", true},
      {"clipboard-manager", "write_text", true},
      {"clipboard-manager", "read_primary_text", true},
      {"clipboard-manager", "write_primary_text", true},
      {"dialog", "message", true},
      {"menu", "popup", true},
      {"window", "start_dragging", true},
      {"webview", "create_webview", true},
      {"webview", "webview_hide", true},
      {"webview", "set_webview_focus", true},
      // Granted by the list, but nothing the web UI calls: never carried out.
      {"fs", "read_file", false},
      {"fs", "write_file", false},
      {"shell", "execute", false},
      {"shell", "spawn", false},
      {"process", "restart", false},
      {"window", "close", false},
      {"webview", "set_webview_zoom", false},
      {"webview", "internal_toggle_devtools", false},
      // Not granted at all.
      {"window", "set_size", false},
      {"menu", "popup ", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_reachable_plugin_operation(c.plugin, c.command), c.reachable) << c.plugin << "|" << c.command;
  EXPECT_EQ(plugin_unavailable_text("fs", "read_file"), "plugin fs|read_file is not available");
}

// The split is at the first bar after the prefix, so "plugin:a|b|c" gives plugin "a" and command
// "b|c". A name without a bar is still a plugin call, with an empty command, and the prefix is
// case-sensitive.
TEST(PluginCalls, NamesSplitIntoPluginAndCommand) {
  struct Case {
    const char* name;
    bool is_plugin;
    const char* plugin;
    const char* command;
  } cases[] = {
      {"plugin:app|version", true, "app", "version"},
      {"plugin:clipboard-manager|write_text", true, "clipboard-manager", "write_text"},
      {"plugin:menu", true, "menu", ""},
      {"plugin:a|b|c", true, "a", "b|c"},
      {"get_projects", false, "", ""},
      {"Plugin:app|version", false, "", ""},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that each row starts with empty strings and cannot pass on what
    // the row before it left behind.
    std::string plugin, command;
    ASSERT_EQ(split_plugin_call(c.name, plugin, command), c.is_plugin) << c.name;
    // For an ordinary command name only the false result is checked; the two output strings are
    // not part of what this test promises.
    if (!c.is_plugin) continue;
    EXPECT_EQ(plugin, c.plugin) << c.name;
    EXPECT_EQ(command, c.command) << c.name;
  }
}

TEST(PluginCalls, OnlyHttpAndHttpsLinksAreOpened) {
  struct Case {
    const char* url;
    bool openable;
  } cases[] = {
      {"https://example.com/changelog", true},
      {"http://localhost:8080/", true},
      {"https://a", false},  // a word character and at least one more
      {"https://ab", true},
      {"https://", false},
      {"https:///etc/passwd", false},
      {"file:///etc/passwd", false},
      {"mailto:someone@example.com", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.com", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n", false},
      {"ftp://example.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_openable_link(c.url), c.openable) << c.url;
}
