// The plugin operations the web UI uses, on the main thread: the app version,
// opening http(s) links in the system browser, the message box, the text of the
// clipboard and of the PRIMARY selection (the terminals'), the native context
// menu and moving the window. The bridge lets through only operations that the
// permission list grants and that are implemented here.
#include "config/permissions.h"
#include "lib/menu.h"
#include "lib/message_box.h"
#include "platform/main_thread.h"
#include "platform/shell.h"

namespace platform {

namespace {

constexpr const char* DEFAULT_OK_LABEL = "OK";
constexpr const char* DEFAULT_CANCEL_LABEL = "Cancel";

// Builds the command name put into argument errors: plugin "menu" and command "popup" give
// "plugin:menu|popup".
std::string plugin_name(const std::string& plugin, const std::string& command) {
  return "plugin:" + plugin + "|" + command;
}

// Each refusal returns right after its reply, so a call is answered once and nothing is launched
// after a refusal.
void shell_open(Shell&, const ipc::Args& args, const ipc::Reply& reply) {
  std::string path = args.text("path");
  std::optional<std::string> with = args.opt_text("with");
  if (with) {
    reply(false, base::Json("Opening a link with a chosen program is not available."));
    return;
  }
  // Has to stay ahead of launch_uri, which is handed the page's string unchanged.
  if (!config::is_openable_link(path)) {
    reply(false, base::Json(config::LINK_REFUSED_TEXT));
    return;
  }
  std::string error;
  if (!launch_uri(path, &error)) {
    reply(false, base::Json(error));
    return;
  }
  reply(true, nullptr);
}

// `selection`: the clipboard (GDK_SELECTION_CLIPBOARD) or, as terminals keep it
// on X, the text last selected (GDK_SELECTION_PRIMARY).
void clipboard_write(GdkAtom selection, const ipc::Args& args, const ipc::Reply& reply) {
  std::string text = args.text("text");
  args.opt_text("label");
  // The length is in bytes, not characters: "é" in UTF-8 counts as 2. GTK keeps its own copy, so
  // `text` may go when this returns.
  gtk_clipboard_set_text(gtk_clipboard_get(selection), text.c_str(), static_cast<gint>(text.size()));
  reply(true, nullptr);
}

// GTK delivers the text through a callback, possibly after this function has returned. The reply
// is therefore copied to the heap, and the callback owns that copy.
void clipboard_read(GdkAtom selection, const ipc::Reply& reply) {
  auto* held = new ipc::Reply(reply);
  gtk_clipboard_request_text(
      gtk_clipboard_get(selection),
      [](GtkClipboard*, const gchar* text, gpointer p) {
        // Frees the copied reply when the callback ends. GTK passes null when there is no text to
        // be had, which is answered as "", so the page sees no difference between that and an
        // empty text.
        std::unique_ptr<ipc::Reply> r(static_cast<ipc::Reply*>(p));
        (*r)(true, base::Json(text ? text : ""));
      },
      held);
}

// Shows the box and returns without waiting; the reply comes from the "response" handler. The
// arguments are checked before the dialog is created, so a CommandError thrown here leaves no
// widget behind.
void message_box(Shell& shell, const ipc::Args& args, const ipc::Reply& reply) {
  std::string message = args.text("message");
  std::optional<std::string> title = args.opt_text("title");
  std::optional<std::string> kind = args.opt_text("kind");
  std::optional<base::Json> buttons = args.opt_object("buttons");
  std::string ok = DEFAULT_OK_LABEL, cancel = DEFAULT_CANCEL_LABEL;
  bool two_buttons = false;
  if (buttons) {
    // Leaves the default in place when the key is absent; a key that is there but holds no string
    // fails the call.
    auto label = [&](const char* key, std::string& out) {
      if (!buttons->contains(key)) return;
      const base::Json& v = (*buttons)[key];
      if (!v.is_string()) throw ipc::CommandError(std::string("the button label `") + key + "` must be a string");
      out = v.get<std::string>();
    };
    label("ok", ok);
    label("cancel", cancel);
    // The key's presence decides, not its text: {"ok": "Delete"} gives one button, {"cancel":
    // "Keep"} gives "Keep" and "OK".
    two_buttons = buttons->contains("cancel");
  }
  GtkMessageType type = GTK_MESSAGE_INFO;
  // An absent kind equals none of these strings and stays info. The last branch tests `kind` first
  // because an empty optional also differs from "info" and would be refused.
  if (kind == "warning") type = GTK_MESSAGE_WARNING;
  else if (kind == "error") type = GTK_MESSAGE_ERROR;
  else if (kind && kind != "info") throw ipc::CommandError("the dialog kind must be info, warning or error");

  // The message goes in as an argument of "%s", so a percent sign in it is shown and not read as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(shell.window ? GTK_WINDOW(shell.window) : nullptr,
                                             GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, GTK_BUTTONS_NONE,
                                             "%s", lib::message_box_text(message).c_str());
  std::string shown_title = title ? lib::message_box_title(*title) : shell.config.product_name;
  gtk_window_set_title(GTK_WINDOW(dialog), shown_title.c_str());
  // The answer is the label as given; the button shows what fits.
  if (two_buttons)
    gtk_dialog_add_button(GTK_DIALOG(dialog), lib::message_box_button(cancel).c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), lib::message_box_button(ok).c_str(), GTK_RESPONSE_OK);
  // A warning asks about something that cannot be taken back: Return then picks the
  // choice that loses nothing, as the desktop's guidelines ask of such a question.
  bool cancel_first = two_buttons && type != GTK_MESSAGE_INFO;
  // A warning with only an OK button still defaults to OK, since no button carries the cancel
  // response then.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), cancel_first ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);

