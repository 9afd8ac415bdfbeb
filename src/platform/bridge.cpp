// The page bridge: how the program's own page calls the program and hears its
// events. Two scripts take part, injected into the top frame of app://localhost
// pages only: scripts/bridge_page.js in the page's own world (window.__VANTOREL__:
// invoke, listen) and scripts/bridge_relay.js in an isolated world, the only one
// that can reach the native message handler. The relay takes window messages only
// from the main frame itself (event.source === window), so frames inside the page
// never reach it, and native checks the view's address again. Every call is
// answered once with an {ok, value} / {ok, error} envelope. The limits below are
// named in lib/bridge_calls.h (and, for events, in app_handle.cpp) and handed to
// the scripts when they are injected. There are four routes:
//
// 1. A small call: page -> relay by window message, relay -> native as the JSON
//    text of a script message, answered as the reply's text. Most calls go so.
// 2. A large call: one with a text argument of LARGE_CALL_TEXT_CHARS (64 Ki
//    UTF-16 units) or more. Its long texts leave the JSON: the page encodes them
//    a piece at a time and hands each piece to the relay over a channel of its
//    own, then the head ({cmd, args, raw: [[key, bytes]...]}, see
//    ipc::read_framed_call_message); the relay POSTs the body to app://localhost
//    CALL_PATH in parts of CALL_PART_BYTES (4 MiB), one after the other, with the
//    token only it can ask for in TOKEN_HEADER. The program reads the parts and
//    decodes the call on a worker, so that it holds up no call behind it on the
//    main thread, answers each part but the last with 202, and the last with the
//    call's envelope. A call larger than MAX_CALL_BYTES (the save of the largest
//    file the editor opens) is refused from its length, by the page before it is
//    encoded, by the relay, and by the program before it reads the texts.
// 3. A large answer: an envelope longer than LARGE_ANSWER_BYTES (1 MiB) goes to
//    the relay first as data of a script call (window.__vantorelHold), and the
//    reply carries only its number: as the reply's script value, the program's
//    own script engine would keep a copy until it next collects, which may be never.
// 4. Events: queued in lanes (a terminal session's events, or the rest) and handed
//    to the page's world directly, as a JSON argument to the function the page
//    script defines before any of the page's own script runs, in batches of at
//    most MAX_EVENT_BATCH_BYTES (256 KiB), MAX_BATCHES_IN_FLIGHT (2) at a time
//    and one express batch of lanes with little waiting, in order within each
//    lane. A listener that cannot keep up holds its event's lane (2 s at most).
//    They do not go through the relay: a message between the worlds copies its
//    data and is read out again in each world that listens, which for a flood of
//    terminal output cost the page as much time as parsing it.
#include <atomic>
#ifdef VANTOREL_TEST_HOOKS
#include <malloc.h>
#endif

#include <libsoup/soup.h>

#include <optional>
#include <string_view>
#include <vector>

#include "config/permissions.h"
#include "lib/bridge_calls.h"
#include "platform/main_thread.h"
#include "platform/scripts/bridge_page.h"
#include "platform/scripts/bridge_relay.h"
#include "platform/shell.h"
#include "runtime/runtime.h"
#include "util/uuid.h"

