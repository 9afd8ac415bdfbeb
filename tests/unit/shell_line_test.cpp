// Shell command lines: words quoted and then read back by real bash, dash, zsh
// and fish must reach the program unchanged; the program and arguments chosen
// for each shell identifier; identifiers cleaned before they are stored.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "commands/shell_line.h"
#include "support/test_app.h"

using commands::QuoteStyle;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

// The status is the raw value from waitpid, not an exit code: 0 means a normal exit with code 0,
// while exit code 127 shows up as 32512. It stays -1 when no pipe could be made.
struct Ran {
  std::string out;
  int status = -1;
};

// Runs argv with the given environment and collects its standard output.
Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // The environment given is the child's whole environment, with nothing inherited from the test
  // process. execve does no PATH search, so argv[0] has to be a path. Standard error is not
  // collected.
  int fds[2];
  // Both pipe ends close themselves at exec, while the copy that dup2 puts on descriptor 1 does
  // not carry the flag. The shell therefore holds the write end as its standard output and nowhere
  // else.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    // The pointers borrow the strings' own buffers, which live on in the child's copy of memory
    // until execve. Both arrays need the closing null pointer, as execve takes no length.
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    e.push_back(nullptr);
    ::execve(a[0], a.data(), e.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  Ran r;
  char buf[4096];
  // The parent has closed its own write end by now; otherwise this loop would never see the end of
  // the output. Reading comes before waitpid because a child that fills the pipe would block while
  // the parent waits for it to exit.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, n);
  ::close(fds[0]);
  ::waitpid(pid, &r.status, 0);
  return r;
}

// NUL ends a word here rather than separating two, so the bytes "\0plain\0" give {"", "plain"} and
// an empty output gives no words. Bytes after the last NUL are dropped.
std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (std::size_t end; (end = s.find('\0', pos)) != std::string::npos; pos = end + 1) out.push_back(s.substr(pos, end - pos));
  return out;
}

// Words that a shell would split, expand, run or reinterpret if badly quoted.
const std::vector<std::string>& hostile_words() {
  // No word holds a NUL byte, since an argv entry cannot carry one and split_nul cuts there. The
  // empty word must arrive as an argument of its own, and the last word is not valid UTF-8, so
  // bytes must pass through undecoded.
  static const std::vector<std::string> words = {
      "", "plain", "café", "日本語", "\u0663\u0664", "src/main.rs", "--flag=value", "two words", "it's",
      "x\\", "; echo INJECTED ;", "\\'", "'", "''", "\\", "\\\\", "back\\slash", "\"", "\"$HOME\"", "$HOME",
      "${HOME}", "$(echo hi)", "`id`", "*", "?", "[a]", "{a,b}", "~", "~/x", "!", "!!", "#comment", "a#b", "=ls",
      "a=b", "%self", "%1", "a&b", "a|b", ">out", "<in", "(paren)", "a;b", "line\nbreak", "tab\there",
      "\x01\x7f", "\u00a0nbsp", "é'\\", "'\\''", "^caret", "a b\\' ; echo INJECTED #", "bad\xff\xfeutf8",
  };
  return words;
}

struct ShellCase {
  const char* path;
  QuoteStyle style;
};

}  // namespace

