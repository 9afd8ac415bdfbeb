// The page bridge. The page's window.__VANTOREL__ (invoke, listen) talks through
// window.postMessage to a relay that lives in an isolated script world, the only
// world that can reach the native message handler. The relay accepts messages
// only from the main frame itself (event.source === window), so frames inside
// the page never reach it; both scripts are injected into the top frame of
// app://localhost pages only. Native checks the view's address again, answers
// each call once with an {ok, value} / {ok, error} envelope, and delivers events
// as data (a JSON argument to a fixed function the page script defines before any
// of the page's own script runs), in batches, a few at a time, in order within
// each lane (a terminal session's events, or the rest). A listener that cannot
// keep up holds its event's lane until it is ready. Events go to the page's world
// directly, not through the relay: a message between the worlds copies its data
// and is read out again in each world that listens, which for a flood of
// terminal output cost the page as much time as parsing it.
// Large calls (long texts) do not travel as script messages: the relay sends them
// as app:// requests, with a token only it can ask for, and the program reads and
// decodes them on a worker, so that they do not hold up the calls behind them on
// the main thread; a large answer goes to the relay as data of a script call, and
// never becomes a script value in the program. A call larger than the largest one
// the page makes (the save of the largest file the editor opens) is refused from
// its length, by the page's script before it is encoded, by the relay, and by the
// program before it reads the texts.
#include <atomic>
#ifdef VANTOREL_TEST_HOOKS
#include <malloc.h>
#endif

#include <libsoup/soup.h>

