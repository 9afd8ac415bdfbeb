// Shell command lines: quoting words for the shell that will read them, building
// one line from a program and its arguments, turning a line and a stored shell
// identifier into the program and arguments to start, and cleaning identifiers
// before they are stored.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace commands {

// How a shell reads a quoted word. POSIX shells take everything between single
// quotes literally; fish treats \\ and \' inside single quotes as escapes; nu has
// no escape inside single quotes at all, so it gets double quotes.
enum class QuoteStyle { Posix, Fish, Nu };

// The quoting a stored shell identifier's shell reads.
QuoteStyle quote_style_for(const std::string& shell_id);

// One word quoted so that the shell reads it back unchanged. Words made only of
// Unicode letters and digits and the characters , - . / : = _ stay as they are.
std::string shell_quote(const std::string& word, QuoteStyle style = QuoteStyle::Posix);

// The program and its arguments, each quoted, joined with single spaces.
std::string build_shell_line(const std::string& program, const std::vector<std::string>& args,
                             QuoteStyle style = QuoteStyle::Posix);

struct ShellProgram {
  std::string program;
  std::vector<std::string> args;
};

// Looks a bare program name up; no value when it is not found.
using ExecutableLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The program and arguments that run `line` in the shell named by `shell_id`.
// Throws ipc::CommandError with the "not a known identifier" or "no longer
// available" text.
ShellProgram shell_command(const std::string& line, const std::optional<std::string>& shell_id,
                           const ExecutableLookup& lookup);

// One shell the web UI may offer; no path for the automatic choice.
struct ShellInfo {
  std::string id;
  std::string label;
  std::optional<std::string> path;
};

// The automatic choice, then zsh, bash, fish, nu and sh when `lookup` finds them.
std::vector<ShellInfo> list_shells_blocking(const ExecutableLookup& lookup);

// Trimmed of Unicode white space; empty and "auto" become no value.
std::optional<std::string> normalize_shell_id(const std::optional<std::string>& shell_id);

// True when the text is well-formed UTF-8.
bool is_valid_utf8(const std::string& text);

}  // namespace commands
