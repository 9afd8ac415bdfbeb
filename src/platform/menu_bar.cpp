// The menu bar: custom items call the menu handler with their id; standard items
// do this platform's own thing (About dialog, minimise for Hide, maximise toggle
// for Zoom, F11 for full screen, Ctrl+Q for Quit). Services and Hide Others have
// no equivalent here and are left out, with the separators they would leave doubled.
#include <cctype>
#include <map>

#include "platform/shell.h"

namespace platform {

namespace {

// One per custom item, owned by its "activate" connection and deleted when that closure goes with
// the item. The id is a copy, so the item does not depend on the MenuEntry it was built from.
struct ItemData {
  Shell* shell;
  std::string id;
};

// A keyval of 0 is how accelerator_keyval reports a key it does not know; the item then stays
// usable by mouse, without a shortcut. The window's accelerator group must exist before the menu
// bar is built.
void add_accelerator(Shell& shell, GtkWidget* item, guint keyval, GdkModifierType mods) {
  if (keyval == 0) return;
  gtk_widget_add_accelerator(item, "activate", shell.accelerators, keyval, mods, GTK_ACCEL_VISIBLE);
}

GtkWidget* custom_item(Shell& shell, const lib::MenuEntry& e) {
  GtkWidget* item = gtk_menu_item_new_with_label(e.text.c_str());
  auto* data = new ItemData{&shell, e.id};
  g_signal_connect_data(
      item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
        auto* d = static_cast<ItemData*>(p);
        // Looked up at activation, not when the item is built; with no handler set the click does
        // nothing.
        if (d->shell->builder.menu_handler) d->shell->builder.menu_handler(*d->shell->handle, d->id);
      }),
      data, [](gpointer p, GClosure*) { delete static_cast<ItemData*>(p); }, GConnectFlags(0));
  // Text that does not parse leaves the item without a shortcut. With ctrl and shift set and the
  // key "S", the mask is GDK_CONTROL_MASK | GDK_SHIFT_MASK and the keyval is that of lowercase s.
  if (auto a = lib::parse_accelerator(e.accelerator)) {
    int mods = 0;
    if (a->ctrl) mods |= GDK_CONTROL_MASK;
    if (a->shift) mods |= GDK_SHIFT_MASK;
    if (a->alt) mods |= GDK_MOD1_MASK;
    if (a->super) mods |= GDK_SUPER_MASK;
    add_accelerator(shell, item, accelerator_keyval(a->key), GdkModifierType(mods));
  }
  return item;
}

// The signal's one data slot carries the Shell, so the function to call travels on the item itself
// under "action" and is read back when the item fires. A plain function pointer means that the
// lambdas passed here cannot capture; whatever they need must come from the Shell.
GtkWidget* action_item(const char* label, void (*action)(Shell&), Shell& shell) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer p) {
                     auto fn = reinterpret_cast<void (*)(Shell&)>(g_object_get_data(G_OBJECT(mi), "action"));
                     fn(*static_cast<Shell*>(p));
                   }),
                   &shell);
  g_object_set_data(G_OBJECT(item), "action", reinterpret_cast<gpointer>(action));
  return item;
}

// Standard items: nullptr where this platform has none.
GtkWidget* standard_item(Shell& shell, lib::StandardItem which, const std::string& app_name) {
  using lib::StandardItem;
  switch (which) {
    case StandardItem::About:
      // The menu description is built anew on each activation just for its about data; that
      // temporary lives until show_about returns.
      return action_item(("About " + app_name).c_str(), [](Shell& s) { show_about(s, s.builder.menu_builder(s.config).about); }, shell);
    case StandardItem::Hide:
      return action_item(("Hide " + app_name).c_str(), [](Shell& s) {
        if (s.window) gtk_window_iconify(GTK_WINDOW(s.window));
      }, shell);
    case StandardItem::Quit: {
      GtkWidget* item = action_item(("Quit " + app_name).c_str(), [](Shell& s) { request_quit(s); }, shell);
      add_accelerator(shell, item, GDK_KEY_q, GDK_CONTROL_MASK);
      return item;
    }
    case StandardItem::ToggleFullScreen: {
      GtkWidget* item = action_item("Toggle Full Screen", [](Shell& s) {
        if (!s.window) return;
        // The flag follows the window-state-event handler in gtk_desktop.cpp, not this item, so
        // the toggle still goes the right way after the window manager has changed the state
        // itself.
        if (s.fullscreen) gtk_window_unfullscreen(GTK_WINDOW(s.window));
        else gtk_window_fullscreen(GTK_WINDOW(s.window));
      }, shell);
      add_accelerator(shell, item, GDK_KEY_F11, GdkModifierType(0));
      return item;
    }
    case StandardItem::Minimize:
      return action_item("Minimize", [](Shell& s) {
        if (s.window) gtk_window_iconify(GTK_WINDOW(s.window));
      }, shell);
    case StandardItem::Zoom:
      return action_item("Zoom", [](Shell& s) {
        if (!s.window) return;
        if (gtk_window_is_maximized(GTK_WINDOW(s.window))) gtk_window_unmaximize(GTK_WINDOW(s.window));
        else gtk_window_maximize(GTK_WINDOW(s.window));
      }, shell);
    case StandardItem::Services:
    case StandardItem::HideOthers:
      // build_menu_bar skips a null item without touching its separator flag.
      return nullptr;
  }
  return nullptr;
}

}  // namespace