#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/file_system.h"
#include "config/permissions.h"
#include "platform/main_thread.h"
#include "platform/shell.h"
#include "runtime/runtime.h"
#include "util/text.h"
#include "util/uuid.h"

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
    }
  });
  // A batch of events from native: the text as native wrote it, parsed once, here.
  // A listener that cannot keep up returns a promise: its event's lane is held
  // (flow control) until the promise settles, or HOLD_LIMIT_MS at most; the other
  // lanes go on. The answer, the lanes held, goes out after a turn of the event
  // loop, so input and painting get their share between batches.
  const deliver = (batch) => {
    let list;
    try { list = JSON.parse(String(batch)); } catch (err) { console.error(err); return "[]"; }
    if (!Array.isArray(list)) return "[]";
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
    const answered = new Promise((resolve) => setTimeout(() => resolve(JSON.stringify(Array.from(held.keys()))), 0));
    for (const [lane, waits] of held) {
      const limit = new Promise((resolve) => setTimeout(resolve, HOLD_LIMIT_MS));
      // The release goes after the answer that asked for the hold.
      Promise.all([answered, Promise.race([Promise.all(waits), limit])]).then(() =>
        window.postMessage({ [TAG]: "page", kind: "lane-ready", lane }, "*"));
    }
    return answered;
  };
  Object.defineProperty(window, "__vantorelDeliver", {
    value: deliver, writable: false, configurable: false, enumerable: false,
  });
  // A call with texts this long sends them apart from its JSON, as UTF-8 bytes
  // handed on, not copied: the JSON text that stays is small (see
  // read_framed_call_message for the layout; the body is the head, then the
  // pieces). The texts are encoded a piece at a time, and the page's other work
  // and calls go on between the pieces. A call larger than the program takes is
  // refused before it is encoded (a text has at least as many UTF-8 bytes as
  // UTF-16 units), or as soon as its size is known.
  const RAW_TEXT_CHARS = 65536;
  const MAX_CALL_BYTES = @MAX_CALL_BYTES@;
  const TOO_LARGE = @CALL_TOO_LARGE_TEXT@;
  const ENCODE_CHARS = 1 << 20;
  const encoder = new TextEncoder();
  const Channel = MessageChannel;
  const nextTurn = () => new Promise((resolve) => {
    const c = new Channel();
    c.port1.onmessage = () => resolve();
    c.port2.postMessage(null);
  });
  // Large calls go to the relay over a channel of their own, each encoded piece as
  // soon as it is ready and the head last: a message that carries buffers into the
  // relay's world is copied there, which for a whole large body held the page up
  // for seconds (4 s for 120 MiB).
  const largeCalls = new MessageChannel();
  window.postMessage({ [TAG]: "page", kind: "parts-channel" }, "*", [largeCalls.port2]);
  const bufferOf = (bytes) =>
    bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes.buffer : bytes.slice().buffer;
  const toRelay = (m, buffers) => largeCalls.port1.postMessage({ [TAG]: "page", ...m }, buffers);
  // Sends the call's body to the relay (a promise of its being sent), or null for
  // a call without long texts (then nothing is sent).
  const framed = (id, cmd, args) => {
    if (!args || typeof args !== "object" || Array.isArray(args)) return null;
    const raw = [];
    const rest = {};
    let least = 0;
    for (const key of Object.keys(args)) {
      const v = args[key];
      // A text with a lone surrogate stays in the JSON, where the core names its key.
      const isLong = typeof v === "string" && v.length >= RAW_TEXT_CHARS;
      if (isLong && typeof v.isWellFormed === "function" && v.isWellFormed()) {
        raw.push([key, v]);
        least += v.length;
      } else rest[key] = v;
    }
    if (raw.length === 0) return null;
    // Written now, while the arguments are as the caller gave them.
    const restJson = JSON.stringify(rest);
    const send = async () => {
      if (least > MAX_CALL_BYTES) throw TOO_LARGE;
      const lengths = [];
      let total = 0;
      for (const [key, v] of raw) {
        let length = 0;
        for (let at = 0; at < v.length;) {
          let end = Math.min(at + ENCODE_CHARS, v.length);
          const last = v.charCodeAt(end - 1);
          if (end < v.length && last >= 0xd800 && last <= 0xdbff) end -= 1;  // a pair stays whole
          const piece = encoder.encode(v.slice(at, end));
          length += piece.length;
          if (total + length > MAX_CALL_BYTES) throw TOO_LARGE;
          const buffer = bufferOf(piece);
          toRelay({ kind: "piece", id, piece: buffer }, [buffer]);
          at = end;
          await nextTurn();
        }
        total += length;
        lengths.push([key, length]);
      }
      const head = encoder.encode(`{"cmd":${JSON.stringify(cmd)},"args":${restJson},"raw":${JSON.stringify(lengths)}}\n`);
      if (head.length + total > MAX_CALL_BYTES) throw TOO_LARGE;
      const buffer = bufferOf(head);
      toRelay({ kind: "call", id, head: buffer }, [buffer]);
    };
    return send().catch((err) => {
      toRelay({ kind: "drop", id }, []);
      throw err;
    });
  };
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    const failed = (err) => {
      pending.delete(id);
      reject(typeof err === "string" ? err : String(err && err.message || err));
    };
    try {
      const name = String(cmd);
      const given = args === undefined ? {} : args;
      const sending = framed(id, name, given);
      if (sending) sending.catch(failed);
      else window.postMessage({ [TAG]: "page", kind: "call", id, cmd: name, args: given }, "*");
    } catch (err) {
      failed(err);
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

// Bridge world: forwards the main frame's calls to native and hands back their answers.
constexpr const char* RELAY_SCRIPT = R"JS((() => {
  if (window.top !== window) return;
  const TAG = "__vantorelBridge";
  const handler = window.webkit.messageHandlers.vantorel;
  const post = (m, transfer = []) => { m[TAG] = "native"; window.postMessage(m, "*", transfer); };
  const LANE_READY = "__bridge_lane_ready";
  // Large calls travel as app:// requests instead: there the program reads them
  // off its main thread and never turns them into script values. The token, which
  // only this world can ask for, shows the program a request comes from here. A
  // body goes in parts of at most PART_BYTES, one request after the other and one
  // call at a time: a request's body crosses to the program in one piece, on the
  // engine's main threads, which a whole large body would hold up for seconds. The
  // program answers each part but the last with 202, the last with the call's answer.
  const CALL_URL = "app://localhost/__bridge/call";
  const TOKEN_HEADER = "X-Vantorel-Bridge";
  const MAX_CALL_BYTES = @MAX_CALL_BYTES@;
  const TOO_LARGE = @CALL_TOO_LARGE_TEXT@;
  const PART_BYTES = @CALL_PART_BYTES@;
  const token = handler.postMessage(JSON.stringify({ cmd: "__bridge_token", args: {} }))
    .then((envelope) => JSON.parse(String(envelope)).value);
  let nextUpload = 1;
  let uploads = Promise.resolve();
  const sendInParts = (pieces, total) => {
    const upload = nextUpload++;
    const send = async () => {
      const t = String(await token);
      let at = 0;
      for (const piece of pieces) {
        for (let from = 0; from < piece.byteLength; from += PART_BYTES) {
          const part = new Uint8Array(piece, from, Math.min(PART_BYTES, piece.byteLength - from));
          const response = await fetch(`${CALL_URL}?upload=${upload}&at=${at}&total=${total}`,
            { method: "POST", body: part, cache: "no-store", headers: { [TOKEN_HEADER]: t } });
          at += part.byteLength;
          if (response.status !== 202) return response.text();
        }
      }
      throw "the call was not answered";
    };
    const sent = uploads.then(send);
    uploads = sent.then(() => undefined, () => undefined);
    return sent;
  };
  const isPage = (m) => m && typeof m === "object" && m[TAG] === "page";
  window.addEventListener("message", (e) => {
    if (e.source !== window) return;
    const m = e.data;
    if (!isPage(m)) return;
    if (m.kind === "lane-ready") {
      handler.postMessage(JSON.stringify({ cmd: LANE_READY, args: { lane: String(m.lane) } })).catch(() => undefined);
      return;
    }
    // The main frame's channel for large calls (see PAGE_SCRIPT).
    if (m.kind === "parts-channel" && e.ports.length === 1) {
      e.ports[0].onmessage = largeCallsFrom();
      return;
    }
    if (m.kind === "call") call(m);
  });
  const answerTo = (id) => ({
    reply: (envelope) => post({ kind: "reply", id, envelope: String(envelope) }),
    failed: (err) => post({ kind: "reply", id, ok: false, error: String(err && err.message || err) }),
  });
  // One channel's large calls: their pieces as they come, held until the head
  // comes (or the call is given up); a call past the largest is refused, and its
  // pieces are not kept.
  const largeCallsFrom = () => {
    const calls = new Map();
    return (e) => {
      const m = e.data;
      if (!isPage(m)) return;
      const held = calls.get(m.id) || { pieces: [], bytes: 0 };
      if (m.kind === "piece" && m.piece instanceof ArrayBuffer && m.piece.byteLength > 0) {
        held.bytes += m.piece.byteLength;
        if (held.bytes <= MAX_CALL_BYTES) held.pieces.push(m.piece);
        calls.set(m.id, held);
        return;
      }
      calls.delete(m.id);
      if (m.kind !== "call") return;
      const { reply, failed } = answerTo(m.id);
      const total = held.bytes + (m.head instanceof ArrayBuffer ? m.head.byteLength : 0);
      if (total > MAX_CALL_BYTES) failed(TOO_LARGE);
      else if (!(m.head instanceof ArrayBuffer) || m.head.byteLength === 0) failed("invalid bridge message");
      else sendInParts([m.head, ...held.pieces], total).then(reply, failed);
    };
  };
  const call = (m) => {
    const { reply, failed } = answerTo(m.id);
    let text;
    try {
      text = JSON.stringify({ cmd: String(m.cmd), args: m.args === undefined || m.args === null ? {} : m.args });
    } catch (err) {
      failed(err);
      return;
    }
    // The answer's text goes on to the page as it is: a large answer (a folder
    // tree) is then parsed only once, in the page, and never cloned between the
    // worlds as a tree of values (a text is copied in one piece). A large answer
    // comes as a number: its text was handed to __vantorelHold just before.
    handler.postMessage(text).then((answer) => {
      if (typeof answer !== "number") return reply(answer);
      const held = largeAnswers.get(answer);
      largeAnswers.delete(answer);
      if (typeof held === "string") reply(held); else failed("the answer was lost");
    }, failed);
  };
  // Large answers, handed over as data ahead of the reply that names them.
  const largeAnswers = new Map();
  window.__vantorelHold = (id, text) => { largeAnswers.set(id, String(text)); return true; };
})();)JS";