namespace platform {

namespace {

constexpr const char* BRIDGE_WORLD = "bridge";
constexpr const char* HANDLER_NAME = "vantorel";

// The relay's word that the page is ready for more of a lane it held.
constexpr const char* LANE_READY_COMMAND = "__bridge_lane_ready";

// Run in the page's world: only the application's own page gets the batch, also
// when another page has taken the view's place since the address was checked.
constexpr const char* DELIVER_BODY =
    "return location.protocol === 'app:' && location.host === 'localhost' ? window.__vantorelDeliver(batch) : '[]';";

// The relay's request for the token of its app:// requests.
constexpr const char* TOKEN_COMMAND = "__bridge_token";
constexpr const char* HOLD_BODY = "return window.__vantorelHold(id, text);";

// A script file (a function of the window and its limits) as injected: called with them.
std::string injected(std::string_view script, const base::Json& limits) {
  return "(" + std::string(script) + "\n)(window, " + limits.dump() + ");";
}

std::string page_script() {
  return injected(scripts::bridge_page, {{"largeCallTextChars", lib::LARGE_CALL_TEXT_CHARS},
                                            {"maxCallBytes", lib::MAX_CALL_BYTES},
                                            {"callTooLargeText", lib::CALL_TOO_LARGE_TEXT}});
}

std::string relay_script() {
  return injected(scripts::bridge_relay, {{"maxCallBytes", lib::MAX_CALL_BYTES},
                                             {"callTooLargeText", lib::CALL_TOO_LARGE_TEXT},
                                             {"callPartBytes", lib::CALL_PART_BYTES},
                                             {"callPath", std::string(lib::CALL_PATH)},
                                             {"tokenHeader", lib::TOKEN_HEADER}});
}

// The text as a GVariant string without a copy (its bytes and the NUL after them).
GVariant* variant_of(std::shared_ptr<std::string> text) {
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size() + 1, +[](gpointer p) { delete static_cast<std::shared_ptr<std::string>*>(p); },
      new std::shared_ptr<std::string>(text));
  GVariant* v = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
  g_bytes_unref(bytes);
  return v;
}

// Answers on the main thread, once; a large answer goes ahead as data (see lib::LARGE_ANSWER_BYTES).
ipc::Reply make_reply(Shell& shell, WebKitScriptMessageReply* reply, JSCContext* context) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  struct Holder {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    ~Holder() {
      WebKitScriptMessageReply* r = reply;
      JSCContext* c = context;
      run_on_main([r, c] {
        webkit_script_message_reply_unref(r);
        g_object_unref(c);
      });
    }
  };
  auto holder = std::make_shared<Holder>();
  holder->reply = reply;
  holder->context = context;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [&shell, holder, answered](bool ok, ipc::Answer value) {
    if (answered->exchange(true)) return;
    // The envelope is written around the value's text, so a large value is
    // serialised once and never copied as a tree.
    auto text = std::make_shared<std::string>(std::move(value).envelope(ok));
    run_on_main([&shell, holder, text = std::move(text)] {
      if (text->size() > lib::LARGE_ANSWER_BYTES && shell.view) {
        double id = static_cast<double>(shell.next_large_answer++);
        GVariantDict dict;
        g_variant_dict_init(&dict, nullptr);
        g_variant_dict_insert(&dict, "id", "d", id);
        g_variant_dict_insert_value(&dict, "text", variant_of(text));
        GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));
        struct Pending {
          Shell& shell;
          std::shared_ptr<Holder> holder;
          double id;
        };
        webkit_web_view_call_async_javascript_function(
            shell.view, HOLD_BODY, -1, args, BRIDGE_WORLD, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer p) {
              std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
              GError* error = nullptr;
              JSCValue* held =
                  webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
              if (held) g_object_unref(held);
              if (error) g_error_free(error);  // a page that is loading anew lost it: the relay says so
              JSCValue* number = jsc_value_new_number(pending->holder->context, pending->id);
              webkit_script_message_reply_return_value(pending->holder->reply, number);
              g_object_unref(number);
              if (pending->shell.handle) pending->shell.handle->trim_memory_soon();
            },
            new Pending{shell, holder, id});
        g_variant_unref(args);
        return;
      }
      // Its length is known: the engine takes the bytes without searching for the end.
      GBytes* bytes = g_bytes_new_with_free_func(
          text->data(), text->size(), +[](gpointer p) { delete static_cast<std::shared_ptr<std::string>*>(p); },
          new std::shared_ptr<std::string>(text));
      JSCValue* v = jsc_value_new_string_from_bytes(holder->context, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(holder->reply, v);
      g_object_unref(v);
    });
  };
}

