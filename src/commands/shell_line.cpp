/*
 * Quotes words so that a given shell reads them back unchanged, and maps a stored shell identifier
 * to a program with its arguments. Quoting has two stages: a word of harmless characters stays
 * bare, anything else is wrapped by quote_always in the style of the shell. shell_command takes a
 * finished line and passes it on as a single argument, without quoting it. Identifiers are
 * expected to have gone through normalize_shell_id before they are stored, and those offered by
 * list_shells_blocking must also be ones shell_command accepts.
 */
#include "commands/shell_line.h"

#include <unicode/uchar.h>

#include <cstdlib>

#include "ipc/dispatcher.h"
#include "util/utf8.h"

namespace commands {

namespace {

// Calls fn(code_point, begin, end) for every character; an ill-formed sequence
// arrives as a negative code point.
template <typename Fn>
void for_each_code_point(const std::string& text, Fn&& fn) {
  util::utf8::for_each_code_point(text, [&](util::utf8::CodePoint c, std::size_t at) {
    fn(c.well_formed ? static_cast<UChar32>(c.value) : UChar32{-1}, at, at + c.length);
  });
}

// Decides which characters may stay unquoted. Ill-formed bytes arrive as -1 and are refused.
// Characters such as ~, *, $ and the space are not on the list, so a word like "~/a" gets quoted
// and the shell does not expand it.
bool is_safe_char(UChar32 c) {
  if (c < 0) return false;
  switch (c) {
    case ',': case '-': case '.': case '/': case ':': case '=': case '_': return true;
    default: break;
  }
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// True for an empty word, which is why shell_quote deals with that case first.
bool all_safe(const std::string& word) {
  bool safe = true;
  for_each_code_point(word, [&](UChar32 c, std::size_t, std::size_t) { safe = safe && is_safe_char(c); });
  return safe;
}

// A first word the shell would take as a variable assignment (NAME=value).
bool looks_like_assignment(const std::string& word) {
  // "FOO=bar" counts, with eq = 3 and only letters before it. "=x" has no name, "1A=x" starts with
  // a digit and "a-b=c" has a hyphen, so these do not.
  auto eq = word.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  for (std::size_t i = 0; i < eq; ++i) {
    char ch = word[i];
    bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_';
    bool digit = ch >= '0' && ch <= '9';
    if (!(letter || (digit && i > 0))) return false;
  }
  return true;
}

std::string quote_always(const std::string& word, QuoteStyle style) {
  std::string out;
  out.reserve(word.size() + 2);
  switch (style) {
    // Nothing can be escaped inside POSIX single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    case QuoteStyle::Posix:
      out += '\'';
      for (char ch : word) {
        if (ch == '\'') out += "'\\''";
        else out += ch;
      }
      out += '\'';
      break;
    // The backslash needs escaping as well, or it would join with the character after it: it's
    // becomes 'it\'s'.
    case QuoteStyle::Fish:
      out += '\'';
      for (char ch : word) {
        if (ch == '\'' || ch == '\\') out += '\\';
        out += ch;
      }
      out += '\'';
      break;
    case QuoteStyle::Nu:
      out += '"';
      for (char ch : word) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
      }
      out += '"';
      break;
  }
  return out;
}

// A stored identifier, the program name to look up, and the arguments that go before the line. The
// last leading argument must be the option that takes the line, because the line is appended right
// behind it.
struct KnownShell {
  const char* id;
  const char* program;
  std::vector<std::string> leading;
};

const std::vector<KnownShell>& known_shells() {
  static const std::vector<KnownShell> shells = {
      {"sh", "sh", {"-lc"}},
      {"zsh", "zsh", {"-lc"}},
      {"bash", "bash", {"-lc"}},
      {"fish", "fish", {"-c"}},
      {"nu", "nu", {"-c"}},
      {"cmd", "cmd.exe", {"/C"}},
      {"pwsh", "pwsh.exe", {"-NoLogo", "-NoProfile", "-Command"}},
      {"powershell", "powershell.exe", {"-NoLogo", "-NoProfile", "-Command"}},
      {"git-bash", "bash.exe", {"-lc"}},
  };
  return shells;
}

constexpr const char* WSL_PREFIX = "wsl:";
constexpr const char* FALLBACK_SHELL = "/bin/sh";

std::string unknown_shell_text(const std::string& id) {
  return "shell '" + id + "' is not a known identifier \u2014 edit the command to choose another";
}

std::string unavailable_shell_text(const std::string& id) {
  return "shell '" + id + "' is no longer available \u2014 edit the command to choose another";
}

}  // namespace

bool is_valid_utf8(const std::string& text) { return util::utf8::is_valid(text); }

// Any identifier other than fish and nu, including an empty or unknown one, gets POSIX quoting.
QuoteStyle quote_style_for(const std::string& shell_id) {
  if (shell_id == "fish") return QuoteStyle::Fish;
  if (shell_id == "nu") return QuoteStyle::Nu;
  return QuoteStyle::Posix;
}

std::string shell_quote(const std::string& word, QuoteStyle style) {
  // Left bare, an empty word would vanish from the line and shift the arguments after it.
  if (word.empty()) return style == QuoteStyle::Nu ? "\"\"" : "''";
  // zsh expands a word that begins with "=" to the path of a command.
  if (all_safe(word) && word.front() != '=') return word;
  return quote_always(word, style);
}

std::string build_shell_line(const std::string& program, const std::vector<std::string>& args, QuoteStyle style) {
  std::string line = shell_quote(program, style);
  // Only the first word can be read as an assignment, so arguments need no such check. Equality
  // with program means shell_quote left it bare: a program called "A=1" is then written as 'A=1'.
  if (line == program && looks_like_assignment(program)) line = quote_always(program, style);
  for (const auto& arg : args) {
    line += ' ';
    line += shell_quote(arg, style);
  }
  return line;
}

ShellProgram shell_command(const std::string& line, const std::optional<std::string>& shell_id,
                           const ExecutableLookup& lookup) {
  // Identifiers are tried in order: automatic, then the wsl: prefix, then the table. Only the
  // automatic choice skips the lookup.
  if (!shell_id || shell_id->empty() || *shell_id == "auto") {
    const char* env = std::getenv("SHELL");
    std::string program = FALLBACK_SHELL;
    // An unset, empty or ill-formed SHELL leaves the fallback in place.
    if (env && *env && is_valid_utf8(env)) program = env;
    return {program, {"-lc", line}};
  }
  const std::string& id = *shell_id;
  if (id.rfind(WSL_PREFIX, 0) == 0) {
    auto path = lookup("wsl.exe");
    if (!path) throw ipc::CommandError(unavailable_shell_text(id));
    // "wsl:dev" gives -d dev -- bash -lc and the line. The lookup only confirms that wsl.exe is
    // there, not that the named distribution exists.
    return {*path, {"-d", id.substr(std::string(WSL_PREFIX).size()), "--", "bash", "-lc", line}};
  }
  for (const auto& shell : known_shells()) {
    if (id != shell.id) continue;
    auto path = lookup(shell.program);
    if (!path) throw ipc::CommandError(unavailable_shell_text(id));
    // Copies the leading arguments, since the table is shared between calls and must not grow. For
    // "fish" the result is -c followed by the line.
    ShellProgram out{*path, shell.leading};
    out.args.push_back(line);
    return out;
  }
  throw ipc::CommandError(unknown_shell_text(id));
}

std::vector<ShellInfo> list_shells_blocking(const ExecutableLookup& lookup) {
  struct Candidate {
    const char* id;
    const char* program;
    const char* label;
  };
  // Each id here must also be in known_shells, or a command saved with that choice could not be
  // run. The order is the order of the answer.
  static constexpr Candidate CANDIDATES[] = {
      {"zsh", "zsh", "zsh"}, {"bash", "bash", "bash"}, {"fish", "fish", "fish"}, {"nu", "nu", "Nushell"}, {"sh", "sh", "sh"}};
  std::vector<ShellInfo> out = {{"auto", "Auto (system default)", std::nullopt}};
  for (const auto& c : CANDIDATES)
    if (auto path = lookup(c.program)) out.push_back({c.id, c.label, *path});
  return out;
}

std::optional<std::string> normalize_shell_id(const std::optional<std::string>& shell_id) {
  if (!shell_id) return std::nullopt;
  const std::string& s = *shell_id;
  std::size_t first = std::string::npos, last_end = 0;
  // Keeps the byte offsets of the first and the last character that is not white space. For "
  // bash " that is first = 2 and last_end = 6, so four bytes are taken. White space between other
  // characters stays.
  for_each_code_point(s, [&](UChar32 c, std::size_t begin, std::size_t end) {
    // An ill-formed sequence counts as content and is kept, not trimmed.
    if (c >= 0 && u_isUWhiteSpace(c)) return;
    if (first == std::string::npos) first = begin;
    last_end = end;
  });
  if (first == std::string::npos) return std::nullopt;
  std::string trimmed = s.substr(first, last_end - first);
  if (trimmed == "auto") return std::nullopt;
  return trimmed;
}

}  // namespace commands