// The relay's word that the page is ready for more of a lane it held.
constexpr const char* LANE_READY_COMMAND = "__bridge_lane_ready";

// Run in the page's world: only the application's own page gets the batch, also
// when another page has taken the view's place since the address was checked.
constexpr const char* DELIVER_BODY =
    "return location.protocol === 'app:' && location.host === 'localhost' ? window.__vantorelDeliver(batch) : '[]';";

// The relay's request for the token of its app:// requests.
constexpr const char* TOKEN_COMMAND = "__bridge_token";
constexpr const char* TOKEN_HEADER = "X-Vantorel-Bridge";
constexpr std::string_view CALL_PATH = "/__bridge/call";
// Answers longer than this go to the relay as data of a script call (as events go
// to the page) before the reply, which then carries only their number: as the reply's script
// value the program's own script engine would keep a copy (twice the size, for
// text that is not Latin-1) until it next collects, which may be never.
constexpr std::size_t LARGE_ANSWER_BYTES = 1 << 20;
constexpr const char* HOLD_BODY = "return window.__vantorelHold(id, text);";
// A large call crosses from the page in parts of this size: the engine carries a
// request's body to the program in one piece on its main threads, and one such
// piece takes about as long as a small call.
constexpr std::size_t CALL_PART_BYTES = 4 << 20;
constexpr const char* OWN_PAGE_ONLY_TEXT = "calls are accepted only from the application's own page";

