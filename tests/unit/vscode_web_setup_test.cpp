// Which VS Code Web server is found where, the seeding of its profiles, and the
// VS Code commands: the project folder they use and the desktop launcher chain.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/test_app.h"
#include "vscode_web/resolve.h"
#include "vscode_web/storage.h"

using nlohmann::json;
using testing_support::ScopedEnv;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Permissions are set after the file is written, so the mode is exactly the one asked for whatever
// the umask is. The default is 0600.
void write(const fs::path& p, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  fs::permissions(p, perms);
}

// A missing file reads as an empty string, like an empty one; where the difference matters the
// tests ask fs::exists.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Follows links and keeps the nine permission bits. For a missing path the zeroed struct gives 0,
// which matches none of the expected modes.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// A world with nothing installed: an empty PATH folder, a fresh HOME.
struct Isolated {
  TempDir dir;
  ScopedEnv home{"HOME", (dir / "home").string()};
  ScopedEnv path{"PATH", (dir / "path").string()};
  // A shell that fails and prints nothing, so no search path can be learned from the user's shell
  // setup.
  ScopedEnv shell{"SHELL", "/bin/false"};
  ScopedEnv env{"VANTOREL_VSCODE_WEB", nullptr};
  Isolated() {
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "path");
  }
};

// Executables are added from the lowest rank to the highest and never removed, so each new one has
// to win against all those before it.
TEST(VsCodeWebResolution, EnvironmentShippedCopiesSearchPathAndInstalledVsCodeInThatOrder) {
  Isolated w;
  auto exe = [&](const fs::path& p) { write(p, "#!/bin/sh\n", fs::perms::owner_all); };
  vscode_web::SearchPlaces places{w.dir / "res", w.dir / "cwd", {w.dir / "installed" / "code"}};
  // Joins provider, source and path into one text, so a single comparison checks all three.
  auto hit = [&] {
    auto r = vscode_web::resolve_vscode_web_executable(places);
    return r.provider + " | " + r.source + " | " + r.executable;
  };

  // Nothing: the status says why, with nulls.
  json none = vscode_web::get_status(places);
  // Compared as text, so a key that is missing and a key that holds null do not pass for each
  // other.
  EXPECT_EQ(none.dump(), json({{"available", false}, {"provider", nullptr}, {"executable", nullptr},
                               {"source", nullptr}, {"message", vscode_web::not_installed_message(places)}})
                             .dump());
  EXPECT_EQ(none.begin().key(), "available");
  // It names where this program looks on this system, in one line.
  EXPECT_EQ(vscode_web::not_installed_message(places),
            "Local VS Code Web is not installed. Vantorel does not download it at runtime. Set VANTOREL_VSCODE_WEB "
            "to a local openvscode-server or code-server executable, put one in " +
                (w.dir / "res" / "vscode-web" / "bin").string() +
                ", or install openvscode-server or code-server in PATH. Desktop VS Code's serve-web is also used "
                "when code is in PATH or installed as " +
                (w.dir / "installed" / "code").string() + ".");
  vscode_web::SearchPlaces linux_places = vscode_web::default_search_places();
  // With no resource folder known, the message has to describe the place relative to the program
  // instead of naming a path.
  linux_places.resource_dir.reset();
  std::string on_linux = vscode_web::not_installed_message(linux_places);
  EXPECT_NE(on_linux.find("put one in resources/vscode-web/bin beside the program,"), std::string::npos) << on_linux;
  EXPECT_NE(on_linux.find("installed as /usr/share/code/bin/code, /usr/share/code-insiders/bin/code-insiders or "
                          "/snap/bin/code."),
            std::string::npos)
      << on_linux;
  EXPECT_EQ(on_linux.find("macOS"), std::string::npos);
  EXPECT_EQ(on_linux.find('\n'), std::string::npos);

  exe(w.dir / "installed" / "code");
  EXPECT_EQ(hit(), "vscode | installed VS Code serve-web | " + (w.dir / "installed" / "code").string());
  exe(w.dir / "path" / "code");
  EXPECT_EQ(hit(), "vscode | PATH | " + (w.dir / "path" / "code").string());
  // Both names now lie in the same PATH folder, and a dedicated server goes before desktop `code`.
  exe(w.dir / "path" / "code-server");
  EXPECT_EQ(hit(), "code-server | PATH | " + (w.dir / "path" / "code-server").string());
  exe(w.dir / "cwd" / "resources" / "vscode-web" / "bin" / "code-server");
  EXPECT_EQ(hit(), "code-server | bundled resource | " + (w.dir / "cwd/resources/vscode-web/bin/code-server").string());
  // This step does not show whether the folder or the name decides, since both changed. The next
  // one does: a code-server in the resource folder beats this openvscode-server, so the root is
  // compared before the name.
  exe(w.dir / "cwd" / "src" / "resources" / "vscode-web" / "bin" / "openvscode-server");
  EXPECT_EQ(hit(), "openvscode-server | bundled resource | " +
                       (w.dir / "cwd/src/resources/vscode-web/bin/openvscode-server").string());
  exe(w.dir / "res" / "vscode-web" / "bin" / "code-server");  // the resource folder wins over the development one
  EXPECT_EQ(hit(), "code-server | bundled resource | " + (w.dir / "res/vscode-web/bin/code-server").string());
  exe(w.dir / "res" / "vscode-web" / "bin" / "openvscode-server");  // within a root, openvscode-server first
  EXPECT_EQ(hit(), "openvscode-server | bundled resource | " + (w.dir / "res/vscode-web/bin/openvscode-server").string());

  // The variable: names a file (home shorthand expanded), else passed over.
  for (const char* ignored : {"~/tools", "~/missing"}) {
    // Makes "~/tools" a folder, so the two values cover a path that is no file and a path that
    // does not exist.
    fs::create_directories(w.dir / "home" / "tools");
    ScopedEnv e("VANTOREL_VSCODE_WEB", ignored);
    // The first 35 characters end inside "bundled resource", enough to show that the search went
    // on to the shipped copies.
    EXPECT_EQ(hit().substr(0, 35), "openvscode-server | bundled resourc") << ignored;
  }
  // The provider follows from the file name, ignoring case and a Windows extension.
  // "openvscode-server" itself contains "code-server", so the longer name must not be taken for
  // the shorter, and a name that matches nothing, such as "server", counts as openvscode-server.
  struct Case {
    const char* name;
    const char* provider;
  } cases[] = {{"Code.EXE", "vscode"},
               {"code.cmd", "vscode"},
               {"my-code-server", "code-server"},
               {"openvscode-server", "openvscode-server"},
               {"server", "openvscode-server"}};
  for (const auto& c : cases) {
    exe(w.dir / "home" / "tools" / c.name);
    ScopedEnv e("VANTOREL_VSCODE_WEB", std::string("~/tools/") + c.name);
    EXPECT_EQ(hit(), std::string(c.provider) + " | VANTOREL_VSCODE_WEB | " + (w.dir / "home/tools").string() + "/" +
                         c.name);
  }
  ScopedEnv e("VANTOREL_VSCODE_WEB", (w.dir / "home/tools/server").string());
  json status = vscode_web::get_status(places);
  EXPECT_EQ(status["available"], true);
  EXPECT_EQ(status["message"], "Local VS Code Web server is available offline.");
}