#ifdef VANTOREL_TEST_HOOKS
// Test builds: emits `count` events named `event` from a worker thread as fast as
// it can, with the given `payload` or else {"index": i}, so the suite can check
// how a burst and its payloads reach the page.
constexpr const char* TEST_EMIT_COMMAND = "__test_emit_burst";
void test_emit_burst(Shell& shell, const base::Json& args, const ipc::Reply& answer) {
  std::string event = args.value("event", std::string("test:burst"));
  int count = args.value("count", 0);
  std::optional<base::Json> payload;
  if (args.contains("payload")) payload = args["payload"];
  std::shared_ptr<base::AppHandle> handle = shell.handle;
  runtime::Runtime::shared().spawn([handle, event, count, payload, answer] {
    for (int i = 0; i < count; ++i) handle->emit(event, payload ? *payload : base::Json{{"index", i}});
    answer(true, nullptr);
  });
}

// Test builds: the bytes the main process's heap holds right now (small blocks
// in use plus mapped large ones), so the suite can see memory come back.
constexpr const char* TEST_HEAP_COMMAND = "__test_heap_in_use";
base::Json heap_in_use() {
  struct mallinfo2 info = mallinfo2();
  return base::Json(static_cast<std::uint64_t>(info.uordblks + info.hblkhd));
}
#endif

// Routes one decoded call: plugin operations, the test hooks, then the commands.
void route_call(Shell& shell, ipc::CallMessage call, ipc::Reply answer) {
  const std::string& name = call.name;
  base::Json& args = call.args;
  std::string plugin, command;
  if (config::split_plugin_call(name, plugin, command)) {
    if (!config::is_reachable_plugin_operation(plugin, command)) {
      answer(false, base::Json(config::plugin_unavailable_text(plugin, command)));
      return;
    }
    call_plugin(shell, plugin, command, std::move(args), std::move(call.broken_keys), std::move(answer));
    return;
  }
#ifdef VANTOREL_TEST_HOOKS
  if (name == TEST_EMIT_COMMAND) {
    test_emit_burst(shell, args, answer);
    return;
  }
  if (name == TEST_CHILD_VIEW_COMMAND) {
    answer(true, child_view_state(shell));
    return;
  }
  if (name == TEST_CHILD_VIEW_LOOK_COMMAND) {
    look_into_child(shell, args, answer);
    return;
  }
  if (name == TEST_HEAP_COMMAND) {
    answer(true, heap_in_use());
    return;
  }
#endif
  shell.dispatcher->dispatch(name, std::move(args), std::move(answer), std::move(call.broken_keys));
}

bool from_own_page(Shell& shell) { return shell.view && is_app_url(webkit_web_view_get_uri(shell.view)); }

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  ipc::Reply answer = make_reply(shell, reply, jsc_value_get_context(message));

  // Only the main view's own page may call.
  if (!from_own_page(shell)) {
    answer(false, base::Json(lib::OWN_PAGE_ONLY_TEXT));
    return TRUE;
  }
  std::optional<ipc::CallMessage> call;
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    call = ipc::read_call_message(text);
    g_free(text);
  }
  if (!call) {
    answer(false, base::Json(lib::INVALID_MESSAGE_TEXT));
    return TRUE;
  }
  if (call->name == LANE_READY_COMMAND) {
    const base::Json& args = call->args;
    if (args.is_object() && args.contains("lane") && args["lane"].is_string())
      shell.handle->release_lane(args["lane"].get<std::string>());
    answer(true, nullptr);
    return TRUE;
  }
  if (call->name == TOKEN_COMMAND) {
    answer(true, base::Json(shell.bridge_token));
    return TRUE;
  }
  route_call(shell, std::move(*call), std::move(answer));
  return TRUE;
}

// ---- large calls and answers over the app:// scheme ------------------------------

