// Keys, clicks and keyboard moves reach the window's views in the order they were
// made: one queue for the main view and the child views (its rules are in
// base/input_queue.h). Each view's page counts what it was given in a script
// world of its own (scripts/input_count.js); this file hands the toolkit's events
// to the queue, asks the pages while anything waits, and hands on what may go.
#include <cmath>

#include "platform/shell.h"
#include "platform/scripts/input_count.h"

namespace platform {

namespace {

using Kind = base::InputQueue::Kind;

constexpr const char* COUNT_WORLD = "input-order";
constexpr const char* COUNT_BODY = "return window.__vantorelInputSeen ? window.__vantorelInputSeen() : null;";
// While anything waits, the queue is looked at this often, and a page asked again
// at most this often (a hidden page answers at once).
constexpr guint ASK_INTERVAL_MS = 10;

Kind kind_of(const GdkEvent* ev) {
  switch (ev->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
      return Kind::Key;
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      return Kind::Button;
    default:
      return Kind::Pointer;
  }
}

bool is_press(const GdkEvent* ev) {
  return ev && (ev->type == GDK_BUTTON_PRESS || ev->type == GDK_2BUTTON_PRESS || ev->type == GDK_3BUTTON_PRESS);
}

// GDK follows the second press of a double click (and the third of a triple) with a
// press of its own that counts the clicks; the view then takes only that one, and
// the page sees one press for both.
bool superseded(const GdkEvent* ev, const GdkEvent* next) {
  return is_press(ev) && next && (next->type == GDK_2BUTTON_PRESS || next->type == GDK_3BUTTON_PRESS);
}

// The event after `ev` in the toolkit's own queue, for a press that arrives now.
bool superseded_in_queue(const GdkEvent* ev) {
  if (!is_press(ev)) return false;
  GdkEvent* next = gdk_event_peek();
  bool out = superseded(ev, next);
  if (next) gdk_event_free(next);
  return out;
}

base::InputQueue::View id_of(GtkWidget* widget) { return reinterpret_cast<base::InputQueue::View>(widget); }

bool counted_view(Shell& shell, GtkWidget* widget) {
  return widget && ((shell.view && widget == GTK_WIDGET(shell.view)) || is_child_view(shell, widget));
}

GtkWidget* keyboard_focus(Shell& shell) {
  return shell.window ? gtk_window_get_focus(GTK_WINDOW(shell.window)) : nullptr;
}

void hand_on(Shell& shell, WaitingInput& w) {
  InputOrder& o = shell.input_order;
  o.replaying = true;
  if (w.move) w.move();
  else if (kind_of(w.event) == Kind::Key) gtk_main_do_event(w.event);  // through the window's key routing
  else if (w.view) gtk_widget_event(w.view, w.event);
  o.replaying = false;
}

void free_waiting(WaitingInput& w) {
  if (w.event) gdk_event_free(w.event);
  w.event = nullptr;
}

void ask_pages(Shell& shell);

// Tells the queue which view has the keyboard now.
void note_focus(Shell& shell) {
  GtkWidget* focus = keyboard_focus(shell);
  shell.input_order.queue.focused(counted_view(shell, focus) ? id_of(focus) : 0);
}

// Hands on the waiting events from the front until one must wait again.
void drain(Shell& shell) {
  InputOrder& o = shell.input_order;
  for (;;) {
    note_focus(shell);
    std::optional<base::InputQueue::Item> item = o.queue.take_ready(g_get_monotonic_time());
    if (!item) break;
    auto it = o.waiting.find(item->ticket);
    if (it == o.waiting.end()) continue;
    WaitingInput w = std::move(it->second);
    o.waiting.erase(it);
    // A press that a click-counting press follows is left out, as the view itself does.
    bool skip = false;
    if (w.event && is_press(w.event)) {
      auto next = o.waiting.upper_bound(item->ticket);
      skip = next == o.waiting.end() ? superseded_in_queue(w.event) : superseded(w.event, next->second.event);
    }
    if (!skip) hand_on(shell, w);
    free_waiting(w);
  }
  if (o.queue.waiting()) ask_pages(shell);
}

std::optional<base::InputQueue::Seen> seen_in(JSCValue* value, std::string& awaits) {
  if (!value || !jsc_value_is_object(value) || jsc_value_is_null(value)) return std::nullopt;
  auto number = [value](const char* name) -> std::optional<std::int64_t> {
    JSCValue* v = jsc_value_object_get_property(value, name);
    std::optional<std::int64_t> out;
    if (jsc_value_is_number(v)) {
      double d = jsc_value_to_double(v);
      if (std::isfinite(d) && d >= 0) out = static_cast<std::int64_t>(d);
    }
    g_object_unref(v);
    return out;
  };
  std::optional<std::int64_t> keys = number("keys"), buttons = number("buttons");
  if (!keys || !buttons) return std::nullopt;
  JSCValue* framed = jsc_value_object_get_property(value, "framed");
  JSCValue* focused = jsc_value_object_get_property(value, "focused");
  JSCValue* label = jsc_value_object_get_property(value, "awaits");
  base::InputQueue::Seen seen{*keys, *buttons, jsc_value_to_boolean(framed) == TRUE,
                              !jsc_value_is_boolean(focused) || jsc_value_to_boolean(focused) == TRUE};
  if (jsc_value_is_string(label)) {
    char* text = jsc_value_to_string(label);
    awaits = text;
    g_free(text);
  }
  g_object_unref(framed);
  g_object_unref(focused);
  g_object_unref(label);
  return seen;
}

struct Asked {
  Shell* shell;
  WebKitWebView* view;  // a reference of its own
};

void on_count(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
  Shell& shell = *asked->shell;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string awaits;
  std::optional<base::InputQueue::Seen> seen = seen_in(value, awaits);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  GtkWidget* widget = GTK_WIDGET(asked->view);
  InputOrder& o = shell.input_order;
  o.asking.erase(widget);
  if (counted_view(shell, widget)) {
    gint64 now = g_get_monotonic_time();
    o.queue.answered(id_of(widget), seen, now);
    // The main page says which child view the keyboard is about to go to.
    if (shell.view && widget == GTK_WIDGET(shell.view)) {
      GtkWidget* promised = awaits.empty() ? nullptr : child_view_widget(shell, awaits);
      o.queue.promise_keyboard(promised ? id_of(promised) : 0, now);
    }
    drain(shell);
  }
  g_object_unref(asked->view);
}

void ask(Shell& shell, GtkWidget* widget) {
  InputOrder& o = shell.input_order;
  if (!widget || o.asking.count(widget)) return;
  gint64 now = g_get_monotonic_time();
  auto last = o.asked_at.find(widget);
  if (last != o.asked_at.end() && now - last->second < ASK_INTERVAL_MS * 1000) return;  // the next look asks
  o.asked_at[widget] = now;
  o.asking.insert(widget);
  auto* asked = new Asked{&shell, WEBKIT_WEB_VIEW(g_object_ref(widget))};
  webkit_web_view_call_async_javascript_function(asked->view, COUNT_BODY, -1, nullptr, COUNT_WORLD, nullptr, nullptr,
                                                 on_count, asked);
}

// Asks every page with events to take in, and the main page (which may have promised
// the keyboard to a view); again and again while anything waits.
void ask_pages(Shell& shell) {
  InputOrder& o = shell.input_order;
  if (shell.view) ask(shell, GTK_WIDGET(shell.view));
  for (base::InputQueue::View v : o.queue.unconfirmed()) {
    auto* widget = reinterpret_cast<GtkWidget*>(v);
    if (counted_view(shell, widget)) ask(shell, widget);
  }
  if (o.tick) return;
  o.tick = g_timeout_add(ASK_INTERVAL_MS, +[](gpointer p) -> gboolean {
    auto& s = *static_cast<Shell*>(p);
    s.input_order.tick = 0;
    drain(s);
    return G_SOURCE_REMOVE;
  }, &shell);
}

base::InputQueue::Ticket queue_copy(Shell& shell, GdkEvent* ev, GtkWidget* view) {
  InputOrder& o = shell.input_order;
  base::InputQueue::Ticket t = o.next_ticket++;
  o.waiting.emplace(t, WaitingInput{gdk_event_copy(ev), view, {}});
  return t;
}

gboolean on_pointer(GtkWidget* widget, GdkEvent* ev, gpointer data) {
  return keep_in_order(*static_cast<Shell*>(data), ev, widget) ? TRUE : FALSE;
}

// What waits for a view that goes is dropped with it; keys go on to wherever the keyboard is.
void forget_view(Shell& shell, GtkWidget* widget) {
  InputOrder& o = shell.input_order;
  o.asked_at.erase(widget);
  for (base::InputQueue::Ticket t : o.queue.forget(id_of(widget))) {
    auto it = o.waiting.find(t);
    if (it == o.waiting.end()) continue;
    free_waiting(it->second);
    o.waiting.erase(it);
  }
  for (auto& [t, w] : o.waiting)
    if (w.view == widget) w.view = nullptr;
  if (shell.window) drain(shell);
}

void count_input_of(Shell& shell, WebKitWebView* view) {
  // A new page counts from nothing; what waited goes on to it.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer p) {
                     auto& s = *static_cast<Shell*>(p);
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     s.input_order.queue.page_loading(id_of(GTK_WIDGET(v)));
                     drain(s);
                   }),
                   &shell);
  // A page busy with a long task answers once done, and is waited for. A child
  // view's page whose process stops responding (an outside page, hung) has no
  // count to wait for: the window's own page and the other views go on without it.
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(+[](GObject* v, GParamSpec*, gpointer p) {
                     auto& s = *static_cast<Shell*>(p);
                     if (webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(v))) return;
                     if (s.view && v == G_OBJECT(s.view)) return;
                     s.input_order.queue.answered(id_of(GTK_WIDGET(v)), std::nullopt, g_get_monotonic_time());
                     drain(s);
                   }),
                   &shell);
  // Connected first, so that an event that waits reaches none of the view's other handlers
  // until it goes on.
  for (const char* signal : {"button-press-event", "button-release-event", "motion-notify-event", "scroll-event",
                             "enter-notify-event", "leave-notify-event"})
    g_signal_connect(view, signal, G_CALLBACK(on_pointer), &shell);
}

}  // namespace