// Only "~" alone or before a slash is expanded; "~other/x" stays. USERPROFILE counts only when
// HOME is unset: an empty HOME is still used, so "~/x" becomes "x" and not "/profile/x". With
// neither set the text is unchanged.
TEST(VsCodeWebResolution, HomeShorthand) {
  struct Case {
    const char* home;
    const char* userprofile;
    const char* text;
    const char* want;
  } cases[] = {{"/Users/a", nullptr, "~/tools/code-server", "/Users/a/tools/code-server"},
               {"/Users/a", nullptr, "~", "/Users/a"},
               {"/Users/a", nullptr, "~other/x", "~other/x"},
               {nullptr, "/profile", "~/x", "/profile/x"},
               {nullptr, nullptr, "~/x", "~/x"},
               {"", "/profile", "~/x", "x"}};
  for (const auto& c : cases) {
    ScopedEnv h("HOME", c.home), u("USERPROFILE", c.userprofile);
    EXPECT_EQ(vscode_web::expand_home(c.text), c.want) << c.text;
  }
}

class VsCodeWebProfile : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"HOME", (dir / "home").string()};
  // The desktop profile that seeding copies from. It does not exist until a test writes into it.
  fs::path source = dir / "home" / ".config" / "Code" / "User";
  fs::path web = dir / "data" / "vscode-web";
  // The two kinds of server keep their user folder at different depths, "data/User" here and
  // "User" below, so seeding has two targets.
  fs::path server_settings = web / "server-data" / "data" / "User" / "settings.json";
  fs::path user_settings = web / "user-data" / "User" / "settings.json";
  // Compared byte for byte, so the sorted keys, the indent of two and the final newline are part
  // of what is expected.
  static constexpr const char* DEFAULTS =
      "{\n  \"security.workspace.trust.enabled\": false,\n  \"security.workspace.trust.untrustedFiles\": \"open\",\n"
      "  \"telemetry.telemetryLevel\": \"off\",\n  \"update.showReleaseNotes\": false,\n"
      "  \"workbench.startupEditor\": \"none\",\n  \"workbench.welcomePage.walkthroughs.openOnInstall\": false\n}\n";
  void seed() { vscode_web::vscode_web_storage(dir / "data"); }
};