// Answers the request once, on the main thread, with the call's envelope.
ipc::Reply request_reply(Shell& shell, WebKitURISchemeRequest* request) {
  struct Holder {
    WebKitURISchemeRequest* request;
    ~Holder() {
      WebKitURISchemeRequest* r = request;
      run_on_main([r] { g_object_unref(r); });
    }
  };
  auto holder = std::make_shared<Holder>(Holder{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))});
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [&shell, holder, answered](bool ok, ipc::Answer value) {
    if (answered->exchange(true)) return;
    auto text = std::make_shared<std::string>(std::move(value).envelope(ok));
    run_on_main([&shell, holder, text = std::move(text)] {
      answer_request(holder->request, 200, "OK", "application/json", std::move(*text));
      if (shell.handle) shell.handle->trim_memory_soon();
    });
  };
}

// A large call on its way in parts (see scripts/bridge_relay.js): room for its whole body
// is made from the length its first part declares, which is refused when it is
// larger than the largest call the page makes. One at a time: the relay sends one
// after the other, and a new one means the page gave up the last (main thread).
struct Upload {
  std::uint64_t id = 0;
  std::uint64_t total = 0;
  std::string bytes;   // what came so far
  bool busy = false;   // a part is being read into `bytes` on a worker
  bool head_checked = false;

  lib::UploadProgress progress() const { return {id, total, bytes.size(), busy}; }
};
std::shared_ptr<Upload>& current_upload() {
  static std::shared_ptr<Upload> upload;
  return upload;
}

// Reads one part of a large call on a worker, so that neither the reading nor the
// decoding holds up the calls behind it; the last part's call is routed like any
// other and answers the request. The parts' bytes go straight into the room made
// for them.
void read_call_part(Shell& shell, WebKitURISchemeRequest* request, const lib::CallPart& part, ipc::Reply answer) {
  std::shared_ptr<Upload>& current = current_upload();
  std::optional<lib::UploadProgress> progress;
  if (current) progress = current->progress();
  lib::PartVerdict verdict = lib::next_part(progress, part);
  if (verdict == lib::PartVerdict::TooLarge) {
    current.reset();
    answer(false, base::Json(lib::CALL_TOO_LARGE_TEXT));
    return;
  }
  if (verdict == lib::PartVerdict::Starts) {
    current = std::make_shared<Upload>();
    current->id = part.upload;
    current->total = part.total;
    current->bytes.reserve(static_cast<std::size_t>(part.total));
  }
  GInputStream* body = verdict == lib::PartVerdict::OutOfOrder ? nullptr : webkit_uri_scheme_request_get_http_body(request);
  if (!body) {
    current.reset();
    answer(false, base::Json(lib::INVALID_MESSAGE_TEXT));
    return;
  }
  std::shared_ptr<Upload> upload = current;
  upload->busy = true;
  auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  runtime::Runtime::shared().spawn([&shell, upload, body, held, answer = std::move(answer)]() mutable {
    std::string& bytes = upload->bytes;
    std::size_t have = bytes.size();
    // Within the room made: the string's bytes do not move.
    bytes.resize(have + static_cast<std::size_t>(std::min<std::uint64_t>(upload->total - have, lib::CALL_PART_BYTES)));
    gsize n = 0;
    char extra = 0;
    bool fits = g_input_stream_read_all(body, bytes.data() + have, bytes.size() - have, &n, nullptr, nullptr) &&
                n > 0 && g_input_stream_read(body, &extra, 1, nullptr, nullptr) == 0;
    bytes.resize(have + n);
    g_object_unref(body);
    // The head, once it is there, must declare the length the first part did.
    std::size_t newline = upload->head_checked ? 0 : bytes.find('\n');
    if (fits && newline != std::string::npos && !upload->head_checked) {
      auto head = ipc::read_framed_call_head(std::string_view(bytes).substr(0, newline));
      fits = head && ipc::declared_call_bytes(newline, *head) == upload->total;
      upload->head_checked = true;
    }
    bool last = fits && bytes.size() == upload->total;
    auto call = std::make_shared<std::optional<ipc::CallMessage>>();
    if (last) *call = ipc::read_framed_call_message(std::move(bytes));
    run_on_main([&shell, upload, held, fits, last, call, answer = std::move(answer)]() mutable {
      std::shared_ptr<Upload>& current = current_upload();
      upload->busy = false;
      bool ours = current == upload;
      if (!fits || last || !ours) {
        if (ours) current.reset();
        if (fits && last && *call)
          route_call(shell, std::move(**call), std::move(answer));
        else
          answer(false, base::Json(ours ? lib::INVALID_MESSAGE_TEXT : "the call was given up"));
      } else {
        answer_request(held, 202, "Accepted", "application/json", "");
      }
      g_object_unref(held);
    });
  });
}

}  // namespace