  // What the handler needs once message_box has returned and its locals are gone. The shell is
  // only borrowed and must outlive the dialog.
  struct Pending {
    Shell* shell;
    ipc::Reply reply;
    std::string ok, cancel;
  };
  auto* pending = new Pending{&shell, reply, ok, cancel};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                     std::unique_ptr<Pending> pd(static_cast<Pending*>(p));
                     // Only the OK button gives the OK label. Escape or the window's close button
                     // arrive as another response and give the cancel label, which is "Cancel"
                     // even for a box that showed one button.
                     pd->reply(true, base::Json(response == GTK_RESPONSE_OK ? pd->ok : pd->cancel));
                     // The modal dialog goes before the main window is presented, so it no longer
                     // holds the input.
                     gtk_widget_destroy(GTK_WIDGET(d));
                     // The window takes the keyboard back at once: where no window manager
                     // hands it back, it stays with no window and the keys typed next are lost.
                     if (pd->shell->window) gtk_window_present(GTK_WINDOW(pd->shell->window));
                   }),
                   pending);
  gtk_widget_show(dialog);
}

// The pop-up's answer: the chosen item's id, or null once it closed without a choice.
struct Popup {
  ipc::Reply reply;
  GtkWidget* menu = nullptr;
  // Set by an item's "activate" handler and read by answer(); still empty if the menu closed
  // without a choice.
  std::optional<std::string> chosen;
  // answer() can be reached from menu_popup, when the menu did not open, and from the step posted
  // on "deactivate"; this lets only the first one reply.
  bool answered = false;
  void answer() {
    if (answered) return;
    answered = true;
    reply(true, chosen ? base::Json(*chosen) : base::Json(nullptr));
  }
};

// Accepts whole numbers too, so 12 is returned as 12.0, while the string "12" is refused. The
// errors are thrown for call_plugin to turn into a failed reply.
double number_arg(const base::Json& raw, const char* key, const std::string& command) {
  if (!raw.is_object() || !raw.contains(key))
    throw ipc::CommandError(ipc::invalid_args_text(key, command, "command " + command + " missing required key " + key));
  const base::Json& v = raw[key];
  if (!v.is_number())
    throw ipc::CommandError(
        ipc::invalid_args_text(key, command, "invalid type: " + ipc::describe_json_value(v) + ", expected f64"));
  return v.get<double>();
}