TEST_F(VsCodeWebProfile, WithoutADesktopProfileBothTargetsGetTheDefaultsInPrivateFolders) {
  seed();
  EXPECT_EQ(read(server_settings), DEFAULTS);
  EXPECT_EQ(read(user_settings), DEFAULTS);
  // The last entry lies deeper than the others: the folders made below a storage root must be
  // private too.
  for (const char* d : {"server-data", "user-data", "extensions", "cli-data", "server-data/data/User"})
    EXPECT_EQ(mode_of(web / d), 0700u) << d;
  EXPECT_EQ(mode_of(server_settings), 0600u);
}

TEST_F(VsCodeWebProfile, CopiesMissingItemsPrivatelyAndAddsOnlyMissingDefaults) {
  // One key contradicts a default and must keep the user's value "all"; the other two sort before
  // and after the defaults and show that the merged file is written with its keys in order.
  write(source / "settings.json", R"({"z.last": 1, "telemetry.telemetryLevel": "all", "a.first": [true]})");
  write(source / "keybindings.json", "[1]", fs::perms::all);
  write(source / "globalStorage" / "storage.json", "{}");
  write(source / "snippets" / "nested" / "a.json", "A");
  write(source / "snippets" / "b.json", "B");
  // A link inside a copied folder is left out, neither followed nor recreated.
  fs::create_symlink(source / "snippets" / "b.json", source / "snippets" / "link.json");
  seed();
  for (const fs::path& target : {server_settings.parent_path(), user_settings.parent_path()}) {
    EXPECT_EQ(read(target / "settings.json"),
              "{\n  \"a.first\": [\n    true\n  ],\n  \"security.workspace.trust.enabled\": false,\n"
              "  \"security.workspace.trust.untrustedFiles\": \"open\",\n  \"telemetry.telemetryLevel\": \"all\",\n"
              "  \"update.showReleaseNotes\": false,\n  \"workbench.startupEditor\": \"none\",\n"
              "  \"workbench.welcomePage.walkthroughs.openOnInstall\": false,\n  \"z.last\": 1\n}\n");
    EXPECT_EQ(read(target / "keybindings.json"), "[1]");
    EXPECT_EQ(mode_of(target / "keybindings.json"), 0600u);  // the source was world-readable
    EXPECT_EQ(read(target / "globalStorage" / "storage.json"), "{}");
    EXPECT_EQ(read(target / "snippets" / "nested" / "a.json"), "A");
    EXPECT_EQ(read(target / "snippets" / "b.json"), "B");
    // symlink_status looks at the link itself, so a copied link would be noticed even if its
    // target were missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / "snippets" / "link.json")));
    EXPECT_FALSE(fs::exists(target / "tasks.json"));
  }
  // Later changes in the desktop profile do not replace the copies, and a settings
  // file holding every default is not written again.
  write(source / "keybindings.json", "[2]");
  write(source / "snippets" / "c.json", "C");
  // The text alone could not show a rewrite with the same content, so the time is compared.
  auto before = fs::last_write_time(server_settings);
  seed();
  EXPECT_EQ(read(server_settings.parent_path() / "keybindings.json"), "[1]");
  // The snippets folder counts as one item: as the target already has it, a file added to the
  // source later is not brought over.
  EXPECT_FALSE(fs::exists(server_settings.parent_path() / "snippets" / "c.json"));
  EXPECT_EQ(fs::last_write_time(server_settings), before);
}

