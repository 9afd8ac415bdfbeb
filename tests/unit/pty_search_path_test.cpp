// The executable search path and program lookup, on real folders and real
// login-shell probes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "pty/path_resolver.h"
#include "support/test_app.h"

using pty::SearchInputs;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Missing parent folders are made first, because an output stream cannot create them and would
// fail without a word. The stream is a temporary, so the text is flushed and the file closed
// before the mode changes. The default mode includes the owner's execute bit, which the fake
// shells below need.
void write_file(const fs::path& p, const std::string& text, fs::perms mode = fs::perms::owner_all) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  fs::permissions(p, mode);
}

// With probes off, the result depends on the two arguments and not on the login shell of the
// machine running the tests. Tests that want probes switch them on afterwards and name their own
// shell.
SearchInputs no_probes(std::optional<std::string> path, std::optional<std::string> home) {
  SearchInputs in;
  in.path = std::move(path);
  in.home = std::move(home);
  in.run_probes = false;
  return in;
}

// Success comes back as a text too, so a name that resolves against expectation shows up as an
// ordinary mismatch in the comparison.
std::string resolve_error(const std::string& name, const std::string& search, std::optional<std::string> home) {
  try {
    pty::resolve_executable(name, search, home);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(resolved)";
}

bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The program name stands in parentheses and may itself hold blanks or a closing parenthesis, so
  // the last one counts. In "12 (a) b) S 1" the state is two characters after the second ')'.
  auto close = line.rfind(')');
  // A zombie counts as not alive: it has been ended and only waits for its parent to collect it.
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

}  // namespace

TEST(SearchPath, HomeToolFoldersComeFirstThenTheFixedFoldersSortedByPath) {
  const std::string home_tools =
      "/Users/me/.asdf/shims:/Users/me/.bun/bin:/Users/me/.cargo/bin:/Users/me/.config/yarn/global/node_modules/.bin:"
      "/Users/me/.deno/bin:/Users/me/.local/bin:/Users/me/.mise/shims:/Users/me/.npm-global/bin:/Users/me/.volta/bin:"
      "/Users/me/.yarn/bin:/Users/me/Library/Application Support/Herd/bin";
  const std::string fixed = "/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/sbin:/usr/bin:/usr/local/bin:/usr/local/sbin:/usr/sbin";
  // The two PATH entries are already among the fixed folders, so they appear once and in sorted
  // position, not in the order PATH gave them.
  EXPECT_EQ(pty::augmented_path(no_probes("/usr/bin:/bin", "/Users/me")), home_tools + ":" + fixed);

  // A home folder that sorts after /bin (as on Linux) is still searched first.
  std::string linux_path = pty::augmented_path(no_probes("/usr/bin:/bin", "/home/me"));
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(linux_path.rfind("/home/me/.asdf/shims:", 0), 0u) << linux_path;
  // The last home folder is followed directly by the first fixed one, so the two groups do not mix
  // even though /bin sorts before /home.
  EXPECT_NE(linux_path.find("/home/me/Library/Application Support/Herd/bin:/bin:"), std::string::npos);

  EXPECT_EQ(pty::augmented_path(no_probes(std::nullopt, std::nullopt)), fixed);
}

TEST(SearchPath, EntriesAreMergedByComponentsAndUnusableEntriesAreLeftOut) {
  struct Case {
    const char* what;
    std::string path;
    std::string expected;
  };
  // This is the stretch between /bin and the later entries, which is the same in all the cases.
  const std::string rest = "/opt/homebrew/bin:/opt/homebrew/sbin:/sbin:";
  // Order and equality go by path components, while the spelling kept is the one from PATH.
  // Compared as plain text, "/usr//./local/bin" would sort before "/usr/bin", because '/' is less
  // than 'b'; by components it is /usr/local/bin and comes after it.
  const std::vector<Case> cases = {
      {"a trailing separator keeps the first form", "/usr/bin/:/bin",
       "/bin:" + rest + "/usr/bin/:/usr/local/bin:/usr/local/sbin:/usr/sbin"},
      {"repeated separators and dot components are one folder", "/usr//./local/bin",
       "/bin:" + rest + "/usr/bin:/usr//./local/bin:/usr/local/sbin:/usr/sbin"},
      {"empty and relative entries are skipped", "::bin:./tools:/usr/bin",
       "/bin:" + rest + "/usr/bin:/usr/local/bin:/usr/local/sbin:/usr/sbin"},
      {"an entry that is not UTF-8 is dropped alone", "/x\xFF:/tools",
       "/bin:" + rest + "/tools:/usr/bin:/usr/local/bin:/usr/local/sbin:/usr/sbin"},
  };
  for (const auto& c : cases) EXPECT_EQ(pty::augmented_path(no_probes(c.path, std::nullopt)), c.expected) << c.what;
}

