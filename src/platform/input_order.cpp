// Keys and clicks reach the main view's page in the order they were made. WebKit
// hands a view's keys to its page one at a time, each once the page has answered
// the last, and its mouse buttons the same way, but the two queues do not wait for
// each other: on a busy page a click overtook the keys still queued, the focus
// moved, and they landed in whatever the click had focused (and a key typed right
// after a click could reach the page before the click was handled). So a button
// event waits while keys are on their way to the page, and a key while button
// events are; what comes after a waiting event waits behind it. The page counts the
// events it has been given in a script world of its own, and the waiting ones go on
// once it has seen as many as were sent.
#include "platform/shell.h"

namespace platform {

namespace {

constexpr const char* COUNT_WORLD = "input-order";
// Counts the key and button events the page has been given; no page script can reach it.
constexpr const char* COUNT_SCRIPT = R"JS((() => {
  if (window.top !== window) return;
  let keys = 0;
  let buttons = 0;
  const key = () => { keys += 1; };
  const button = () => { buttons += 1; };
  window.addEventListener("keydown", key, true);
  window.addEventListener("keyup", key, true);
  window.addEventListener("mousedown", button, true);
  window.addEventListener("mouseup", button, true);
  window.__vantorelInputSeen = () => [keys, buttons];
})();)JS";
constexpr const char* COUNT_BODY = "return window.__vantorelInputSeen ? window.__vantorelInputSeen() : null;";
// A page that takes in nothing more for this long (it was given events we did not
// count, or some never reached it) gets the waiting events anyway, and counting
// starts afresh from what it has seen. A page still working through its events is
// waited for however long that takes: the time runs from the last answer in which
// it had taken in more (a page busy with one long task answers once it is done,
// having taken in the event handed to it before the question).
constexpr gint64 WAIT_LIMIT_US = 2 * G_USEC_PER_SEC;

enum class Kind { Key, Button, Other };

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
      return Kind::Other;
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

InputCount& count_of(InputOrder& o, Kind kind) { return kind == Kind::Key ? o.keys : o.buttons; }

// True when the event must let the page catch up with the other kind first.
bool must_wait(InputOrder& o, Kind kind) {
  if (kind == Kind::Key) return o.buttons.pending();
  if (kind == Kind::Button) return o.keys.pending();
  return false;
}

void ask_page(Shell& shell);

// Hands the event to the view: a key through the window's key routing (which takes
// it as sent), a pointer event straight to the view.
void pass_on(Shell& shell, GdkEvent* ev) {
  InputOrder& o = shell.input_order;
  o.replaying = true;
  if (kind_of(ev) == Kind::Key) gtk_main_do_event(ev);
  else if (shell.view) gtk_widget_event(GTK_WIDGET(shell.view), ev);
  o.replaying = false;
}

// Hands on the waiting events from the front until one must wait again.
void drain(Shell& shell) {
  InputOrder& o = shell.input_order;
  while (!o.waiting.empty()) {
    GdkEvent* ev = o.waiting.front();
    if (must_wait(o, kind_of(ev))) {
      if (!o.asking) ask_page(shell);
      return;
    }
    o.waiting.pop_front();
    // A press that a click-counting press follows is left out, as the view itself does.
    bool skip = o.waiting.empty() ? superseded_in_queue(ev) : superseded(ev, o.waiting.front());
    if (!skip) pass_on(shell, ev);
    gdk_event_free(ev);
  }
}

// The page has seen `seen` events of a kind: caught up or not, and when `give_up`
// the count starts afresh from there.
void update(InputCount& c, std::int64_t seen, bool give_up) {
  if (seen < 0) return;
  if (give_up || seen >= static_cast<std::int64_t>(c.sent) + c.page_offset) {
    c.page_offset = seen - static_cast<std::int64_t>(c.sent);
    c.confirmed = c.sent;
  }
}

// Notes the page's count of a kind in an answer: true when it has taken in more since the last.
bool took_in_more(InputCount& c, std::int64_t seen) {
  bool more = seen > c.last_seen;
  c.last_seen = seen;
  return more;
}

void on_count(GObject* source, GAsyncResult* result, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::int64_t keys = -1, buttons = -1;
  if (value && jsc_value_is_array(value)) {
    JSCValue* k = jsc_value_object_get_property_at_index(value, 0);
    JSCValue* b = jsc_value_object_get_property_at_index(value, 1);
    if (jsc_value_is_number(k)) keys = static_cast<std::int64_t>(jsc_value_to_double(k));
    if (jsc_value_is_number(b)) buttons = static_cast<std::int64_t>(jsc_value_to_double(b));
    g_object_unref(k);
    g_object_unref(b);
  }
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  InputOrder& o = shell.input_order;
  o.asking = false;
  bool more_keys = took_in_more(o.keys, keys);
  if (took_in_more(o.buttons, buttons) || more_keys) o.still_since = g_get_monotonic_time();
  // No count (a page still loading, or not ours): nothing to wait for.
  bool give_up = keys < 0 || buttons < 0 || g_get_monotonic_time() - o.still_since > WAIT_LIMIT_US;
  if (keys < 0 || buttons < 0) {
    o.keys.confirmed = o.keys.sent;
    o.buttons.confirmed = o.buttons.sent;
  }
  update(o.keys, keys, give_up);
  update(o.buttons, buttons, give_up);
  drain(shell);
}

void ask_page(Shell& shell) {
  if (!shell.view) return;
  shell.input_order.asking = true;
  webkit_web_view_call_async_javascript_function(shell.view, COUNT_BODY, -1, nullptr, COUNT_WORLD, nullptr, nullptr,
                                                 on_count, &shell);
}

gboolean on_pointer(GtkWidget*, GdkEvent* ev, gpointer data) {
  return keep_in_order(*static_cast<Shell*>(data), ev) ? TRUE : FALSE;
}

}  // namespace

bool keep_in_order(Shell& shell, GdkEvent* ev) {
  InputOrder& o = shell.input_order;
  Kind kind = kind_of(ev);
  if (!o.replaying && (!o.waiting.empty() || must_wait(o, kind))) {
    if (o.waiting.empty()) o.still_since = g_get_monotonic_time();
    o.waiting.push_back(gdk_event_copy(ev));
    drain(shell);
    return true;
  }
  if (kind != Kind::Other && !(kind == Kind::Button && !o.replaying && superseded_in_queue(ev))) ++count_of(o, kind).sent;
  return false;
}

void install_input_order(Shell& shell) {
  const char* allow[] = {"app://localhost/*", nullptr};
  WebKitUserScript* counter =
      webkit_user_script_new_for_world(COUNT_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, COUNT_WORLD, allow, nullptr);
  webkit_user_content_manager_add_script(shell.content_manager, counter);
  webkit_user_script_unref(counter);

  // A new page counts from nothing; what waited goes on to it.
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     auto& s = *static_cast<Shell*>(p);
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     s.input_order.keys = {};
                     s.input_order.buttons = {};
                     drain(s);
                   }),
                   &shell);
  g_signal_connect(shell.view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     InputOrder& o = static_cast<Shell*>(p)->input_order;
                     for (GdkEvent* ev : o.waiting) gdk_event_free(ev);
                     o.waiting.clear();
                   }),
                   &shell);
}

void order_pointer_events(Shell& shell) {
  GtkWidget* view = GTK_WIDGET(shell.view);
  for (const char* signal : {"button-press-event", "button-release-event", "motion-notify-event", "scroll-event"})
    g_signal_connect(view, signal, G_CALLBACK(on_pointer), &shell);
}

}  // namespace platform
