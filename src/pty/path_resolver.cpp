/*
 * Builds the ordered, duplicate-free directory list that programs receive as PATH, and looks up
 * executables on such a list. Candidates come from the inherited PATH, two shell probes, fixed
 * folders and folders below home, and they all go through one DirectorySet, which filters, merges
 * and sorts them. Probes meet in a process-wide table guarded by one mutex, so callers with the
 * same shell and flag can share a run; the shell itself runs outside that lock. A failed probe or
 * an unreadable folder just adds nothing, while a failed lookup throws.
 */
#include "pty/path_resolver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "pty/process.h"
#include "util/process.h"
#include "util/text.h"
#include "util/utf8.h"

namespace pty {

namespace fs = std::filesystem;

namespace {

constexpr const char* DEFAULT_PROBE_SHELL = "/bin/zsh";
constexpr const char* PROBE_COMMAND = "printf %s \"$PATH\"";

constexpr const char* FIXED_DIRS[] = {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/local/sbin",
                                      "/usr/bin",          "/bin",               "/usr/sbin",      "/sbin"};

constexpr const char* HOME_TOOL_DIRS[] = {".local/bin",
                                          ".cargo/bin",
                                          ".bun/bin",
                                          ".deno/bin",
                                          ".npm-global/bin",
                                          ".yarn/bin",
                                          ".config/yarn/global/node_modules/.bin",
                                          ".volta/bin",
                                          ".asdf/shims",
                                          ".mise/shims",
                                          "Library/Application Support/Herd/bin"};

constexpr const char* NODE_VERSION_ROOTS[] = {"Library/Application Support/Herd/config/nvm/versions/node",
                                              ".nvm/versions/node", ".asdf/installs/nodejs"};
// Kept apart from the roots above because its versions have one more level:
// <version>/installation/bin instead of <version>/bin.
constexpr const char* FNM_VERSIONS_ROOT = ".fnm/node-versions";

using Components = std::vector<std::string>;

// "/usr//bin/./" -> {"/", "usr", "bin"}; relative paths have no "/" component.
Components components_of(const std::string& path) {
  Components out;
  if (!path.empty() && path.front() == '/') out.push_back("/");
  for (std::string_view name : util::path_names(path))
    if (name != ".") out.emplace_back(name);
  return out;
}

// Compares whole components, so "/home/al" is a prefix of "/home/al/bin" but not of
// "/home/alice/bin", which a plain string comparison would accept.
bool starts_with(const Components& path, const Components& prefix) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// The ordered directory set: one member per component list, first form kept.
class DirectorySet {
 public:
  void insert(const std::string& dir) {
    if (dir.empty() || dir.front() != '/') return;  // empty or relative: would search the cwd
    // A ':' inside a name would turn into two entries once join() glues the list together. List
    // entries are already split at ':', but a home folder may bring one in.
    if (dir.find(':') != std::string::npos || !util::utf8::is_valid(dir)) return;
    // emplace leaves an existing member alone: after "/usr/bin/", inserting "/usr/bin" finds the
    // same key and the text stays "/usr/bin/".
    members_.emplace(components_of(dir), dir);
  }

  void insert_list(const std::string& list) {
    for (std::string_view dir : util::split(list, ':')) insert(std::string(dir));
  }

  // Splits the sorted members into those under home and the rest, each keeping map order. With
  // home "/home/u", the members /usr/bin, /home/u/.cargo/bin and /bin give
  // "/home/u/.cargo/bin:/bin:/usr/bin". The pointers refer to map values, which stay put during
  // this const call.
  std::string join(const std::optional<std::string>& home) const {
    std::vector<const std::string*> first, rest;
    Components home_parts;
    // An unset, empty or relative home leaves home_parts empty. The test below must check for
    // that, since an empty prefix matches every path.
    if (home && !home->empty() && home->front() == '/') home_parts = components_of(*home);
    for (const auto& [parts, text] : members_)
      (!home_parts.empty() && starts_with(parts, home_parts) ? first : rest).push_back(&text);
    std::string out;
    for (const auto* group : {&first, &rest})
      for (const std::string* dir : *group) {
        if (!out.empty()) out += ':';
        out += *dir;
      }
    return out;
  }

