// The run sequence seen from a desktop stand-in: the context built on the
// start-up thread, the setup hook, run failures, the menu bar and its events,
// and what the message box shows of long texts.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <fstream>
#include <future>
#include <optional>

#include "commands/registry.h"
#include "lib/menu.h"
#include "lib/message_box.h"
#include "lib/run.h"
#include "support/test_app.h"

using namespace lib;
using testing_support::RecordingAppHandle;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

// The run test compares the address of this table, so the desktop must receive a pointer to this
// very object and not to a copy.
const config::WebAssetTable EMPTY_TABLE{nullptr, 0, nullptr, 0};

// Runs the builder's setup hook like the GTK desktop does, without a window.
class StandInDesktop : public Desktop, public Application {
 public:
  // When set, it runs before anything is stored. If it throws, the context, the state and the
  // dispatcher all stay empty.
  std::function<void()> fail;
  AppBuilder builder;
  std::optional<AppContext> context;
  std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<ipc::Dispatcher> dispatcher;

  int run(AppBuilder b, AppContext ctx) override {
    if (fail) fail();
    // The builder has to be in the member before setup is called, because manage() takes its
    // invoke handler from the member and not from the parameter.
    builder = std::move(b);
    context = std::move(ctx);
    builder.setup(*this);
    return 0;
  }
  std::shared_ptr<base::AppHandle> handle() override { return app; }
  void manage(std::shared_ptr<state::AppState> s) override {
    // The state is kept as well as passed on, so a test can look into it after run() returns. The
    // dispatcher gets the recording handle in place of a real window.
    state = s;
    dispatcher = builder.invoke_handler(s, app);
  }
};

class CloseRecordingHandle : public RecordingAppHandle {
 public:
  int closes = 0;
  void close_main_window() override { ++closes; }
};

class QuitRecordingHandle : public RecordingAppHandle {
 public:
  // Each answer is stored as request id and readiness, in order of arrival, so that a test can
  // check both the values and the order.
  std::vector<std::pair<std::uint16_t, bool>> answers;
  void answer_quit_request(std::uint16_t id, bool ready) override { answers.emplace_back(id, ready); }
};

}  // namespace

TEST(Run, BuildsTheContextOnAStartupThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  // Taken before the call, since inside the function pthread_self() names the new thread.
  pthread_t caller = pthread_self();
  run_on_startup_thread([&] {
    pthread_attr_t attr;
    // This asks for the attributes of the running thread itself, so the size is what the thread
    // really got. The attribute object must be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
  });
  // Both locals are written on the other thread and read here without a lock. That works only
  // because the call returns after the function has finished.
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  // An exception that leaves a thread's own function would end the process, so it has to be
  // carried over and thrown again in the caller.
  EXPECT_THROW(run_on_startup_thread([] { throw std::runtime_error("boom"); }), std::runtime_error);
}

TEST(Run, HandsTheConfigurationAndAssetsToTheDesktopAndRegistersTheState) {
  TempDir tmp;
  // Set before run(), so that the database is created under the temporary folder. The desktop is
  // declared last and thus destroyed first, letting go of its state before the variable and the
  // folder go.
  ScopedEnv data("XDG_DATA_HOME", (tmp / "data").string());
  StandInDesktop desktop;
  EXPECT_EQ(run(desktop, EMPTY_TABLE), 0);
  ASSERT_TRUE(desktop.context);
  EXPECT_EQ(desktop.context->assets, &EMPTY_TABLE);
  EXPECT_EQ(desktop.context->config.main_window().title, "Vantorel 26.6.1");
  ASSERT_TRUE(desktop.state);
  ASSERT_TRUE(desktop.dispatcher);
  EXPECT_TRUE(std::filesystem::exists(tmp / "data/com.vantorel.app/vantorel.db"));
  EXPECT_EQ(desktop.state->pty_manager->lock()->session_count(), 0u);
  std::promise<std::pair<bool, base::Json>> answer;
  // An unknown command must still call back, with false and a text. The promise works whichever
  // thread the answer comes from, but get() would block forever if none came.
  desktop.dispatcher->dispatch("nope", base::Json::object(),
                               [&](bool ok, const ipc::Answer& v) { answer.set_value({ok, v.value()}); });
  auto [ok, value] = answer.get_future().get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, "Command nope not found");
}