// A script with the largest call and its refusal written in where it names them.
std::string with_call_limit(std::string script) {
  auto put = [&script](std::string_view name, const std::string& value) {
    for (std::size_t at; (at = script.find(name)) != std::string::npos;) script.replace(at, name.size(), value);
  };
  put("@MAX_CALL_BYTES@", std::to_string(commands::MAX_CALL_BYTES));
  put("@CALL_TOO_LARGE_TEXT@", base::Json(commands::CALL_TOO_LARGE_TEXT).dump());
  put("@CALL_PART_BYTES@", std::to_string(CALL_PART_BYTES));
  return script;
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

// Answers on the main thread, once; a large answer goes ahead as data (see LARGE_ANSWER_BYTES).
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
      if (text->size() > LARGE_ANSWER_BYTES && shell.view) {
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
    answer(false, base::Json(OWN_PAGE_ONLY_TEXT));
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

bool same_token(const char* given, const std::string& token) {
  if (!given || std::strlen(given) != token.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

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

// A large call on its way in parts (see RELAY_SCRIPT): room for its whole body
// is made from the length its first part declares, which is refused when it is
// larger than the largest call the page makes. One at a time: the relay sends one
// after the other, and a new one means the page gave up the last (main thread).
struct Upload {
  std::uint64_t id = 0;
  std::uint64_t total = 0;
  std::string bytes;   // what came so far
  bool busy = false;   // a part is being read into `bytes` on a worker
  bool head_checked = false;
};
std::shared_ptr<Upload>& current_upload() {
  static std::shared_ptr<Upload> upload;
  return upload;
}

// upload=<number>&at=<offset>&total=<bytes> of the request's address; nullopt for any other.
struct PartOf {
  std::uint64_t upload = 0, at = 0, total = 0;
};
std::optional<PartOf> part_of(const char* uri) {
  std::string_view u = uri ? uri : "";
  std::size_t q = u.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::map<std::string, std::uint64_t> found;
  for (std::string_view pair : util::split(u.substr(q + 1), '&')) {
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view value = pair.substr(eq + 1);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
    found[std::string(pair.substr(0, eq))] = n;
  }
  if (found.size() != 3 || !found.count("upload") || !found.count("at") || !found.count("total")) return std::nullopt;
  return PartOf{found["upload"], found["at"], found["total"]};
}

// Reads one part of a large call on a worker, so that neither the reading nor the
// decoding holds up the calls behind it; the last part's call is routed like any
// other and answers the request. The parts' bytes go straight into the room made
// for them.
void read_call_part(Shell& shell, WebKitURISchemeRequest* request, const PartOf& part, ipc::Reply answer) {
  std::shared_ptr<Upload>& current = current_upload();
  if (part.total > commands::MAX_CALL_BYTES) {
    current.reset();
    answer(false, base::Json(commands::CALL_TOO_LARGE_TEXT));
    return;
  }
  if (part.at == 0) {
    current = std::make_shared<Upload>();
    current->id = part.upload;
    current->total = part.total;
    current->bytes.reserve(static_cast<std::size_t>(part.total));
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body || !current || current->id != part.upload || current->total != part.total || current->busy ||
      current->bytes.size() != part.at) {
    if (body) g_object_unref(body);
    current.reset();
    answer(false, base::Json("invalid bridge message"));
    return;
  }
  std::shared_ptr<Upload> upload = current;
  upload->busy = true;
  auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  runtime::Runtime::shared().spawn([&shell, upload, body, held, answer = std::move(answer)]() mutable {
    std::string& bytes = upload->bytes;
    std::size_t have = bytes.size();
    // Within the room made: the string's bytes do not move.
    bytes.resize(have + static_cast<std::size_t>(std::min<std::uint64_t>(upload->total - have, CALL_PART_BYTES)));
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
          answer(false, base::Json(ours ? "invalid bridge message" : "the call was given up"));
      } else {
        answer_request(held, 202, "Accepted", "application/json", "");
      }
      g_object_unref(held);
    });
  });
}

}  // namespace

bool answer_bridge_request(Shell& shell, WebKitURISchemeRequest* request) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  if (!raw_path || std::string_view(raw_path) != CALL_PATH) return false;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  bool own = from_own_page(shell) && webkit_uri_scheme_request_get_web_view(request) == shell.view && headers &&
             same_token(soup_message_headers_get_one(headers, TOKEN_HEADER), shell.bridge_token) && method &&
             std::string_view(method) == "POST";
  if (!own) {
    answer_request(request, 403, "Forbidden", "application/json",
                   ipc::Answer(base::Json(OWN_PAGE_ONLY_TEXT)).envelope(false));
    return true;
  }
  std::optional<PartOf> part = part_of(webkit_uri_scheme_request_get_uri(request));
  if (!part) {
    answer_request(request, 400, "Bad Request", "application/json",
                   ipc::Answer(base::Json("invalid bridge message")).envelope(false));
    return true;
  }
  read_call_part(shell, request, *part, request_reply(shell, request));
  return true;
}

void install_bridge(Shell& shell) {
  shell.bridge_token = util::new_uuid_v4();
  const char* allow[] = {"app://localhost/*", nullptr};
  WebKitUserScript* page = webkit_user_script_new(with_call_limit(PAGE_SCRIPT).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  WebKitUserScript* relay =
      webkit_user_script_new_for_world(with_call_limit(RELAY_SCRIPT).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