// A full round trip: build_shell_line quotes the words, the shell parses the line, and printf
// writes back what it received. Equal lists prove that no word was split, joined, expanded or
// lost.
TEST(ShellQuote, WordsReachTheProgramUnchangedThroughEveryRealShell) {
  TempDir home;
  // HOME and the XDG folders point into a fresh folder, so a user's own shell startup files cannot
  // change the result. The UTF-8 locale lets the shells read the non-ASCII words as characters.
  std::vector<std::string> env = {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                  "XDG_CONFIG_HOME=" + (home / "config").string(),
                                  "XDG_DATA_HOME=" + (home / "data").string()};
  std::vector<std::string> words = hostile_words();
  for (const auto& shell : std::vector<ShellCase>{{"/bin/bash", QuoteStyle::Posix},
                                                  {"/bin/dash", QuoteStyle::Posix},
                                                  {"/usr/bin/zsh", QuoteStyle::Posix},
                                                  {"/usr/bin/fish", QuoteStyle::Fish}}) {
    // A missing shell fails the whole test here rather than being skipped, so a pass means that
    // all four shells were tried.
    ASSERT_EQ(::access(shell.path, X_OK), 0) << shell.path << " is not installed";
    // This is printf's format, a backslash and a zero that printf itself turns into a NUL. printf
    // repeats the format for each further argument, so every word comes out with its own
    // terminator. The format passes through the quoting too.
    std::vector<std::string> args = {"%s\\0"};
    args.insert(args.end(), words.begin(), words.end());
    // The full path makes the shell start the external program instead of its builtin printf, so
    // the words cross a real exec.
    std::string line = commands::build_shell_line("/usr/bin/printf", args, shell.style);
    Ran r = run({shell.path, "-c", line}, env);
    EXPECT_EQ(r.status, 0) << shell.path;
    EXPECT_EQ(split_nul(r.out), words) << shell.path << " read: " << line;
  }
}

// Left bare at the start of a line, X=1 would set a variable and run nothing, giving empty output.
// The output "ran" shows that the word was looked up as a program name.
TEST(ShellQuote, FirstWordShapedLikeAnAssignmentIsRunAsAProgram) {
  TempDir dir;
  std::string program = (dir / "X=1").string();
  {
    // The inner scope closes the stream, so the script is fully written before a shell tries to
    // run it.
    std::ofstream f(program);
    f << "#!/bin/sh\nprintf ran\n";
  }
  ::chmod(program.c_str(), 0755);
  // The temporary folder comes first in PATH because the line names the program without a slash.
  std::vector<std::string> env = {"HOME=" + dir.path().string(), "PATH=" + dir.path().string() + ":/usr/bin:/bin"};
  for (const auto& shell : std::vector<ShellCase>{{"/bin/bash", QuoteStyle::Posix},
                                                  {"/bin/dash", QuoteStyle::Posix},
                                                  {"/usr/bin/zsh", QuoteStyle::Posix},
                                                  {"/usr/bin/fish", QuoteStyle::Fish}}) {
    std::string line = commands::build_shell_line("X=1", {}, shell.style);
    EXPECT_EQ(run({shell.path, "-c", line}, env).out, "ran") << shell.path << " read: " << line;
  }
}