TEST(Run, AFailureOfTheDesktopEndsWithStatus101AndItsText) {
  StandInDesktop desktop;
  desktop.fail = [] { throw std::runtime_error("cannot open the display"); };
  testing::internal::CaptureStderr();
  // The exception does not leave run(). It becomes the return value 101, and its text goes to
  // stderr behind a fixed prefix, which is why the capture starts before this call.
  int status = run(desktop, EMPTY_TABLE);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_EQ(err, "error while running the application: cannot open the display\n");
}

TEST(RunDeathTest, ASetupFailureWritesItsTextAndEndsWithAFailureStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death-test child runs this body again and leaves without running
  // destructors: it works in the parent's folder, handed down in the
  // environment, so no folder of its own is left behind.
  constexpr const char* FOLDER_ENV = "VANTOREL_TEST_DEATH_FOLDER";
  std::optional<TempDir> own;
  std::filesystem::path folder;
  // The parent finds the variable unset and makes its own folder. The child inherits the value set
  // below, before EXPECT_EXIT starts it, so its optional stays empty.
  if (const char* inherited = std::getenv(FOLDER_ENV)) {
    folder = inherited;
  } else {
    own.emplace();
    folder = own->path();
  }
  ScopedEnv handed(FOLDER_ENV, folder.string());
  // A plain file stands where the data folder's parent is expected. Creating a folder beneath it
  // fails with ENOTDIR, which is error 20 on Linux.
  std::ofstream(folder / "data") << "x";
  ScopedEnv data("XDG_DATA_HOME", (folder / "data").string());
  StandInDesktop desktop;
  EXPECT_EXIT(run(desktop, EMPTY_TABLE), testing::ExitedWithCode(1),
              "^failed to create app data dir: Not a directory \\(os error 20\\)\n$");
  // The statement under test runs in the child only, so the parent's desktop has never been run
  // and holds no state.
  EXPECT_FALSE(desktop.state);
}

TEST(MenuBar, HoldsFiveSubmenusWithTheirItemsInOrder) {
  MenuBar bar = build_app_menu(config::app_config());
  // Each entry becomes one string, so a whole submenu is compared at once. Standard items show the
  // number of their enumerator, so reordering that enum changes the expected "std" texts. An item
  // without an accelerator ends in a bare "|".
  auto describe = [](const MenuEntry& e) -> std::string {
    switch (e.kind) {
      case MenuEntry::Kind::Separator: return "-";
      case MenuEntry::Kind::Standard: return "std" + std::to_string(static_cast<int>(e.standard));
      case MenuEntry::Kind::Custom: return e.id + "|" + e.text + "|" + e.accelerator;
    }
    return "";
  };
  std::vector<std::pair<std::string, std::vector<std::string>>> expected{
      {"Vantorel",
       {"std0", "app-check-for-updates|Check for Updates\xE2\x80\xA6|", "-", "std1", "-", "std2", "std3", "-", "std4"}},
      {"File", {"editor-new-file|New File|CmdOrCtrl+N", "editor-new-folder|New Folder|CmdOrCtrl+Shift+N", "-",
                "editor-close-tab|Close Editor|CmdOrCtrl+W"}},
      {"Edit", {"editor-undo|Undo|CmdOrCtrl+Z", "editor-redo|Redo|CmdOrCtrl+Shift+Z", "-", "editor-cut|Cut|CmdOrCtrl+X",
                "editor-copy|Copy|CmdOrCtrl+C", "editor-paste|Paste|CmdOrCtrl+V",
                "editor-select-all|Select All|CmdOrCtrl+A"}},
      {"View", {"std5"}},
      {"Window", {"std6", "std7", "-", "window-close|Close Window|CmdOrCtrl+Shift+W"}},
  };
  // This must stop the test on a mismatch, because the loop uses the expected count to index the
  // real submenus.
  ASSERT_EQ(bar.submenus.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(bar.submenus[i].title, expected[i].first);
    std::vector<std::string> got;
    for (const auto& e : bar.submenus[i].items) got.push_back(describe(e));
    EXPECT_EQ(got, expected[i].second) << expected[i].first;
  }
  EXPECT_EQ(bar.about.name, "Vantorel");
  EXPECT_EQ(bar.about.version, "26.6.1");
  EXPECT_EQ(bar.about.comments, bar.about.credits);
  // rfind() with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(bar.about.comments.rfind("Vantorel is your all-in-one AI-powered developer workspace.", 0), 0u);
  EXPECT_NE(bar.about.comments.find("projects faster.\n\nTalk to us at "), std::string::npos);
  EXPECT_FALSE(bar.about.copyright);
  EXPECT_TRUE(bar.about.authors.empty());
}