// The program files are empty, so a version counts by the presence of a file called node or
// node.exe, without running it. The folders holding just npm or another program are the
// counterexamples.
TEST(SearchPath, InstalledNodeVersionsWithANodeProgramAreAdded) {
  TempDir home;
  write_file(home / ".nvm/versions/node/v20/bin/node", "");
  write_file(home / ".nvm/versions/node/v18/bin/node.exe", "");
  write_file(home / ".nvm/versions/node/v16/bin/npm", "");
  write_file(home / ".fnm/node-versions/v22/installation/bin/node", "");
  write_file(home / ".asdf/installs/nodejs/21/bin/other", "");
  std::string path = pty::augmented_path(no_probes(std::nullopt, home.path().string()));
  const std::string h = home.path().string();
  for (const char* added : {"/.nvm/versions/node/v20/bin", "/.nvm/versions/node/v18/bin",
                            "/.fnm/node-versions/v22/installation/bin"})
    EXPECT_NE(path.find(h + added), std::string::npos) << added;
  EXPECT_EQ(path.find("v16"), std::string::npos);
  EXPECT_EQ(path.find("nodejs/21"), std::string::npos);

  std::vector<fs::path> dirs;
  // A version folder that does not exist is the normal case for a tool that is not installed, so
  // it must give an empty list and not an exception.
  pty::collect_child_bin_dirs(home / "missing", dirs);
  EXPECT_TRUE(dirs.empty());
}

TEST(SearchPath, TheLoginShellProbesAddTheirFolders) {
  TempDir dir;
  fs::path shell = dir / "fake-shell";
  // The script answers by its first argument, so each probe contributes a different folder. The
  // blanks and newline around the login answer must be trimmed: otherwise the last entry would
  // read "/shared \n" and the search for "/shared:" below would fail.
  write_file(shell, "#!/bin/sh\ncase \"$1\" in -lc) printf ' /from/login:/shared \\n';; -lic) printf '/from/interactive';; esac\n");
  SearchInputs in = no_probes("/usr/bin", std::nullopt);
  in.run_probes = true;
  in.shell = shell.string();
  std::string path = pty::augmented_path(in);
  EXPECT_NE(path.find("/from/login:"), std::string::npos) << path;
  EXPECT_NE(path.find("/from/interactive:"), std::string::npos) << path;
  EXPECT_NE(path.find("/shared:"), std::string::npos) << path;

  // A failing or missing shell adds nothing.
  write_file(shell, "#!/bin/sh\nprintf /never; exit 1\n");
  // The script prints its folder before it exits with 1, so this shows that the exit status
  // decides whether the output is used.
  EXPECT_EQ(pty::augmented_path(in).find("/never"), std::string::npos);
  in.shell = (dir / "no-such-shell").string();
  EXPECT_EQ(pty::augmented_path(in), pty::augmented_path(no_probes("/usr/bin", std::nullopt)));
}

TEST(SearchPath, StartsThatAskAtOnceShareOneRunOfEachProbe) {
  TempDir dir;
  fs::path shell = dir / "counting-shell";
  fs::path log = dir / "runs";
  // Each run is logged and takes a while, so every caller below asks while it runs.
  write_file(shell, "#!/bin/sh\necho \"$1\" >> \"" + log.string() + "\"\nsleep 1\nprintf /probed\n");
  SearchInputs in = no_probes("/usr/bin", std::nullopt);
  in.run_probes = true;
  in.shell = shell.string();
  std::vector<std::string> paths(8);
  std::vector<std::thread> starts;
  // Each thread writes its own element, and the vector has its full size beforehand, so the
  // references stay valid. The results are read after all threads are joined.
  for (auto& p : paths) starts.emplace_back([&in, &p] { p = pty::augmented_path(in); });
  for (auto& t : starts) t.join();
  for (const auto& p : paths) EXPECT_NE(p.find("/probed:"), std::string::npos) << p;
  std::ifstream runs(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(runs, line);) lines.push_back(line);
  // The two probes may log in either order, so the lines are sorted before they are compared.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"-lc", "-lic"}));

  // A later start probes again: nothing is kept.
  pty::augmented_path(in);
  auto runs_logged = [&log] {
    std::ifstream again(log);
    int count = 0;
    for (std::string line; std::getline(again, line);) ++count;
    return count;
  };
  // Two runs from the shared start and two from this one make four.
  EXPECT_EQ(runs_logged(), 4);

  // A start asked for before the last run began (it waited for its turn while that
  // run went on) takes that run's answer; one asked for after it probes again.
  SearchInputs waited = in;
  // The time is taken before the next call starts its probes, so that run is newer than this
  // request and may answer it. The log therefore goes from 4 to 6 and stays there when the waiting
  // start is served.
  waited.asked_at = std::chrono::steady_clock::now();
  pty::augmented_path(in);
  EXPECT_EQ(runs_logged(), 6);
  EXPECT_NE(pty::augmented_path(waited).find("/probed:"), std::string::npos);
  EXPECT_EQ(runs_logged(), 6);
  SearchInputs later = in;
  // This request is newer than the last run, whose answer could be out of date for it, so both
  // probes run again and the log reaches 8.
  later.asked_at = std::chrono::steady_clock::now();
  pty::augmented_path(later);
  EXPECT_EQ(runs_logged(), 8);
}