// What decides is whether the text parses. Comments, a trailing comma or an empty file make it
// unreadable as JSON, and it is kept untouched; valid JSON that is not an object is replaced by
// the defaults.
TEST_F(VsCodeWebProfile, SettingsThatAreNotAnObject) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: left as it was
  } cases[] = {{"// comment\n{}", nullptr}, {"{\"a\": 1,}", nullptr}, {"", nullptr}, {"[1, 2]", DEFAULTS},
               {"\"text\"", DEFAULTS}};
  for (const auto& c : cases) {
    write(server_settings, c.text);
    vscode_web::merge_default_settings(server_settings);
    EXPECT_EQ(read(server_settings), c.want ? c.want : c.text) << c.text;
  }
}

TEST_F(VsCodeWebProfile, AFolderThatCannotBeMadeFailsNamingItAndStopsThere) {
  // Root ignores permission bits, so a file stands in the way: in a parent's place
  // making the folder below it answers "Not a directory", in the folder's own place
  // mkdir answers "File exists".
  struct Case {
    // `file` is where the obstacle is put and `failing` is the folder the error must name. In the
    // first case they differ: the obstacle is the parent, but the first folder to be made below it
    // is server-data.
    fs::path file, failing;
    const char* why;
  } cases[] = {{web, web / "server-data", "Not a directory (os error 20)"},
               {web / "user-data", web / "user-data", "File exists (os error 17)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    // Clears the last round's obstacle, which would otherwise keep write() from making the parent
    // folder.
    fs::remove_all(web);
    write(c.file, "not a folder");
    try {
      seed();
      ADD_FAILURE() << "seeding succeeded";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "Unable to create VS Code Web data directory \"" + c.failing.string() + "\": " + c.why);
    }
    // This folder would be made after the ones that fail, so its absence shows that seeding
    // stopped at the error.
    EXPECT_FALSE(fs::exists(web / "extensions"));
  }
}

TEST_F(VsCodeWebProfile, ASettingsFileThatIsNotUtf8FailsToBeReadAndStaysAsItWas) {
  // 0xE9 is a letter in Latin-1, but in UTF-8 it opens a sequence of three bytes, and the quote
  // after it cannot continue one. Unlike text that is merely not JSON, this makes the seeding
  // fail.
  const std::string latin1 = "{\"editor.fontFamily\": \"Fira Sans \xe9\"}";
  write(server_settings, latin1);
  try {
    seed();
    ADD_FAILURE() << "seeding succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to read VS Code Web settings file \"" + server_settings.string() +
                                         "\": stream did not contain valid UTF-8");
  }
  EXPECT_EQ(read(server_settings), latin1);
}

// The VS Code commands through the dispatcher.
class VsCodeCommands : public ::testing::Test {
 protected:
  testing_support::TestCore core;
  fs::path bin = core.dir / "bin";
  fs::path record = core.dir / "launched.txt";
  // The test's folder comes first, so a launcher placed there is found before one of the same name
  // in the system folders.
  ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  ScopedEnv home{"HOME", (core.dir / "home").string()};
  ScopedEnv shell{"SHELL", "/bin/false"};
  void SetUp() override { fs::create_directories(bin); }
  // A launcher that records its arguments, writes `err` to standard error and exits with `code`.
  void launcher(const std::string& name, int code, const std::string& err = "") {
    // Each run appends one line with the launcher's path and its arguments, so the record also
    // shows the order of several launches. `err` becomes the format of a quoted printf: "\\n"
    // turns into a newline there, and it must hold no single quote or stray percent sign.
    write(bin / name,
          "#!/bin/sh\nprintf '%s|%s\\n' \"$0\" \"$*\" >> '" + record.string() + "'\nprintf '" + err +
              "' >&2\nexit " + std::to_string(code) + "\n",
          fs::perms::owner_all);
  }
};