TEST(MenuEvents, EachItemEmitsItsEventWithANullPayloadAndCloseWindowCloses) {
  struct Case {
    const char* id;
    const char* event;  // nullptr: no event
  } cases[] = {
      {"editor-new-file", "menu:newFile"},     {"editor-new-folder", "menu:newFolder"},
      {"editor-close-tab", "menu:closeTab"},   {"editor-undo", "menu:undo"},
      {"editor-redo", "menu:redo"},            {"editor-cut", "menu:cut"},
      {"editor-copy", "menu:copy"},            {"editor-paste", "menu:paste"},
      {"editor-select-all", "menu:selectAll"}, {"app-check-for-updates", "menu:checkForUpdates"},
      {"window-close", nullptr},               {"Editor-Copy", nullptr},
      {"editor-copy ", nullptr},               {"", nullptr},
  };
  for (const auto& c : cases) {
    // A fresh handle for each case keeps events and closes from adding up across cases.
    CloseRecordingHandle app;
    handle_menu_event(app, c.id);
    auto events = app.events();
    // Ids are matched exactly: a different case or a trailing space finds nothing, and such an id
    // is ignored without an error. The size is asserted first because events[0] is read next.
    if (c.event) {
      ASSERT_EQ(events.size(), 1u) << c.id;
      EXPECT_EQ(events[0].name, c.event);
      EXPECT_TRUE(events[0].payload.is_null()) << c.id;
    } else {
      EXPECT_TRUE(events.empty()) << c.id;
    }
    EXPECT_EQ(app.closes, std::string(c.id) == "window-close" ? 1 : 0) << c.id;
  }
}

TEST(QuitRequest, ThePagesAnswerReachesTheDesktop) {
  testing_support::TestCore core;
  auto app = std::make_shared<QuitRecordingHandle>();
  ipc::Dispatcher dispatcher(commands::command_table(), core.state, app);
  // A missing "ready" is refused and not taken as false. The id must fit 16 bits: 70000 is over
  // 65535 and is refused, where plain truncation would have turned it into 4464.
  struct Case {
    base::Json args;
    bool ok;
  } cases[] = {
      {{{"requestId", 3}, {"ready", true}}, true},
      {{{"requestId", 4}, {"ready", false}}, true},
      {{{"requestId", 5}}, false},
      {{{"requestId", 70000}, {"ready", true}}, false},
  };
  for (const auto& c : cases) {
    std::promise<bool> answered;
    dispatcher.dispatch("answer_quit_request", c.args, [&](bool ok, const ipc::Answer&) { answered.set_value(ok); });
    // Waiting here keeps the promise alive until the callback, which holds it by reference, has
    // used it. It also settles each request before the next is sent.
    EXPECT_EQ(answered.get_future().get(), c.ok) << c.args.dump();
  }
  // Only the two valid requests reach the handle; the refused ones leave no trace.
  EXPECT_EQ(app->answers, (std::vector<std::pair<std::uint16_t, bool>>{{3, true}, {4, false}}));
}