bool answer_bridge_request(Shell& shell, WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  lib::CallRequest call{path ? path : "", method ? method : "",
                        headers ? soup_message_headers_get_one(headers, lib::TOKEN_HEADER) : nullptr,
                        from_own_page(shell) && webkit_uri_scheme_request_get_web_view(request) == shell.view,
                        uri ? uri : ""};
  lib::CheckedCallRequest checked = lib::check_call_request(call, shell.bridge_token);
  switch (checked.verdict) {
    case lib::CallRequestVerdict::NotACall:
      return false;
    case lib::CallRequestVerdict::Forbidden:
      answer_request(request, 403, "Forbidden", "application/json",
                     ipc::Answer(base::Json(lib::OWN_PAGE_ONLY_TEXT)).envelope(false));
      return true;
    case lib::CallRequestVerdict::Malformed:
      answer_request(request, 400, "Bad Request", "application/json",
                     ipc::Answer(base::Json(lib::INVALID_MESSAGE_TEXT)).envelope(false));
      return true;
    case lib::CallRequestVerdict::Part:
      break;
  }
  read_call_part(shell, request, checked.part, request_reply(shell, request));
  return true;
}

void install_bridge(Shell& shell) {
  shell.bridge_token = util::new_uuid_v4();
  const char* allow[] = {"app://localhost/*", nullptr};
  WebKitUserScript* page = webkit_user_script_new(page_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  WebKitUserScript* relay =
      webkit_user_script_new_for_world(relay_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, allow, nullptr);
  webkit_user_content_manager_add_script(shell.content_manager, relay);
  webkit_user_content_manager_add_script(shell.content_manager, page);
  webkit_user_script_unref(relay);
  webkit_user_script_unref(page);
  webkit_user_content_manager_register_script_message_handler_with_reply(shell.content_manager, HANDLER_NAME,
                                                                         BRIDGE_WORLD);
  g_signal_connect(shell.content_manager, "script-message-with-reply-received::vantorel", G_CALLBACK(on_message),
                   &shell);
  // A page that is loading anew holds nothing: what the last one held goes on. Once
  // it has loaded, the memory its files were decoded into while it loaded is free.
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     auto* s = static_cast<Shell*>(p);
                     if (event == WEBKIT_LOAD_STARTED) current_upload().reset();  // the page gave it up
                     if (event == WEBKIT_LOAD_STARTED && s->handle) s->handle->page_loading();
                     if (event == WEBKIT_LOAD_FINISHED && s->handle) s->handle->trim_memory_soon();
                   }),
                   &shell);
}

void send_event_batch(Shell& shell, const std::string& batch_json, std::function<void(const std::string&)> done) {
  if (!shell.view || !is_app_url(webkit_web_view_get_uri(shell.view))) {
    done("");
    return;
  }
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "batch", "s", batch_json.c_str());
  // The call only reads its arguments: they stay ours to release.
  GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));
  auto* cb = new std::function<void(const std::string&)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      shell.view, DELIVER_BODY, -1, args, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        using Done = std::function<void(const std::string&)>;
        std::unique_ptr<Done> fn(static_cast<Done*>(p));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::string held;
        if (v && jsc_value_is_string(v)) {
          char* text = jsc_value_to_string(v);
          held = text;
          g_free(text);
        }
        if (v) g_object_unref(v);
        if (error) g_error_free(error);  // a page that is loading drops its events
        (*fn)(held);
      },
      cb);
  g_variant_unref(args);
}

}  // namespace platform