bool keep_in_order(Shell& shell, GdkEvent* ev, GtkWidget* view) {
  InputOrder& o = shell.input_order;
  Kind kind = kind_of(ev);
  if (!o.replaying) {
    note_focus(shell);
    base::InputQueue::Ticket t = o.next_ticket;
    if (o.queue.arrive(kind, id_of(view), t, g_get_monotonic_time())) {
      queue_copy(shell, ev, view);
      drain(shell);
      return true;
    }
  }
  // A key goes to the view that has the keyboard now.
  GtkWidget* to = kind == Kind::Key ? keyboard_focus(shell) : view;
  if (kind == Kind::Button) o.queue.button_held(ev->type != GDK_BUTTON_RELEASE);
  if (kind != Kind::Pointer && counted_view(shell, to) &&
      !(kind == Kind::Button && !o.replaying && superseded_in_queue(ev)))
    o.queue.handed(kind, id_of(to));
  return false;
}

void move_keyboard(Shell& shell, GtkWidget* view, std::function<void()> move) {
  InputOrder& o = shell.input_order;
  base::InputQueue::Ticket t = o.next_ticket;
  if (!o.queue.arrive(Kind::Keyboard, id_of(view), t, g_get_monotonic_time())) {
    move();
    drain(shell);
    return;
  }
  ++o.next_ticket;
  o.waiting.emplace(t, WaitingInput{nullptr, view, std::move(move)});
  drain(shell);
}

void install_input_order(Shell& shell) {
  const char* allow[] = {"app://localhost/*", nullptr};
  WebKitUserScript* counter =
      webkit_user_script_new_for_world(scripts::input_count, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, COUNT_WORLD, allow, nullptr);
  webkit_user_content_manager_add_script(shell.content_manager, counter);
  webkit_user_script_unref(counter);
  count_input_of(shell, shell.view);
  g_signal_connect(shell.view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     InputOrder& o = static_cast<Shell*>(p)->input_order;
                     for (auto& [t, w] : o.waiting) free_waiting(w);
                     o.waiting.clear();
                     o.queue = {};
                     if (o.tick) g_source_remove(o.tick);
                     o.tick = 0;
                   }),
                   &shell);
}

void install_child_input_order(Shell& shell, WebKitUserContentManager* content) {
  WebKitUserScript* counter =
      webkit_user_script_new_for_world(scripts::input_count, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, COUNT_WORLD, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, counter);
  webkit_user_script_unref(counter);
}

void order_child_input(Shell& shell, WebKitWebView* view) {
  count_input_of(shell, view);
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer p) { forget_view(*static_cast<Shell*>(p), w); }),
                   &shell);
}

}  // namespace platform
