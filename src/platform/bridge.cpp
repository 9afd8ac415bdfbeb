// The page bridge. The page's window.__VANTOREL__ (invoke, listen) talks through
// window.postMessage to a relay that lives in an isolated script world, the only
// world that can reach the native message handler. The relay accepts messages
// only from the main frame itself (event.source === window), so frames inside
// the page never reach it; both scripts are injected into the top frame of
// app://localhost pages only. Native checks the view's address again, answers
// each call once with an {ok, value} / {ok, error} envelope, and delivers events
// as data (a JSON argument to a fixed function of the relay), in batches, a few
// at a time, in order within each lane (a terminal session's events, or the
// rest). A listener that cannot keep up holds its event's lane until it is ready.
#include <atomic>
#ifdef VANTOREL_TEST_HOOKS
#include <malloc.h>
#endif

#include "config/permissions.h"
#include "platform/main_thread.h"
#include "platform/shell.h"
#include "runtime/runtime.h"

namespace platform {

namespace {

constexpr const char* BRIDGE_WORLD = "bridge";
constexpr const char* HANDLER_NAME = "vantorel";

// Page world: the command client's entry points.
constexpr const char* PAGE_SCRIPT = R"JS((() => {
  if (window.top !== window || window.__VANTOREL__) return;
  const TAG = "__vantorelBridge";
  const HOLD_LIMIT_MS = 2000;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  window.addEventListener("message", (e) => {
    if (e.source !== window) return;
    const m = e.data;
    if (!m || typeof m !== "object" || m[TAG] !== "native") return;
    e.stopImmediatePropagation();
    if (m.kind === "reply") {
      const p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      if (typeof m.envelope === "string") {
        // The answer's envelope as native wrote it (JSON text), parsed once, here.
        let env;
        try { env = JSON.parse(m.envelope); } catch (err) { p.reject(String(err && err.message || err)); return; }
        if (env && env.ok === true) p.resolve(env.value); else p.reject(env && env.error);
      } else if (m.ok) p.resolve(m.value); else p.reject(m.error);
    } else if (m.kind === "events" && typeof m.batch === "string") {
      // The batch's text as native wrote it, parsed once, here.
      let list;
      try { list = JSON.parse(m.batch); } catch (err) { console.error(err); return; }
      if (!Array.isArray(list)) return;
      // A listener that cannot keep up returns a promise: its event's lane is held
      // (flow control) until the promise settles, or HOLD_LIMIT_MS at most; the
      // other lanes go on. The answer goes out after a turn of the event loop, so
      // input and painting get their share between batches.
      const held = new Map();
      for (const ev of list) {
        const set = listeners.get(ev.event);
        if (!set) continue;
        for (const handler of Array.from(set.values())) {
          try {
            const r = handler({ event: ev.event, payload: ev.payload });
            if (r && typeof r.then === "function") {
              const lane = typeof ev.lane === "string" ? ev.lane : "";
              if (!held.has(lane)) held.set(lane, []);
              held.get(lane).push(r.then(undefined, () => undefined));
            }
          } catch (err) { console.error(err); }
        }
      }
      const ack = m.ack;
      const answered = new Promise((resolve) => setTimeout(() => {
        window.postMessage({ [TAG]: "page", kind: "events-done", ack, held: Array.from(held.keys()) }, "*");
        resolve();
      }, 0));
      for (const [lane, waits] of held) {
        const limit = new Promise((resolve) => setTimeout(resolve, HOLD_LIMIT_MS));
        // The release goes after the answer that asked for the hold.
        Promise.all([answered, Promise.race([Promise.all(waits), limit])]).then(() =>
          window.postMessage({ [TAG]: "page", kind: "lane-ready", lane }, "*"));
      }
    }
  });
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    try {
      window.postMessage({ [TAG]: "page", kind: "call", id, cmd: String(cmd), args: args === undefined ? {} : args }, "*");
    } catch (err) {
      pending.delete(id);
      reject(String(err && err.message || err));
    }
  });
  const listen = (event, handler) => {
    const name = String(event);
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    if (!listeners.has(name)) listeners.set(name, new Map());
    const id = nextListener++;
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => {
      const set = listeners.get(name);
      if (!set) return;
      set.delete(id);
      if (set.size === 0) listeners.delete(name);
    });
  };
  Object.defineProperty(window, "__VANTOREL__", {
    value: Object.freeze({ invoke, listen }), writable: false, configurable: false, enumerable: false,
  });
})();)JS";