TEST(SearchPath, AProbeThatHangsIsKilledWithItsWholeProcessGroup) {
  TempDir dir;
  fs::path shell = dir / "slow-shell";
  // The probe starts a helper in its own group and then never answers.
  write_file(shell, "#!/bin/sh\nsleep 600 &\necho $! > \"" + (dir / "helper.$1").string() + "\"\nwait\n");
  SearchInputs in = no_probes("/usr/bin", std::nullopt);
  in.run_probes = true;
  in.shell = shell.string();
  // The call has to return although neither probe answers, and the result is the same as with
  // probes off.
  EXPECT_EQ(pty::augmented_path(in), pty::augmented_path(no_probes("/usr/bin", std::nullopt)));
  for (const char* flag : {"-lc", "-lic"}) {
    std::ifstream f(dir / (std::string("helper.") + flag));
    pid_t helper = 0;
    ASSERT_TRUE(f >> helper) << flag;
    // The wait is about two seconds at most, far below the helper's 600, so a helper that is gone
    // was killed and did not simply finish.
    for (int i = 0; i < 200 && process_alive(helper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(process_alive(helper)) << flag;
  }
}

TEST(ResolveExecutable, NamesAndPathsResolveToExistingFilesOrFailWithTheirTexts) {
  TempDir base;
  // The names are chosen so that the system folder sorts before the home folder. A plain sort by
  // path would find the system copy of "tool" first, so the home copy winning below proves the
  // home group's priority.
  const fs::path home = base / "zhome", system = base / "asys";
  write_file(home / ".local/bin/tool", "");
  write_file(system / "tool", "");
  write_file(home / "bin/mine", "");
  // The file has no execute bit, yet the lookup below finds it: resolving checks for a file, and
  // whether it can run shows when it is started.
  write_file(system / "plain", "", fs::perms::owner_read);
  fs::create_directories(system / "folder");
  const std::string search =
      pty::augmented_path(no_probes(system.string(), home.string()));

  EXPECT_EQ(pty::resolve_executable("  tool \t", search, home.string()), (home / ".local/bin/tool").string());
  EXPECT_EQ(pty::resolve_executable("plain", search, home.string()), (system / "plain").string());
  EXPECT_EQ(pty::resolve_executable("~/bin/mine", search, home.string()), (home / "bin/mine").string());
  // A name with a separator is taken as a path, so it resolves with an empty search path and no
  // home.
  EXPECT_EQ(pty::resolve_executable((system / "tool").string(), "", std::nullopt), (system / "tool").string());

  struct Case {
    std::string name;
    std::string expected;
  };
  // The messages show the name trimmed but with its "~" unexpanded, as the user typed it. A folder
  // counts as missing both as a path and as a name, and a lone "~" is looked up as a plain program
  // name.
  const std::vector<Case> failures = {
      {"", "executable is required"},
      {" \t\n", "executable is required"},
      {"./missing", "Unable to spawn ./missing because it does not exist on the filesystem."},
      {" ~/bin/absent ", "Unable to spawn ~/bin/absent because it does not exist on the filesystem."},
      {(system / "folder").string(),
       "Unable to spawn " + (system / "folder").string() + " because it does not exist on the filesystem."},
      {"folder", "Unable to spawn folder because it was not found in PATH. Install it first, or edit the agent and "
                 "use the full executable path. Searched PATH: " + search},
      {"~", "Unable to spawn ~ because it was not found in PATH. Install it first, or edit the agent and use the "
            "full executable path. Searched PATH: " + search},
  };
  for (const auto& c : failures) EXPECT_EQ(resolve_error(c.name, search, home.string()), c.expected) << c.name;
}