// Turns a key name from a parsed accelerator into a GDK keyval, with 0 for a name it does not
// know. Single characters are handled first, so "F" is the letter while "F5" reaches the
// function-key lookup at the end; longer names match with exact case.
guint accelerator_keyval(const std::string& key) {
  if (key.size() == 1) {
    // Unsigned because std::isalnum and std::tolower are undefined for negative char values.
    unsigned char c = key[0];
    // Letters are lowered, so "Q" and "q" give the same keyval; Shift is expressed only through
    // the modifier mask.
    if (std::isalnum(c)) return gdk_unicode_to_keyval(std::tolower(c));
    static const std::map<char, guint> PUNCT{{'+', GDK_KEY_plus}, {'-', GDK_KEY_minus}, {'=', GDK_KEY_equal},
                                             {',', GDK_KEY_comma}, {'.', GDK_KEY_period}, {'/', GDK_KEY_slash}};
    auto it = PUNCT.find(static_cast<char>(c));
    return it == PUNCT.end() ? 0 : it->second;
  }
  static const std::map<std::string, guint> NAMED{
      {"Plus", GDK_KEY_plus},        {"Space", GDK_KEY_space},      {"Tab", GDK_KEY_Tab},
      {"Enter", GDK_KEY_Return},     {"Return", GDK_KEY_Return},    {"Escape", GDK_KEY_Escape},
      {"Esc", GDK_KEY_Escape},       {"Backspace", GDK_KEY_BackSpace}, {"Delete", GDK_KEY_Delete},
      {"Insert", GDK_KEY_Insert},    {"Home", GDK_KEY_Home},        {"End", GDK_KEY_End},
      {"PageUp", GDK_KEY_Page_Up},   {"PageDown", GDK_KEY_Page_Down}, {"Up", GDK_KEY_Up},
      {"Down", GDK_KEY_Down},        {"Left", GDK_KEY_Left},        {"Right", GDK_KEY_Right},
  };
  auto it = NAMED.find(key);
  if (it != NAMED.end()) return it->second;
  if (key.size() >= 2 && key[0] == 'F') return gdk_keyval_from_name(key.c_str());
  return 0;
}

// Builds one drop-down per submenu and returns the bar with a floating reference, which the
// container it is packed into takes over.
GtkWidget* build_menu_bar(Shell& shell, const lib::MenuBar& bar) {
  GtkWidget* menu_bar = gtk_menu_bar_new();
  for (const auto& sub : bar.submenus) {
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), shell.accelerators);
    // Starting as true drops a leading separator by the same test that drops a doubled one. For
    // About, separator, Services, separator, Hide, the null Services leaves the flag true, so the
    // second separator is skipped and the menu reads About, separator, Hide.
    bool last_was_separator = true;  // no separator at the top
    for (const auto& e : sub.items) {
      GtkWidget* item = nullptr;
      switch (e.kind) {
        case lib::MenuEntry::Kind::Separator:
          // This continue belongs to the for loop, so the flag stays true and a run of separators
          // collapses into one.
          if (last_was_separator) continue;
          item = gtk_separator_menu_item_new();
          break;
        case lib::MenuEntry::Kind::Custom:
          item = custom_item(shell, e);
          break;
        case lib::MenuEntry::Kind::Standard:
          item = standard_item(shell, e.standard, bar.about.name);
          break;
      }
      if (!item) continue;
      last_was_separator = GTK_IS_SEPARATOR_MENU_ITEM(item);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar), top);
  }
  return menu_bar;
}

// Shows the dialog without blocking: the call returns at once, and the dialog lives until its
// response signal destroys it. GTK copies the strings it is given, so `about` need not outlive
// this call.
void show_about(Shell& shell, const lib::AboutData& about) {
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* d = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(d, about.name.c_str());
  gtk_about_dialog_set_version(d, about.version.c_str());
  gtk_about_dialog_set_comments(d, about.comments.c_str());
  if (about.copyright) gtk_about_dialog_set_copyright(d, about.copyright->c_str());
  if (!about.authors.empty()) {
    std::vector<const char*> authors;
    for (const auto& a : about.authors) authors.push_back(a.c_str());
    // GTK reads the authors up to a null pointer, so the array has to end with one.
    authors.push_back(nullptr);
    gtk_about_dialog_set_authors(d, authors.data());
  }
  // The window pointer is cleared when the main window is destroyed; the dialog then opens without
  // a parent.
  if (shell.window) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(shell.window));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace platform