// Bridge world: forwards the main frame's calls to native and hands back answers and events.
constexpr const char* RELAY_SCRIPT = R"JS((() => {
  if (window.top !== window) return;
  const TAG = "__vantorelBridge";
  const handler = window.webkit.messageHandlers.vantorel;
  const post = (m, transfer = []) => { m[TAG] = "native"; window.postMessage(m, "*", transfer); };
  // Batches the page has not finished yet; a page that never answers (still
  // loading, or busy elsewhere) is given ACK_LIMIT_MS per batch.
  const ACK_LIMIT_MS = 2000;
  const LANE_READY = "__bridge_lane_ready";
  const acks = new Map();
  let nextAck = 1;
  window.addEventListener("message", (e) => {
    if (e.source !== window) return;
    const m = e.data;
    if (!m || typeof m !== "object" || m[TAG] !== "page") return;
    if (m.kind === "events-done") {
      const resolve = acks.get(m.ack);
      if (resolve) { acks.delete(m.ack); resolve(JSON.stringify(Array.isArray(m.held) ? m.held.map(String) : [])); }
      return;
    }
    if (m.kind === "lane-ready") {
      handler.postMessage(JSON.stringify({ cmd: LANE_READY, args: { lane: String(m.lane) } })).catch(() => undefined);
      return;
    }
    if (m.kind !== "call") return;
    const id = m.id;
    let text;
    try {
      text = JSON.stringify({ cmd: String(m.cmd), args: m.args === undefined || m.args === null ? {} : m.args });
    } catch (err) {
      post({ kind: "reply", id, ok: false, error: String(err && err.message || err) });
      return;
    }
    // The answer's text goes on to the page as it is: a large answer (a folder
    // tree) is then parsed only once, in the page, and never cloned between the
    // worlds as a tree of values (a text is copied in one piece).
    handler.postMessage(text).then((answer) => {
      post({ kind: "reply", id, envelope: String(answer) });
    }, (err) => post({ kind: "reply", id, ok: false, error: String(err && err.message || err) }));
  });
  // The batch goes on as the text it came as (copied once, in one piece); no
  // closure here keeps it, so it is garbage as soon as the page has parsed it.
  const answered = (ack) => new Promise((resolve) => {
    const timer = setTimeout(() => { if (acks.delete(ack)) resolve(); }, ACK_LIMIT_MS);
    acks.set(ack, (held) => { clearTimeout(timer); resolve(held); });
  });
  window.__vantorelDeliver = (batch) => {
    const ack = nextAck++;
    const done = answered(ack);
    post({ kind: "events", ack, batch: String(batch) });
    return done;
  };
})();)JS";

// The relay's word that the page is ready for more of a lane it held.
constexpr const char* LANE_READY_COMMAND = "__bridge_lane_ready";

constexpr const char* DELIVER_BODY = "return window.__vantorelDeliver(batch);";

// Answers on the main thread, once.
ipc::Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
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
  return [holder, answered](bool ok, ipc::Answer value) {
    if (answered->exchange(true)) return;
    // The envelope is written around the value's text, so a large value is
    // serialised once and never copied as a tree.
    auto text = std::make_shared<std::string>(std::move(value).envelope(ok));
    run_on_main([holder, text = std::move(text)] {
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

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  ipc::Reply answer = make_reply(reply, jsc_value_get_context(message));

  // Only the main view's own page may call.
  if (!shell.view || !is_app_url(webkit_web_view_get_uri(shell.view))) {
    answer(false, base::Json("calls are accepted only from the application's own page"));
    return TRUE;
  }
  std::optional<ipc::CallMessage> call;
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    call = ipc::read_call_message(text);
    g_free(text);
  }
  if (!call) {
    answer(false, base::Json("invalid bridge message"));
    return TRUE;
  }
  const std::string& name = call->name;
  base::Json& args = call->args;

  if (name == LANE_READY_COMMAND) {
    if (args.is_object() && args.contains("lane") && args["lane"].is_string())
      shell.handle->release_lane(args["lane"].get<std::string>());
    answer(true, nullptr);
    return TRUE;
  }

  std::string plugin, command;
  if (config::split_plugin_call(name, plugin, command)) {
    if (!config::is_reachable_plugin_operation(plugin, command)) {
      answer(false, base::Json(config::plugin_unavailable_text(plugin, command)));
      return TRUE;
    }
    call_plugin(shell, plugin, command, std::move(args), std::move(call->broken_keys), std::move(answer));
    return TRUE;
  }
#ifdef VANTOREL_TEST_HOOKS
  if (name == TEST_EMIT_COMMAND) {
    test_emit_burst(shell, args, answer);
    return TRUE;
  }
  if (name == TEST_CHILD_VIEW_COMMAND) {
    answer(true, child_view_state(shell));
    return TRUE;
  }
  if (name == TEST_HEAP_COMMAND) {
    answer(true, heap_in_use());
    return TRUE;
  }
#endif
  shell.dispatcher->dispatch(name, std::move(args), std::move(answer), std::move(call->broken_keys));
  return TRUE;
}

}  // namespace

void install_bridge(Shell& shell) {
  const char* allow[] = {"app://localhost/*", nullptr};
  WebKitUserScript* page = webkit_user_script_new(PAGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  WebKitUserScript* relay =
      webkit_user_script_new_for_world(RELAY_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, allow, nullptr);
  webkit_user_content_manager_add_script(shell.content_manager, relay);
  webkit_user_content_manager_add_script(shell.content_manager, page);
  webkit_user_script_unref(relay);
  webkit_user_script_unref(page);
  webkit_user_content_manager_register_script_message_handler_with_reply(shell.content_manager, HANDLER_NAME,
                                                                         BRIDGE_WORLD);
  g_signal_connect(shell.content_manager, "script-message-with-reply-received::vantorel", G_CALLBACK(on_message),
                   &shell);
  // A page that is loading anew holds nothing: what the last one held goes on.
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     auto* s = static_cast<Shell*>(p);
                     if (event == WEBKIT_LOAD_STARTED && s->handle) s->handle->page_loading();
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
      shell.view, DELIVER_BODY, -1, args, BRIDGE_WORLD, nullptr, nullptr,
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