TEST(ShellQuote, SafeWordsStayAsTheyAreAndOthersAreQuotedForTheirShell) {
  struct Case {
    std::string word, posix, fish, nu;
  };
  // Letters and digits beyond ASCII stay bare, but a byte that is not valid UTF-8 is quoted. For
  // it's, Posix closes the quotes, adds an escaped quote and reopens them, while Fish escapes it
  // inside. A trailing backslash stays single in Posix quotes and is doubled for Fish and Nu,
  // where it would otherwise escape the closing quote.
  std::vector<Case> cases = {
      {"", "''", "''", "\"\""},
      {"src/main.rs", "src/main.rs", "src/main.rs", "src/main.rs"},
      {"--flag=value", "--flag=value", "--flag=value", "--flag=value"},
      {"a,b:c.d_e-f", "a,b:c.d_e-f", "a,b:c.d_e-f", "a,b:c.d_e-f"},
      {"café", "café", "café", "café"},
      {"Ωμέγα٣٤Ⅻ½", "Ωμέγα٣٤Ⅻ½", "Ωμέγα٣٤Ⅻ½", "Ωμέγα٣٤Ⅻ½"},
      {"two words", "'two words'", "'two words'", "\"two words\""},
      {"it's", "'it'\\''s'", "'it\\'s'", "\"it's\""},
      {"x\\", "'x\\'", "'x\\\\'", "\"x\\\\\""},
      {"~/x", "'~/x'", "'~/x'", "\"~/x\""},
      {"$HOME", "'$HOME'", "'$HOME'", "\"$HOME\""},
      {"a+b", "'a+b'", "'a+b'", "\"a+b\""},
      {"=ls", "'=ls'", "'=ls'", "\"=ls\""},
      {"say \"hi\"", "'say \"hi\"'", "'say \"hi\"'", "\"say \\\"hi\\\"\""},
      {"\xff", "'\xff'", "'\xff'", "\"\xff\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands::shell_quote(c.word), c.posix) << c.word;
    EXPECT_EQ(commands::shell_quote(c.word, QuoteStyle::Fish), c.fish) << c.word;
    EXPECT_EQ(commands::shell_quote(c.word, QuoteStyle::Nu), c.nu) << c.word;
  }
  EXPECT_EQ(commands::build_shell_line("claude", {}), "claude");
  EXPECT_EQ(commands::build_shell_line("ollama", {"run", "llama3"}), "ollama run llama3");
  // An equals sign matters in the first word alone: a=b stays bare as an argument, while A_1=x is
  // quoted as the program. 1A=x needs no quotes there, since a variable name cannot start with a
  // digit.
  EXPECT_EQ(commands::build_shell_line("my tool", {"a=b", "c d"}), "'my tool' a=b 'c d'");
  EXPECT_EQ(commands::build_shell_line("A_1=x", {"B=y"}), "'A_1=x' B=y");
  EXPECT_EQ(commands::build_shell_line("1A=x", {}), "1A=x");
  EXPECT_EQ(commands::quote_style_for("fish"), QuoteStyle::Fish);
  EXPECT_EQ(commands::quote_style_for("nu"), QuoteStyle::Nu);
  // git-bash and wsl:Ubuntu count as Posix because shell_command runs bash for both.
  for (const char* id : {"sh", "bash", "zsh", "git-bash", "wsl:Ubuntu"}) EXPECT_EQ(commands::quote_style_for(id), QuoteStyle::Posix);
}

namespace {

// Answers every name in `found` under /opt/bin, no other.
commands::ExecutableLookup lookup_of(std::vector<std::string> found) {
  // The list is captured by value, so the lookup stays valid after this function returns. Names
  // must match exactly: "cmd.exe" in the list does not answer "cmd".
  return [found](const std::string& name) -> std::optional<std::string> {
    for (const auto& f : found)
      if (f == name) return "/opt/bin/" + name;
    return std::nullopt;
  };
}

}  // namespace

TEST(ShellCommand, AutomaticChoiceTakesShellVariableElseBinSh) {
  struct Case {
    const char* shell_env;
    std::optional<std::string> id;
    std::string program;
  };
  // A missing, empty or "auto" identifier means the automatic choice. A SHELL that is empty or not
  // valid UTF-8 falls back to /bin/sh, and one with a space is taken whole as the program.
  std::vector<Case> cases = {
      {nullptr, std::nullopt, "/bin/sh"}, {nullptr, "", "/bin/sh"},          {nullptr, "auto", "/bin/sh"},
      {"", std::nullopt, "/bin/sh"},       {"\xff/bin/zsh", "auto", "/bin/sh"}, {"my shell", "auto", "my shell"},
      {"/usr/bin/zsh", std::nullopt, "/usr/bin/zsh"},
  };
  for (const auto& c : cases) {
    ScopedEnv scope("SHELL", c.shell_env);
    // The lookup finds nothing, so these results also show that the automatic choice does not
    // depend on it.
    auto got = commands::shell_command("echo hi", c.id, lookup_of({}));
    EXPECT_EQ(got.program, c.program) << (c.shell_env ? c.shell_env : "(unset)");
    EXPECT_EQ(got.args, (std::vector<std::string>{"-lc", "echo hi"}));
  }
}

TEST(ShellCommand, KnownIdentifiersRunTheirResolvedProgramWithLeadingArguments) {
  struct Case {
    std::string id;
    std::string program;
    std::vector<std::string> args;
  };
  // L stands for the command line, which comes last as a single argument. The text after "wsl:"
  // goes to -d as it is, even when empty.
  std::vector<Case> cases = {
      {"sh", "/opt/bin/sh", {"-lc", "L"}},
      {"zsh", "/opt/bin/zsh", {"-lc", "L"}},
      {"bash", "/opt/bin/bash", {"-lc", "L"}},
      {"fish", "/opt/bin/fish", {"-c", "L"}},
      {"nu", "/opt/bin/nu", {"-c", "L"}},
      {"cmd", "/opt/bin/cmd.exe", {"/C", "L"}},
      {"pwsh", "/opt/bin/pwsh.exe", {"-NoLogo", "-NoProfile", "-Command", "L"}},
      {"powershell", "/opt/bin/powershell.exe", {"-NoLogo", "-NoProfile", "-Command", "L"}},
      {"git-bash", "/opt/bin/bash.exe", {"-lc", "L"}},
      {"wsl:", "/opt/bin/wsl.exe", {"-d", "", "--", "bash", "-lc", "L"}},
      {"wsl:Ubuntu", "/opt/bin/wsl.exe", {"-d", "Ubuntu", "--", "bash", "-lc", "L"}},
  };
  // Both bash and bash.exe can be found, so mixing up the identifiers bash and git-bash would show
  // as a wrong path.
  auto all = lookup_of({"sh", "zsh", "bash", "fish", "nu", "cmd.exe", "pwsh.exe", "powershell.exe", "bash.exe", "wsl.exe"});
  for (const auto& c : cases) {
    auto got = commands::shell_command("L", c.id, all);
    EXPECT_EQ(got.program, c.program) << c.id;
    EXPECT_EQ(got.args, c.args) << c.id;
  }
}

TEST(ShellCommand, UnknownAndMissingShellsFailWithEmDashTexts) {
  struct Case {
    std::string id;
    std::string error;
  };
  const std::string edit = " \u2014 edit the command to choose another";
  // The first three fail although zsh can be found, because case and spaces count. The other three
  // are known identifiers whose program the lookup does not have: cmd, for one, needs cmd.exe.
  std::vector<Case> cases = {
      {"Zsh", "shell 'Zsh' is not a known identifier" + edit},
      {"AUTO", "shell 'AUTO' is not a known identifier" + edit},
      {" zsh", "shell ' zsh' is not a known identifier" + edit},
      {"cmd", "shell 'cmd' is no longer available" + edit},
      {"wsl:Debian", "shell 'wsl:Debian' is no longer available" + edit},
      {"fish", "shell 'fish' is no longer available" + edit},
  };
  for (const auto& c : cases) {
    try {
      commands::shell_command("L", c.id, lookup_of({"zsh"}));
      // This records a failure without throwing, so the handler below does not take it for the
      // expected error.
      ADD_FAILURE() << c.id << " was accepted";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST(NormalizeShellId, TrimsUnicodeWhiteSpaceAndStoresAutoOrBlankAsNothing) {
  struct Case {
    std::optional<std::string> given, stored;
  };
  // Trimming comes before the comparison with "auto", which heeds case, so "  auto  " is stored as
  // nothing but "Auto" is kept. Spaces inside an identifier stay, as in "wsl: Ubuntu".
  std::vector<Case> cases = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},     {" \t\n", std::nullopt}, {"auto", std::nullopt},
      {"  auto  ", std::nullopt},   {"\u2003auto\u00a0", std::nullopt}, {" zsh ", "zsh"},  {"Auto", "Auto"},
      {"wsl: Ubuntu ", "wsl: Ubuntu"}, {"\u3000fish\u2028", "fish"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::normalize_shell_id(c.given), c.stored) << c.given.value_or("(none)");
}