 private:
  // std::vector<std::string> compares component by component, byte by byte, and
  // a prefix before what it prefixes; "/" sorts before every name.
  std::map<Components, std::string> members_;
};

// The error_code overloads turn a missing or unreadable folder into false instead of an exception,
// so callers can test guessed paths freely.
bool holds_node(const fs::path& bin) {
  std::error_code ec;
  return fs::is_regular_file(bin / "node", ec) || fs::is_regular_file(bin / "node.exe", ec);
}

// Keeps "unset" apart from "set but empty": an empty HOME therefore does not fall back to
// USERPROFILE.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string trim_whitespace(const std::string& s) {
  // ASCII white space and the common Unicode spaces a name may carry around it.
  static const std::string_view spaces[] = {" ",           "\t",          "\n",          "\r",          "\v",
                                            "\f",          "\xC2\x85",    "\xC2\xA0",    "\xE1\x9A\x80", "\xE2\x80\x80",
                                            "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
                                            "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
                                            "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  std::string_view v = s;
  bool changed = true;
  // Passes repeat until one removes nothing, because stripping one kind of space can expose
  // another that stands earlier in the table. For "\t x" the first pass removes the tab and the
  // second the blank.
  while (changed && !v.empty()) {
    changed = false;
    for (auto sp : spaces) {
      if (v.substr(0, sp.size()) == sp) {
        v.remove_prefix(sp.size());
        changed = true;
      }
      // The size check comes first because the subtraction would otherwise wrap around and substr
      // would throw.
      if (v.size() >= sp.size() && v.substr(v.size() - sp.size()) == sp) {
        v.remove_suffix(sp.size());
        changed = true;
      }
    }
  }
  return std::string(v);
}

// Follows links and does not look at execute permission; start_on_slave tests that before it
// starts a program.
bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

SearchInputs inputs_from_environment() {
  SearchInputs in;
  in.path = env_text("PATH");
  auto shell = env_text("SHELL");
  if (shell && util::utf8::is_valid(*shell)) in.shell = shell;
  in.home = env_text("HOME");
  if (!in.home) in.home = env_text("USERPROFILE");
  return in;
}

namespace {

std::optional<std::string> run_probe(const std::string& shell, const std::string& flag) {
  try {
    auto run = util::run_program({shell, flag, PROBE_COMMAND}, LOGIN_SHELL_PROBE_LIMIT);
    // An empty answer and a failed run both count as no answer. Output of white space alone passes
    // here and is trimmed to an empty string, which adds no directory.
    if (!run.success() || run.out.empty()) return std::nullopt;
    return trim_whitespace(util::utf8::decode_lossy(run.out));
  } catch (const std::exception&) {
    return std::nullopt;  // the shell is missing or cannot be started
  }
}

// Probes under way, by shell and flag. A caller that asks while the same probe
// is running takes that run's answer instead of starting the shell again, so a
// burst of session starts costs one pair of shells, not one pair per start. The
// last answer is kept with the moment its run began, for the callers of a burst
// that asked before then and only now got their turn.
using ProbeAnswer = std::optional<std::string>;
using ProbeKey = std::pair<std::string, std::string>;
struct FinishedProbe {
  std::chrono::steady_clock::time_point began;
  ProbeAnswer answer;
};
struct Probes {
  std::mutex mutex;
  std::map<ProbeKey, std::shared_future<ProbeAnswer>> running;
  std::map<ProbeKey, FinishedProbe> finished;
};

// Never destroyed: a probe may still finish on its thread while the program exits.
Probes& probes() {
  static Probes* all = new Probes;
  return *all;
}

}  // namespace

std::optional<std::string> probe_shell_path(const std::string& shell, const std::string& flag,
                                            std::optional<std::chrono::steady_clock::time_point> asked_at) {
  auto key = std::make_pair(shell, flag);
  std::promise<ProbeAnswer> promise;
  std::shared_future<ProbeAnswer> running;
  // Taken before the shell can start, so a request made no later than this moment is sure to
  // predate the whole run.
  auto began = std::chrono::steady_clock::now();
  Probes& all = probes();
  {
    std::lock_guard lock(all.mutex);
    auto it = all.running.find(key);
    if (it != all.running.end()) {
      running = it->second;
    } else {
      auto done = all.finished.find(key);
      // If the last run began at second 10, a caller that asked at second 9 takes its answer, even
      // a failed one, while one that asked at second 11 probes again. Without asked_at a finished
      // answer is not reused.
      if (asked_at && done != all.finished.end() && *asked_at <= done->second.began) return done->second.answer;
      // Registered under the same lock as the search above, so two callers cannot both become the
      // runner for one key.
      all.running.emplace(key, promise.get_future().share());
    }
  }
  // Waits with the lock released; otherwise the runner could not store its result, and probes for
  // other keys would be held up.
  if (running.valid()) return running.get();
  ProbeAnswer answer;
  // Nothing may escape here: the entry in `running` would stay behind and later callers would get
  // a broken promise. On an exception the answer stays empty.
  try {
    answer = run_probe(shell, flag);
  } catch (...) {
  }
  {
    // Both maps change under one lock, so a caller finds the probe either running or finished,
    // with no gap in which it would start another. Waiters hold their own copy of the shared
    // future, so the erase does not disturb them.
    std::lock_guard lock(all.mutex);
    all.running.erase(key);
    all.finished[key] = FinishedProbe{began, answer};
  }
  promise.set_value(answer);
  return answer;
}

void collect_child_bin_dirs(const fs::path& root, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  // increment(ec) reports a read error through ec instead of throwing; folders found up to then
  // are kept.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    fs::path bin = it->path() / "bin";
    if (holds_node(bin)) out.push_back(bin);
  }
}

// The order of insertion does not set the order of the result, which join() sorts. It only decides
// which spelling of a repeated folder survives.
std::string augmented_path(const SearchInputs& in) {
  DirectorySet set;
  if (in.path) set.insert_list(*in.path);

  if (in.run_probes) {
    std::string shell = in.shell ? *in.shell : DEFAULT_PROBE_SHELL;
    // Both probes run at once; their entries are inserted in probe order.
    std::optional<std::string> interactive;
    // The two flags make different keys, so these calls do not wait for each other, and running
    // them together keeps the wait near one probe limit instead of two. `interactive` is written
    // by the thread and may be read only after the join.
    std::thread second([&] { interactive = probe_shell_path(shell, "-lic", in.asked_at); });
    auto login = probe_shell_path(shell, "-lc", in.asked_at);
    second.join();
    if (login) set.insert_list(*login);
    if (interactive) set.insert_list(*interactive);
  }

  for (const char* dir : FIXED_DIRS) set.insert(dir);
  if (in.home) {
    fs::path home(*in.home);
    // An empty or relative home yields relative paths here, which insert() drops. These folders
    // are added without checking that they exist, unlike the node folders below.
    for (const char* rel : HOME_TOOL_DIRS) set.insert((home / rel).string());

    std::vector<fs::path> node_dirs;
    for (const char* root : NODE_VERSION_ROOTS) collect_child_bin_dirs(home / root, node_dirs);
    std::error_code ec;
    fs::directory_iterator it(home / FNM_VERSIONS_ROOT, ec);
    if (!ec) {
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        fs::path bin = it->path() / "installation" / "bin";
        if (holds_node(bin)) node_dirs.push_back(bin);
      }
    }
    for (const auto& dir : node_dirs) set.insert(dir.string());
  }
  return set.join(in.home);
}

