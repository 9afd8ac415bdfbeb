// The command dispatcher: exact names, argument decoding and answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "ipc/dispatcher.h"
#include "runtime/runtime.h"
#include "support/test_app.h"

using ipc::Args;
using base::Json;

namespace {

// Runs the decoder on a call's arguments and gives the text of its error, or an empty string if it
// accepts them. Exceptions other than CommandError pass through and fail the test.
std::string decode_error(const std::function<void(const Args&)>& decode, const Json& args,
                         const std::string& command = "pty_resize") {
  try {
    decode(Args(args, command));
  } catch (const ipc::CommandError& e) {
    return e.what();
  }
  return "";
}

// The order of these reads is the declared order: decoding stops at the first bad key, so a later
// bad one goes unreported.
void resize_args(const Args& a) {
  a.text("sessionId");
  a.u16("cols");
  a.u16("rows");
}

}  // namespace

TEST(Dispatcher, ArgumentErrorsNameTheFirstBadKeyInDeclaredOrder) {
  struct Case {
    Json args;
    std::string expected;
  };
  const std::string p = "invalid args `";
  // 65536 and -1 lie just outside u16, while the last case accepts both ends, 0 and 65535. With
  // sessionId null and cols "x" both are wrong, yet sessionId is named because it is read first. A
  // null for a required key is a type error, not a missing key.
  std::vector<Case> cases = {
      {Json::object(), p + "sessionId` for command `pty_resize`: command pty_resize missing required key sessionId"},
      {{{"sessionId", "s"}, {"cols", 80}}, p + "rows` for command `pty_resize`: command pty_resize missing required key rows"},
      {{{"sessionId", "s"}, {"cols", 65536}, {"rows", 1}}, p + "cols` for command `pty_resize`: invalid value: integer `65536`, expected u16"},
      {{{"sessionId", "s"}, {"cols", -1}, {"rows", 1}}, p + "cols` for command `pty_resize`: invalid value: integer `-1`, expected u16"},
      {{{"sessionId", "s"}, {"cols", 80.5}, {"rows", 1}}, p + "cols` for command `pty_resize`: invalid type: floating point `80.5`, expected u16"},
      {{{"sessionId", "s"}, {"cols", "80"}, {"rows", 1}}, p + "cols` for command `pty_resize`: invalid type: string \"80\", expected u16"},
      {{{"sessionId", nullptr}, {"cols", "x"}}, p + "sessionId` for command `pty_resize`: invalid type: null, expected a string"},
      {{{"sessionId", 5}}, p + "sessionId` for command `pty_resize`: invalid type: integer `5`, expected a string"},
      {{{"sessionId", "s"}, {"cols", 0}, {"rows", 65535}, {"extra", true}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(resize_args, c.args), c.expected) << c.args.dump();
}

TEST(Dispatcher, ACommandReadsOnlyTheKeysItDeclaresAsItDeclaresThem) {
  // A command declares its keys in two groups, and the reading method must match the group: text
  // and text_list need a required key, the opt_ forms an optional one.
  const ipc::ArgKeys declared{.required = {"sessionId", "ids"}, .optional = {"shell", "vars"}};
  const Json args = {{"sessionId", "s"}, {"ids", {"a"}}, {"shell", "zsh"}, {"extra", 1}};
  const std::string p = "invalid args `";
  struct Case {
    std::function<void(const Args&)> read;
    std::string expected;
  };
  // In the first case the declared key vars is never read and extra is never declared, and neither
  // is an error. The cwd case shows that the declaration is checked before the value: cwd is
  // absent from the call too, but the message is not about a missing key.
  const std::vector<Case> cases = {
      {[](const Args& a) {
         a.text("sessionId");
         a.opt_text("shell");
         a.text_list("ids");
       },
       ""},
      {[](const Args& a) { a.text("cwd"); },
       p + "cwd` for command `c`: command c reads key cwd, which it does not declare as required"},
      {[](const Args& a) { a.opt_bool("extra"); },
       p + "extra` for command `c`: command c reads key extra, which it does not declare as optional"},
      {[](const Args& a) { a.opt_text("sessionId"); },
       p + "sessionId` for command `c`: command c reads key sessionId, which it does not declare as optional"},
      {[](const Args& a) { a.text("shell"); },
       p + "shell` for command `c`: command c reads key shell, which it does not declare as required"},
      {[](const Args& a) { a.opt_text_list("ids"); },
       p + "ids` for command `c`: command c reads key ids, which it does not declare as optional"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string got;
    try {
      // The empty braces stand for no broken keys. The pointer to the declaration switches the
      // check on; the tests that leave it out can read keys freely.
      cases[i].read(Args(args, "c", {}, &declared));
    } catch (const ipc::CommandError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, cases[i].expected) << "case " << i;
  }
}

// An optional key may be left out or sent as null; both decode to an empty optional, whatever the
// type asked for.
TEST(Dispatcher, OptionalAbsentAndNullMeanTheSame) {
  Args absent(Json::object(), "c");
  Args null_given(Json{{"shell", nullptr}, {"force", nullptr}, {"t", nullptr}}, "c");
  EXPECT_FALSE(absent.opt_text("shell").has_value());
  EXPECT_FALSE(null_given.opt_text("shell").has_value());
  EXPECT_FALSE(null_given.opt_bool("force").has_value());
  EXPECT_FALSE(null_given.opt_number("t").has_value());
  Args numbers(Json{{"a", 3}, {"b", 2.5}}, "c");
  // An integer is accepted where a number is wanted and comes back as a double. Both values have
  // an exact binary form, so comparing with equality is sound.
  EXPECT_EQ(*numbers.opt_number("a"), 3.0);
  EXPECT_EQ(*numbers.opt_number("b"), 2.5);
}

TEST(Dispatcher, ListsAndMapsAreCheckedElementwise) {
  // The message names the argument and the offending element's value, but not its position in the
  // list.
  EXPECT_EQ(decode_error([](const Args& a) { a.text_list("sessionIds"); }, Json{{"sessionIds", {"a", 1}}}, "x"),
            "invalid args `sessionIds` for command `x`: invalid type: integer `1`, expected a string");
  // The same holds for a map: the value true is reported under vars, not under its inner key a.
  EXPECT_EQ(decode_error([](const Args& a) { a.text_map("vars"); }, Json{{"vars", {{"a", true}}}}, "x"),
            "invalid args `vars` for command `x`: invalid type: boolean `true`, expected a string");
  // An empty array is still a sequence and is not taken for an empty map.
  EXPECT_EQ(decode_error([](const Args& a) { a.object("envVars"); }, Json{{"envVars", Json::array()}}, "x"),
            "invalid args `envVars` for command `x`: invalid type: a sequence, expected a map");
  Args ok(Json{{"vars", {{"b", "2"}, {"a", "1"}}}}, "x");
  auto m = ok.text_map("vars");
  ASSERT_EQ(m.size(), 2u);
  // The pairs come back in the order the call gave them, b before a, not sorted by key.
  EXPECT_EQ(m[0].first, "b");
}

TEST(Dispatcher, UnknownNamesAreNotFoundExactly) {
  testing_support::TestCore core;
  // Near misses in case, trailing space and spelling style are refused like a made-up name:
  // nothing is trimmed or folded. The empty name leaves two spaces in its message.
  for (std::string name : {"Get_projects", "get_projects ", "getProjects", "nope", ""}) {
    auto out = core.call(name);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error(), "Command " + name + " not found");
  }
}

TEST(Dispatcher, TheEnvelopeHoldsTheAnswerAsJsonTextWhicheverFormItCameIn) {
  struct Case {
    // Picks the envelope's shape: true puts the answer under "value", false under "error".
    bool ok;
    std::function<ipc::Answer()> answer;
    std::string envelope;
  };
  // Long enough to show that a big ready-made JSON text arrives whole between the envelope's fixed
  // parts.
  std::string big(100000, 'x');
  const Case cases[] = {
      {true, [] { return ipc::Answer(nullptr); }, R"({"ok":true,"value":null})"},
      {true, [] { return ipc::Answer(Json{{"a", 1}}); }, R"({"ok":true,"value":{"a":1}})"},
      {true, [] { return ipc::Answer::json_text(R"([{"name":"é"}])"); },
       R"({"ok":true,"value":[{"name":"é"}]})"},
      {true, [&] { return ipc::Answer::json_text("\"" + big + "\""); },
       R"({"ok":true,"value":")" + big + "\"}"},
      {false, [] { return ipc::Answer(Json("no such session")); },
       R"({"ok":false,"error":"no such session"})"},
      // Invalid UTF-8 in a value is replaced, never passed on.
      {false, [] { return ipc::Answer(Json(std::string("bad \xFF"))); },
       "{\"ok\":false,\"error\":\"bad \xEF\xBF\xBD\"}"},
  };
  // The whole text is compared, so key order and the absence of spaces count too. Ready-made JSON
  // text and a Json value must give the same form.
  for (const auto& c : cases) EXPECT_EQ(c.answer().envelope(c.ok), c.envelope);
}

TEST(Runtime, BlockedTasksNeverHoldUpOthers) {
  // Far more blocked tasks than cores: the last one must still run.
  constexpr int BLOCKED = 40;
  std::promise<void> release;
  // A shared future can be copied into each task, so one set_value releases them all.
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> started{0};
  for (int i = 0; i < BLOCKED; ++i)
    runtime::Runtime::shared().spawn([gate, &started] {
      ++started;
      gate.wait();
    });
  std::promise<void> ran;
  runtime::Runtime::shared().spawn([&ran] { ran.set_value(); });
  // With a fixed number of threads below 41 this task would sit in the queue until the gate
  // opened, and the wait would run into its limit.
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Comes after the check, so the tasks that have started are still blocked while it runs.
  release.set_value();
  // run_blocking waits for the function and hands its result to the caller.
  EXPECT_EQ(runtime::Runtime::shared().run_blocking([] { return 42; }), 42);
}

TEST(Runtime, ALaneRunsItsTasksInTurnsWithoutHoldingUpOtherTasks) {
  // Many lane tasks that block: at most the limit run, in the order given, and a
  // plain task spawned after all of them still runs at once.
  constexpr std::size_t LIMIT = 3;
  constexpr int TASKS = 30;
  // The last task still unlocks the shared state, and the lane still finishes its
  // turn, after the test has seen it done: both outlive the test (the state is
  // shared with the tasks, the lane is never destroyed, as the program's lanes).
  auto& lane = *new runtime::Lane(LIMIT);
  struct Shared {
    std::mutex m;
    // Task numbers in the order in which the tasks got going; its size also tells how many have
    // started.
    std::vector<int> order;
    // running counts the tasks now between start and finish, and most keeps the highest value it
    // reached. Both are guarded by m.
    std::size_t running = 0, most = 0;
    std::promise<void> all_done;
  };
  auto shared = std::make_shared<Shared>();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  for (int i = 0; i < TASKS; ++i)
    lane.spawn([shared, i, gate] {
      {
        std::lock_guard lock(shared->m);
        shared->order.push_back(i);
        // The increment happens inside the comparison, so the task counts itself: with two already
        // running, the new value is 3.
        shared->most = std::max(shared->most, ++shared->running);
      }
      // Waits with the mutex released; holding it here would stop the other tasks from being
      // counted and keep the test from reading order.
      gate.wait();
      std::lock_guard lock(shared->m);
      --shared->running;
      // Both conditions are needed. The running count may drop to 0 between turns while tasks are
      // still waiting, but with all 30 started that happens once, so the promise is set exactly
      // once.
      if (shared->order.size() == TASKS && shared->running == 0) shared->all_done.set_value();
    });
  std::promise<void> other;
  runtime::Runtime::shared().spawn([&other] { other.set_value(); });
  // The lane's blocked tasks may take up its own turns but must not keep a task outside it from
  // running.
  EXPECT_EQ(other.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The first turns go to the first tasks given.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
    {
      std::lock_guard lock(shared->m);
      // Reaching the deadline leaves the loop as well; the comparison below then fails on a short
      // list instead of the test hanging.
      if (shared->order.size() >= LIMIT || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::lock_guard lock(shared->m);
    std::vector<int> first = shared->order;
    // Sorted because the three tasks run side by side and may take the lock in any order. What the
    // lane promises is which tasks go first.
    std::sort(first.begin(), first.end());
    // Exactly three entries: the fourth task cannot start while the gate holds the first three.
    EXPECT_EQ(first, (std::vector<int>{0, 1, 2}));
  }
  release.set_value();
  // An assertion, because the peak is final only when all the tasks have finished.
  ASSERT_EQ(shared->all_done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::lock_guard lock(shared->m);
  // Equality checks both sides: the lane never goes over its limit and also makes full use of it.
  EXPECT_EQ(shared->most, LIMIT);
}

TEST(Dispatcher, RealCommandsFollowTheSharedConventions) {
  testing_support::TestCore core;
  // A missing key names the key and the command, whatever its type: text, number, list or map.
  struct Missing {
    const char* command;
    Json args;
    const char* key;
  };
  // Each call leaves out just the named key and gives any key declared before it, so the error
  // can't come from an earlier argument.
  const std::vector<Missing> missing = {
      {"get_agents", Json::object(), "projectId"},
      {"pty_resize", {{"sessionId", "s"}, {"cols", 80}}, "rows"},
      {"reorder_projects", Json::object(), "projectIds"},
      {"run_command", {{"commandId", "c"}}, "vars"},
  };
  for (const auto& m : missing) {
    std::string cmd = m.command;
    EXPECT_EQ(core.err(cmd, m.args), "invalid args `" + std::string(m.key) + "` for command `" + cmd + "`: command " +
                                         cmd + " missing required key " + m.key);
  }
  // The synchronous commands answer whatever the arguments hold, and never fail.
  Json junk = {{"x", 1}, {"projectId", nullptr}, {"nested", {{"a", true}}}};
  EXPECT_TRUE(core.ok("detect_shells", junk).is_array());
  EXPECT_EQ(core.ok("get_agent_templates", junk).size(), 9u);
  // A command without a result answers null, not an empty object.
  EXPECT_TRUE(core.ok("delete_agent", {{"id", "no-such-agent"}}).is_null());
  // Null means the same as absent for an optional argument; extra keys change nothing.
  auto created = core.ok("create_project", {{"name", "P"}, {"path", (core.dir / "p").string()}, {"color", "#fff"},
                                            {"badge", "P"}, {"editorEngine", nullptr}, {"unknown", 3}});
  // The null counts as not given, so the project gets the same default as the column in the
  // schema.
  EXPECT_EQ(created["editorEngine"], "builtin");
}


TEST(Dispatcher, ALoneSurrogateNamesTheArgumentItSitsIn) {
  // The page's JSON text, as its JSON.stringify writes a string holding half a UTF-16 pair.
  auto decode = [](const Args& a) {
    // These reads set the declared order for the cases below: sessionId, title, names, env.
    a.text("sessionId");
    a.opt_text("title");
    a.text_list("names");
    a.object("env");
  };
  // The message names the command and the top-level argument, with no hint of where inside the
  // value the broken text sits.
  auto broken = [](const std::string& key) {
    return "invalid args `" + key +
           "` for command `pty_write`: invalid value: text with a lone UTF-16 surrogate, expected valid Unicode text";
  };
  struct Case {
    std::string args;  // the inside of the args object
    std::string expected;
  };
  // Covers a high half and a low half alone, at the start, middle and end of a text, inside a
  // list, deep in a nested map and in a map's key. The last two are both reported as env.
  const std::vector<Case> cases = {
      {R"("sessionId":"a\ud800b","names":[],"env":{})", broken("sessionId")},
      {R"("sessionId":"\udc00","names":[],"env":{})", broken("sessionId")},
      {R"("sessionId":"s","title":"end\uD83D","names":[],"env":{})", broken("title")},
      {R"("sessionId":"s","names":["ok","x\udfff"],"env":{})", broken("names")},
      {R"("sessionId":"s","names":[],"env":{"K":{"deep":["\ud800"]}})", broken("env")},
      {R"("sessionId":"s","names":[],"env":{"k\ud800":"v"})", broken("env")},
      // The first bad key in declared order wins, as for every other argument error.
      {R"("names":["\ud800"],"env":{})",
       "invalid args `sessionId` for command `pty_write`: command pty_write missing required key sessionId"},
      // A whole pair is text like any other, and a key nobody reads is ignored.
      {R"("sessionId":"\ud83d\ude00","names":[],"env":{},"unused":"\ud800")", ""},
  };
  for (const auto& c : cases) {
    std::string text = R"({"cmd":"pty_write","args":{)" + c.args + "}}";
    // A lone surrogate inside an argument does not make the call unreadable: the call is still
    // returned, with the affected keys listed in broken_keys.
    auto call = ipc::read_call_message(text);
    ASSERT_TRUE(call.has_value()) << text;
    EXPECT_EQ(call->name, "pty_write");
    std::string error;
    try {
      // The broken keys are refused when they are read, not when Args is built, so the unused one
      // in the last case passes unnoticed.
      decode(Args(call->args, call->name, call->broken_keys));
    } catch (const ipc::CommandError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.expected) << text;
  }
  auto pair = ipc::read_call_message(R"({"cmd":"c","args":{"t":"\ud83d\ude00"}})");
  ASSERT_TRUE(pair.has_value());
  // The halves D83D and DE00 combine to 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which takes
  // these four bytes in UTF-8.
  EXPECT_EQ(pair->args["t"], "\xF0\x9F\x98\x80");
  // Outside the arguments there is nothing to name: the call is unreadable.
  for (std::string text : {R"({"cmd":"get_\ud800projects","args":{}})", R"({"cmd":"c","args":["\ud800"]})",
                           R"({"cmd":"c","args":{"a":"\ud800"},)", "not json", R"({"args":{}})"})
    EXPECT_FALSE(ipc::read_call_message(text).has_value()) << text;
}

TEST(Dispatcher, AFramedCallCarriesItsLongTextsAsTheirBytes) {
  // The JSON part, a newline, then the texts' bytes in the order and lengths "raw" names.
  auto framed = [](const std::string& head, const std::string& tail) { return head + "\n" + tail; };
  auto call = ipc::read_framed_call_message(
      framed(R"({"cmd":"write_file_checked","args":{"path":"/p/a.txt","force":true},"raw":[["content",13],["more",3]]})",
             "line\r\n\"\\\xF0\x9F\x98\x80\n" "end"));
  // The lengths count bytes, not characters: "line" is 4, CR and LF 2, the quote and backslash 2,
  // the emoji 4 and the last newline 1, together 13. The first newline ends the JSON part; those
  // after it belong to the texts.
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->name, "write_file_checked");
  EXPECT_EQ(call->args["path"], "/p/a.txt");
  EXPECT_EQ(call->args["force"], true);
  // The quote, backslash and line ends arrive unchanged, since this part is not JSON and has no
  // escapes. The text becomes an ordinary argument next to path and force.
  EXPECT_EQ(call->args["content"], "line\r\n\"\\\xF0\x9F\x98\x80\n");
  EXPECT_EQ(call->args["more"], "end");
  // Without arguments of its own, and with a lone surrogate in the JSON part, which is named as ever.
  auto bare = ipc::read_framed_call_message(framed(R"({"cmd":"c","raw":[["t",2]]})", "ok"));
  ASSERT_TRUE(bare.has_value());
  // A missing "args" counts as an empty object, so the raw text is the only argument.
  EXPECT_EQ(bare->args, (Json{{"t", "ok"}}));
  auto broken = ipc::read_framed_call_message(framed(R"({"cmd":"c","args":{"p":"\ud800"},"raw":[["t",2]]})", "ok"));
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(broken->broken_keys, std::vector<std::string>{"p"});

  // A framed call is refused as a whole when its parts don't fit: "raw" must be a list of key and
  // non-negative length pairs, the lengths must add up to exactly the bytes after the newline, and
  // no key may appear twice. In the UTF-8 case the length is right, but the byte C3 needs a
  // continuation byte after it.
  std::string unreadable[] = {
      R"({"cmd":"c","raw":[["t",2]]})",                             // no newline
      framed(R"({"cmd":"c","raw":[["t",3]]})", "ok"),               // lengths past the end
      framed(R"({"cmd":"c","raw":[["t",1]]})", "ok"),               // bytes left over
      framed(R"({"cmd":"c","args":{"t":"x"},"raw":[["t",2]]})", "ok"),  // a key given twice
      framed(R"({"cmd":"c","raw":[["t",1],["t",1]]})", "ok"),
      framed(R"({"cmd":"c","raw":[["t",-2]]})", "ok"),
      framed(R"({"cmd":"c","raw":[["t"]]})", "ok"),
      framed(R"({"cmd":"c","raw":{"t":2}})", "ok"),
      framed(R"({"cmd":"c","args":[],"raw":[]})", ""),
      framed(R"({"cmd":"c"})", ""),
      framed(R"({"cmd":"c","raw":[["t",2]]})", "\xC3("),             // not UTF-8
      framed("not json", ""),
  };
  for (const std::string& body : unreadable) EXPECT_FALSE(ipc::read_framed_call_message(body).has_value()) << body;

  // The head alone says how long the body is, so a reader can refuse it before reading the texts.
  struct Sized {
    std::string head;
    bool readable;
    // The sum of the declared lengths, as in 13 + 3 = 16. In the last case the first length is
    // already the highest 64-bit value, so adding 1 would overflow and the head is refused.
    std::uint64_t texts;  // the body is the head, its newline and these bytes
  } sized[] = {
      {R"({"cmd":"c","raw":[["a",13],["b",3]]})", true, 16},
      {R"({"cmd":"c","raw":[["a",134283265]]})", true, 134283265},
      {R"({"cmd":"c","raw":[["a",18446744073709551615],["b",1]]})", false, 0},  // past any length
  };
  for (const auto& c : sized) {
    auto head = ipc::read_framed_call_head(c.head);
    ASSERT_EQ(head.has_value(), c.readable) << c.head;
    if (head) {
      // For the first head this is 36 + 1 + 16 = 53 bytes, worked out without any of the texts at
      // hand.
      EXPECT_EQ(ipc::declared_call_bytes(c.head.size(), *head), c.head.size() + 1 + c.texts) << c.head;
    }
  }
  auto longest = ipc::read_framed_call_head(R"({"cmd":"c","raw":[["a",18446744073709551615]]})");
  ASSERT_TRUE(longest.has_value());
  // Here the lengths alone still fit, but adding 44 and the newline would wrap round to 44 and
  // look like a tiny body. The sum stops at the highest value instead, so a size limit still
  // catches it.
  EXPECT_EQ(ipc::declared_call_bytes(44, *longest), UINT64_MAX);
  auto head = ipc::read_framed_call_head(R"({"cmd":"c","raw":[["t",2]]})");
  ASSERT_TRUE(head.has_value());
  // One byte where two are declared is refused. The same head then completes with the right bytes,
  // so a failed attempt does not use it up.
  EXPECT_FALSE(ipc::finish_framed_call(*head, "o").has_value());
  EXPECT_EQ(ipc::finish_framed_call(*head, "ok")->args, (Json{{"t", "ok"}}));
}

TEST(Dispatcher, ARealCommandNamesTheArgumentWithALoneSurrogate) {
  testing_support::TestCore core;
  auto call = ipc::read_call_message(R"({"cmd":"read_file","args":{"path":"/tmp/a\ud800"}})");
  ASSERT_TRUE(call.has_value());
  // The answer comes through a callback that may run on another thread; the promise carries it
  // back, and get waits for it.
  std::promise<std::pair<bool, Json>> answer;
  // The broken keys go along with the arguments, so the real command names path exactly as the
  // bare decoder does above.
  core.dispatcher->dispatch(
      call->name, call->args, [&](bool ok, const ipc::Answer& v) { answer.set_value({ok, v.value()}); },
      call->broken_keys);
  auto [ok, value] = answer.get_future().get();
  EXPECT_FALSE(ok);
  // The error is a plain JSON string, so it compares directly with the text.
  EXPECT_EQ(value,
            "invalid args `path` for command `read_file`: invalid value: text with a lone UTF-16 surrogate, expected "
            "valid Unicode text");
}