// Builds the menu and returns while it is open. The Popup lives on the heap until then: an item's
// "activate" notes the id, and the step posted by "deactivate" replies, destroys the menu and
// deletes the Popup. The arguments and the view are checked before either is allocated, so those
// errors have nothing to release.
void menu_popup(Shell& shell, const base::Json& raw, const ipc::Reply& reply) {
  const std::string command = plugin_name("menu", "popup");
  if (!raw.is_object() || !raw.contains("items") || !raw["items"].is_array())
    throw ipc::CommandError(ipc::invalid_args_text("items", command, "expected a list of menu entries"));
  double x = number_arg(raw, "x", command);
  double y = number_arg(raw, "y", command);
  if (!shell.view) throw ipc::CommandError("the window is closed");

  GtkWidget* menu = gtk_menu_new();
  auto* popup = new Popup;
  popup->reply = reply;
  popup->menu = menu;
  for (const auto& entry : raw["items"]) {
    // An entry that is no object, or has no string kind, becomes "" and is refused below; the
    // lookups after that test therefore run on objects only.
    std::string kind = entry.is_object() && entry.contains("kind") && entry["kind"].is_string()
                           ? entry["kind"].get<std::string>()
                           : "";
    if (kind == "separator") {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    if (kind != "item" || !entry.contains("id") || !entry["id"].is_string() || !entry.contains("text") ||
        !entry["text"].is_string()) {
      // The "deactivate" handler that would free both is not connected yet, so they are released
      // here. The menu goes first because its items' handlers hold the Popup pointer.
      gtk_widget_destroy(menu);
      delete popup;
      throw ipc::CommandError("a menu entry is a separator or an item with an id and a text");
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry["text"].get<std::string>().c_str());
    // A shortcut that does not parse leaves the item without one instead of failing the call.
    if (entry.contains("accelerator") && entry["accelerator"].is_string()) {
      // Shown only: the page runs the entry's action itself.
      if (auto a = lib::parse_accelerator(entry["accelerator"].get<std::string>())) {
        // One bit for each modifier, joined: ctrl and shift give 4 | 1 = 5.
        int mods = (a->ctrl ? GDK_CONTROL_MASK : 0) | (a->shift ? GDK_SHIFT_MASK : 0) |
                   (a->alt ? GDK_MOD1_MASK : 0) | (a->super ? GDK_SUPER_MASK : 0);
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
        if (GTK_IS_ACCEL_LABEL(label))
          gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accelerator_keyval(a->key), GdkModifierType(mods));
      }
    }
    // Only a literal false greys the item out; a missing value or one of another type leaves it
    // enabled.
    if (entry.contains("enabled") && entry["enabled"].is_boolean() && !entry["enabled"].get<bool>())
      gtk_widget_set_sensitive(item, FALSE);
    // The string read from the JSON is a temporary, so the item keeps its own copy, freed along
    // with it.
    g_object_set_data_full(G_OBJECT(item), "entry-id", g_strdup(entry["id"].get<std::string>().c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer p) {
                       auto* pop = static_cast<Popup*>(p);
                       // Copies the id into the Popup, so it stays valid after the item is
                       // destroyed.
                       pop->chosen = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "entry-id"));
                     }),
                     popup);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  // The menu closes before its item activates: answer from the next turn.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer p) {
                     auto* pop = static_cast<Popup*>(p);
                     post_to_main([pop] {
                       // The Popup is deleted last, as both the reply and the menu pointer are
                       // read from it.
                       pop->answer();
                       gtk_widget_destroy(pop->menu);
                       delete pop;
                     });
                   }),
                   popup);
  // For a GtkMenu this shows the items but not the menu itself, which is why the visibility test
  // further down can tell whether the pop-up opened.
  gtk_widget_show_all(menu);
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(shell.view), nullptr);
  // A one-pixel anchor in the coordinates of the view's window; the menu's top left corner is laid
  // on it. Fractions are cut off: 10.7 becomes 10.
  GdkRectangle rect{static_cast<int>(x), static_cast<int>(y), 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(GTK_WIDGET(shell.view)), &rect,
                         GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  if (!gtk_widget_get_visible(menu)) {
    // No pointer grab: the menu could not open, so it was dismissed.
    popup->answer();
  }
}

// The reply says that the drag was handed over, not that it has ended.
void start_dragging(Shell& shell, const ipc::Reply& reply) {
  if (!shell.window) throw ipc::CommandError("the window is closed");
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(shell.window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) throw ipc::CommandError("there is no pointer to drag the window with");
  int x = 0, y = 0;
  // The position is relative to the screen's root, as gtk_window_begin_move_drag expects; the 1
  // passed there is the primary mouse button.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(shell.window), 1, x, y, GDK_CURRENT_TIME);
  reply(true, nullptr);
}

}  // namespace

// The step holds its own copies of the arguments and the reply; only the shell is taken by
// reference and has to outlive it. A pair that no branch takes, including a webview command that
// call_webview_plugin turns down, is answered as unavailable.
void call_plugin(Shell& shell, const std::string& plugin, const std::string& command, base::Json raw,
                 std::vector<std::string> broken, ipc::Reply reply) {
  run_on_main([&shell, plugin, command, raw = std::move(raw), broken = std::move(broken), reply = std::move(reply)] {
    ipc::Args args(raw, plugin_name(plugin, command), broken);
    // The handlers in this file throw their CommandErrors before they reply, so the catch does not
    // answer such a call twice. Callbacks that GTK runs later are outside this try.
    try {
      if (plugin == "app" && command == "version") reply(true, base::Json(shell.config.version));
      else if (plugin == "shell" && command == "open") shell_open(shell, args, reply);
      else if (plugin == "clipboard-manager" && command == "write_text") clipboard_write(GDK_SELECTION_CLIPBOARD, args, reply);
      else if (plugin == "clipboard-manager" && command == "read_text") clipboard_read(GDK_SELECTION_CLIPBOARD, reply);
      else if (plugin == "clipboard-manager" && command == "write_primary_text")
        clipboard_write(GDK_SELECTION_PRIMARY, args, reply);
      else if (plugin == "clipboard-manager" && command == "read_primary_text")
        clipboard_read(GDK_SELECTION_PRIMARY, reply);
      else if (plugin == "dialog" && command == "message") message_box(shell, args, reply);
      else if (plugin == "menu" && command == "popup") {
        // menu_popup reads the raw JSON and not `args`, so a broken "items" has to be refused here
        // first.
        args.refuse_broken("items");
        menu_popup(shell, raw, reply);
      }
      else if (plugin == "window" && command == "start_dragging") start_dragging(shell, reply);
      else if (plugin == "webview" && call_webview_plugin(shell, command, args, reply)) {}
      else reply(false, base::Json(config::plugin_unavailable_text(plugin, command)));
    } catch (const std::exception& e) {
      reply(false, base::Json(e.what()));
    }
  });
}

}  // namespace platform