TEST(MenuAccelerators, ParseWithCtrlForCmdOrCtrl) {
  // The parsed parts written back the way a menu shows them: "CmdOrCtrl" is Ctrl.
  auto label = [](const std::string& text) {
    auto a = parse_accelerator(text);
    // An invalid text comes back unchanged, so the rows marked false repeat their input as the
    // label.
    if (!a) return text;
    return std::string(a->ctrl ? "Ctrl+" : "") + (a->alt ? "Alt+" : "") + (a->shift ? "Shift+" : "") +
           (a->super ? "Super+" : "") + a->key;
  };
  // Modifiers are read without regard to case, and a letter key comes out in upper case. A plus
  // sign can itself be the key: "CmdOrCtrl++" is Ctrl with "+", while "CmdOrCtrl+" has no key and
  // fails, as does the unknown modifier "Hyper".
  struct Case {
    const char* text;
    bool valid;
    const char* label;
  } cases[] = {
      {"CmdOrCtrl+N", true, "Ctrl+N"},
      {"CmdOrCtrl+Shift+W", true, "Ctrl+Shift+W"},
      {"cmdorctrl+shift+z", true, "Ctrl+Shift+Z"},
      {"Alt+F4", true, "Alt+F4"},
      {"CmdOrCtrl++", true, "Ctrl++"},
      {"F11", true, "F11"},
      {"CmdOrCtrl+", false, "CmdOrCtrl+"},
      {"Hyper+N", false, "Hyper+N"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_accelerator(c.text).has_value(), c.valid) << c.text;
    EXPECT_EQ(label(c.text), c.label) << c.text;
  }
}

TEST(MessageBox, ShowsABoundedPartOfLongTextsCutWithAnEllipsis) {
  struct Case {
    const char* what;
    std::string text;
    // Both limits apply, and whichever is reached first cuts the text. The ellipsis comes on top
    // of the limit: "abcdef" with a limit of 5 shows five characters and the mark. When lines run
    // out, the break before the first dropped line goes too, so the mark follows "2" directly.
    std::size_t chars, lines;
    std::string shown;
  };
  const std::string e = "\u00e9";  // two bytes, one character
  const std::vector<Case> cases = {
      {"a text that fits", "two\nlines", 10, 2, "two\nlines"},
      {"exactly the limit", "abcde", 5, 1, "abcde"},
      {"one character over", "abcdef", 5, 1, "abcde\u2026"},
      {"characters, not bytes", e + e + e + e, 3, 1, e + e + e + "\u2026"},
      {"too many lines", "1\n2\n3\n4", 100, 2, "1\n2\u2026"},
      {"a label keeps one line", "Delete\nand more", 100, 1, "Delete\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_for_display(c.text, c.chars, c.lines), c.shown) << c.what;

  // Ten mebibytes, as a page may send, become a few paragraphs.
  std::string shown = message_box_text(std::string(10 << 20, 'x'));
  EXPECT_EQ(shown, std::string(MAX_MESSAGE_BOX_CHARS, 'x') + "\u2026");
  // size() counts bytes, so the mark is added with its byte length. Each "y" is one byte, which
  // makes the character limit and the byte count agree.
  EXPECT_EQ(message_box_title(std::string(10 << 20, 'y')).size(), MAX_MESSAGE_BOX_TITLE_CHARS + std::strlen(CUT_MARK));
  // A button label has room for one line, so the text is cut at the break although it is short.
  EXPECT_EQ(message_box_button("Save\nall"), "Save\u2026");
}