std::string augmented_path() { return augmented_path(inputs_from_environment()); }

std::string resolve_executable(const std::string& name, const std::string& search_path,
                               const std::optional<std::string>& home) {
  std::string stripped = trim_whitespace(name);
  if (stripped.empty()) throw std::runtime_error("executable is required");
  // Any separator, a backslash included, makes the name a path that is tested as it stands and not
  // searched for.
  if (stripped.find('/') == std::string::npos && stripped.find('\\') == std::string::npos) {
    for (std::string_view dir : util::split(search_path, ':')) {
      // An empty entry traditionally means the current directory, which is not searched here.
      if (dir.empty()) continue;
      std::string candidate = (fs::path(dir) / stripped).string();
      if (is_file(candidate)) return util::utf8::decode_lossy(candidate);
    }
    throw std::runtime_error("Unable to spawn " + stripped +
                             " because it was not found in PATH. Install it first, or edit the agent and use the "
                             "full executable path. Searched PATH: " +
                             search_path);
  }
  std::string candidate = stripped;
  // Only a leading "~/" is expanded: with home "/home/u", "~/bin/x" becomes "/home/u/bin/x".
  // Dropping both characters matters, since joining the absolute "/bin/x" would replace the home
  // part. "~name/x" is left unchanged.
  if (stripped.rfind("~/", 0) == 0 && home) candidate = (fs::path(*home) / stripped.substr(2)).string();
  if (is_file(candidate)) return util::utf8::decode_lossy(candidate);
  throw std::runtime_error("Unable to spawn " + stripped + " because it does not exist on the filesystem.");
}

std::string resolve_executable(const std::string& name) {
  auto in = inputs_from_environment();
  std::string stripped = trim_whitespace(name);
  // Only a bare name needs the search path, so a path or an empty name is settled without starting
  // the shell probes.
  bool bare = !stripped.empty() && stripped.find('/') == std::string::npos && stripped.find('\\') == std::string::npos;
  return resolve_executable(name, bare ? augmented_path(in) : std::string(), in.home);
}

}  // namespace pty