TEST_F(VsCodeCommands, ProjectFolderComesFromTheRecordCanonicalAndMustBeAFolder) {
  fs::create_directories(core.dir / "real project");
  fs::create_symlink(core.dir / "real project", core.dir / "link");
  write(core.dir / "file.txt", "x");
  std::string linked = core.add_project("linked", core.dir / "link");
  // This folder is never made, so the project exists in the store while its path leads nowhere.
  std::string gone = core.add_project("gone", core.dir / "gone");
  std::string file = core.add_project("file", core.dir / "file.txt");
  launcher("code", 0);

  EXPECT_EQ(core.ok("open_project_in_vscode", {{"projectId", linked}}), nullptr);
  // The launcher must receive the folder the link points to, not the link's own path.
  EXPECT_EQ(read(record), (bin / "code").string() + "|" + fs::canonical(core.dir / "real project").string() + "\n");

  struct Case {
    std::string id;
    std::string error;
  } cases[] = {{"no-such-id", "The selected project no longer exists."},
               {gone, "The project folder cannot be opened: No such file or directory (os error 2)"},
               {file, "The selected project path is not a folder."}};
  // Both commands must give the same error for each record, and the web command does so although
  // it is also sent a folder that exists.
  for (const auto& c : cases) {
    EXPECT_EQ(core.err("open_project_in_vscode", {{"projectId", c.id}}), c.error);
    EXPECT_EQ(core.err("start_vscode_web_editor", {{"projectId", c.id}, {"projectPath", "/tmp"}}), c.error);
  }
  // The path the page sends is not used at all.
  EXPECT_EQ(core.err("start_vscode_web_editor", {{"projectId", "no-such-id"}, {"projectPath", (core.dir / "link").string()}}),
            "The selected project no longer exists.");
}

TEST_F(VsCodeCommands, DesktopLauncherChain) {
  fs::create_directories(core.dir / "p");
  std::string id = core.add_project("p", core.dir / "p");
  const std::string not_installed =
      "Visual Studio Code is not installed or could not be located. Install VS Code and ensure its command-line "
      "launcher is available.";
  // With no launcher found there is no output to quote, so the message stands without an addition.
  EXPECT_EQ(core.err("open_project_in_vscode", {{"projectId", id}}), not_installed);

  // A launcher that exits with an error passes the request on to the next one. As code-insiders
  // succeeds, the command answers null and the first failure is not mentioned.
  launcher("code", 1, "  first failure \\n");
  launcher("code-insiders", 0);
  EXPECT_EQ(core.ok("open_project_in_vscode", {{"projectId", id}}), nullptr);
  EXPECT_EQ(read(record), (bin / "code").string() + "|" + (core.dir / "p").string() + "\n" +
                              (bin / "code-insiders").string() + "|" + (core.dir / "p").string() + "\n");

  // When all fail, only the last one's output is added, trimmed and after a single space. `code`
  // still writes its own text here, and that must not appear.
  launcher("code-insiders", 2, "\\n second failure\\n");
  EXPECT_EQ(core.err("open_project_in_vscode", {{"projectId", id}}), not_installed + " second failure");
  // Failures without output add nothing, not even the separating space.
  launcher("code", 1);
  launcher("code-insiders", 1);
  EXPECT_EQ(core.err("open_project_in_vscode", {{"projectId", id}}), not_installed);
}

TEST_F(VsCodeCommands, StatusAndStartThroughTheCommandTable) {
  ScopedEnv none("VANTOREL_VSCODE_WEB", nullptr);
  json status = core.ok("get_vscode_web_status");
  EXPECT_EQ(status["available"], false);
  fs::create_directories(core.dir / "p");
  std::string id = core.add_project("p", core.dir / "p");
  // The start gives the status text word for word, so the page shows one explanation whichever
  // command it called.
  EXPECT_EQ(core.err("start_vscode_web_editor", {{"projectId", id}, {"projectPath", "/tmp"}}), status["message"]);
  // Stopping a project that has no running server is no error and answers null.
  EXPECT_EQ(core.ok("stop_vscode_web_editor", {{"projectId", id}}), nullptr);
}

}  // namespace
