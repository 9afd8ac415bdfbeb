// Key routing: the focused page gets every key first, and a menu accelerator
// fires only for a key the page left unhandled. WebKit takes every key at once
// and, when the page did not handle it, sends a copy back through the main loop;
// that copy is what may activate an accelerator. A copy that returns after focus
// left its view is handed to that view first, or the view would drop its next key.
// A child view (the VS Code Web workbench) keeps every key, handled or not: its
// page has a keyboard map of its own, and the menu's keys (Close Window, F10) are
// the window's, not an outside page's.
#include "platform/shell.h"

namespace platform {

namespace {

// Keys whose copy never comes back (the page handled them) are forgotten after this many.
constexpr std::size_t TAKEN_KEYS_KEPT = 64;

bool is_view(Shell& shell, GtkWidget* widget) { return widget && shell.view && widget == GTK_WIDGET(shell.view); }

// The view that took this event earlier, removing the record; nullptr for a fresh key.
GtkWidget* returned_from(Shell& shell, GdkEventKey* ev) {
  for (auto it = shell.taken_keys.begin(); it != shell.taken_keys.end(); ++it) {
    if (it->type == ev->type && it->time == ev->time && it->keycode == ev->hardware_keycode) {
      GtkWidget* view = it->view;
      shell.taken_keys.erase(it);
      return view;
    }
  }
  return nullptr;
}

gboolean chain_to_bindings(GtkWidget* widget, GdkEventKey* ev) {
  auto* klass = GTK_WIDGET_CLASS(g_type_class_peek(GTK_TYPE_BIN));
  if (ev->type == GDK_KEY_PRESS) {
    if (klass->key_press_event) klass->key_press_event(widget, ev);
  } else if (klass->key_release_event) {
    klass->key_release_event(widget, ev);
  }
  return TRUE;
}

gboolean on_key(GtkWidget* widget, GdkEventKey* ev, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  GtkWindow* window = GTK_WINDOW(widget);
  GtkWidget* focus = gtk_window_get_focus(window);
  bool press = ev->type == GDK_KEY_PRESS;

  if (GtkWidget* view = returned_from(shell, ev)) {
    if (focus != view) {
      gtk_widget_event(view, reinterpret_cast<GdkEvent*>(ev));
    } else if (gtk_window_propagate_key_event(window, ev)) {
      return TRUE;
    }
    if (is_child_view(shell, view)) return TRUE;
    if (press && gtk_window_activate_key(window, ev)) return TRUE;
    return chain_to_bindings(widget, ev);
  }

  bool child = is_child_view(shell, focus);
  if (child && press) note_child_key(shell, focus);
  if (child || is_view(shell, focus)) {
    // A key waits while a click made before it is still on its way to a page.
    if (keep_in_order(shell, reinterpret_cast<GdkEvent*>(ev), focus)) return TRUE;
    shell.taken_keys.push_back({focus, ev->type, ev->time, ev->hardware_keycode});
    if (shell.taken_keys.size() > TAKEN_KEYS_KEPT) shell.taken_keys.pop_front();
  }
  if (gtk_window_propagate_key_event(window, ev) || child) return TRUE;
  if (press && gtk_window_activate_key(window, ev)) return TRUE;
  // Returning FALSE would let GtkWindow send the key to the page a second time.
  return chain_to_bindings(widget, ev);
}

}  // namespace

void install_key_routing(Shell& shell) {
  g_signal_connect(shell.window, "key-press-event", G_CALLBACK(on_key), &shell);
  g_signal_connect(shell.window, "key-release-event", G_CALLBACK(on_key), &shell);
}

}  // namespace platform
