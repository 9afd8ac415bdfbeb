/*
 * Starts programs in pseudo-terminals, passes their output on as numbered events and ends them.
 * start_session() opens the terminal, starts the child and gives a detached run_reader() thread
 * its own duplicate of the master. Thread and PtySession share the child handle, output buffer and
 * wake through shared pointers, so the reader can finish after its session has left the map.
 * Output flows from read through decode_pty_chunk() into the buffer and then to the event; the
 * exit code takes the same last two steps. The map has no lock of its own here.
 */
#include "pty/manager.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "pty/path_resolver.h"
#include "runtime/runtime.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace pty {

namespace {

using Clock = std::chrono::steady_clock;

// After SIGTERM to a session's group, its programs get this long to finish.
constexpr auto KILL_GRACE = std::chrono::milliseconds(150);
// After the end of output, how long the reader waits for the child's exit status
// (the terminal closes a moment before the exit can be observed).
constexpr auto EXIT_STATUS_WAIT = std::chrono::seconds(2);
// A woken reader (its session was removed) ends once the terminal has been quiet
// this long, or at the latest after WOKEN_READER_DRAIN, even if some process
// outside the session still holds the terminal open (closing the master then
// hangs the terminal up for that process too).
constexpr int WOKEN_READER_QUIET_MS = 200;
constexpr auto WOKEN_READER_DRAIN = std::chrono::seconds(1);

// Applied after the caller's variables, so a TERM passed to spawn() still ends up as
// xterm-256color.
constexpr const char* TERMINAL_VARIABLES[][2] = {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"},
                                                 {"CLICOLOR", "1"},           {"FORCE_COLOR", "1"},
                                                 {"CI", "0"},                 {"TERM_PROGRAM", "Vantorel"},
                                                 {"TERM_PROGRAM_VERSION", "26.6.1"}};
constexpr const char* REFRESHED_VARIABLES[] = {"HOME", "USER", "LOGNAME", "SHELL", "TMPDIR"};

// Changes the first entry of that name in place, or appends one, so the later of two calls wins
// and neither adds a duplicate.
void set_var(EnvPairs& env, const std::string& name, const std::string& value) {
  for (auto& [k, v] : env)
    if (k == name) {
      v = value;
      return;
    }
  env.emplace_back(name, value);
}

void remove_var(EnvPairs& env, const std::string& name) {
  std::erase_if(env, [&](const auto& kv) { return kv.first == name; });
}

// The order is the precedence: each step overwrites the ones before it. A PATH in `extra`
// therefore replaces the search path for the child, though the program itself was already looked
// up on `search_path`.
EnvPairs session_environment(const std::string& search_path, const EnvPairs& extra) {
  EnvPairs env = current_environment();
  set_var(env, "PATH", search_path);
  for (const char* name : REFRESHED_VARIABLES) {
    const char* v = std::getenv(name);
    // An unset or ill-formed value leaves whatever entry the copied environment had.
    if (v && util::utf8::is_valid(v)) set_var(env, name, v);
  }
  for (const auto& [k, v] : extra) set_var(env, k, v);
  for (const auto& kv : TERMINAL_VARIABLES) set_var(env, kv[0], kv[1]);
  // Comes after `extra`, so a caller's NO_COLOR goes too; it would contradict FORCE_COLOR above.
  remove_var(env, "NO_COLOR");
  return env;
}

// Runs on the detached reader thread, where an escaping exception would end the whole process. A
// failed event loses no data, since the caller has already stored it in the output buffer.
void emit_quietly(base::AppHandle& app, const std::string& event, const base::Json& payload) {
  try {
    app.emit(event, payload);
  } catch (...) {
  }
}

// All a reader needs, held by value or shared ownership: it keeps no reference to the PtySession,
// which may be moved or released at any time. `fd` closes when the reader returns.
struct ReaderContext {
  std::string id;
  UniqueFd fd;
  std::shared_ptr<ReaderWake> wake;
  std::shared_ptr<util::Guarded<ChildProcess>> child;
  std::shared_ptr<SharedOutput> output;
  std::shared_ptr<base::AppHandle> app;
};

// Works in three stages: read until the terminal ends or the woken reader runs out of time, flush
// a cut-off character, then collect the exit status and announce it. The exit event thus follows
// the last data event.
void run_reader(ReaderContext ctx) {
  const std::string data_event = "pty:data:" + ctx.id;
  std::uint64_t next_seq = 1;
  std::string pending;
  char buf[PTY_READ_BYTES];

  auto deliver = [&](std::string text, bool trim) {
    BufferedPtyData chunk{next_seq++, std::move(text)};
    // The payload is built before the chunk is moved away. Storing comes before emitting, so a
    // page that subscribes and then asks for the replay finds every chunk whose event it was too
    // late for; the sequence number identifies one it gets both ways.
    base::Json payload = to_json(chunk);
    ctx.output->append(std::move(chunk), trim);
    emit_quietly(*ctx.app, data_event, payload);
  };

  // Read first and poll only when the terminal has nothing: under a stream of
  // output every chunk then costs one system call.
  bool woken = false;
  bool hung_up = false;
  Clock::time_point drain_end{};
  for (;;) {
    if (!woken && ctx.wake->woken()) {
      woken = true;
      drain_end = Clock::now() + WOKEN_READER_DRAIN;
    }
    // Checked before each read, because under steady output the loop never reaches the poll and
    // its quiet timeout.
    if (woken && Clock::now() >= drain_end) break;
    // Counts on a non-blocking descriptor: a blocking read would sleep here and miss the wake.
    ssize_t n = ::read(ctx.fd.get(), buf, sizeof buf);
    if (n > 0) {
      // A read that only brings part of a character yields no text and uses up no sequence number.
      if (auto text = decode_pty_chunk(pending, std::string_view(buf, static_cast<std::size_t>(n))))
        deliver(std::move(*text), true);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || hung_up) break;  // EIO: the slave is closed
    struct pollfd fds[2] = {{ctx.fd.get(), POLLIN, 0}, {ctx.wake->fd(), POLLIN, 0}};
    // Until woken, this waits without limit on both descriptors. Afterwards it watches only the
    // terminal, since a wake that stays readable would end each poll at once. A poll begun 900 ms
    // into the drain can run to 1100 ms, so the one-second limit may be passed by up to one quiet
    // period.
    int ready = ::poll(fds, woken ? 1 : 2, woken ? WOKEN_READER_QUIET_MS : -1);
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0) break;  // woken and quiet
    // Hung up with nothing left to read: the next read reports the end.
    if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN)) hung_up = true;
  }
  // The output ended inside a character, so no further bytes can complete it; what is left is
  // shown as replacement text.
  if (!pending.empty()) deliver(util::utf8::decode_lossy(pending), false);

  // Stays 0 when the status query throws or no status arrives within the wait.
  int code = 0;
  auto deadline = std::chrono::steady_clock::now() + EXIT_STATUS_WAIT;
  for (;;) {
    pid_t pid;
    try {
      // The lock lasts only for this block. Waiting below with just the copied pid leaves the
      // child free for end_session() to signal and kill meanwhile.
      auto child = ctx.child->lock();
      if (auto exited = child->try_wait()) {
        code = *exited;
        break;
      }
      pid = child->pid();
    } catch (const std::exception&) {
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    wait_for_exit(pid, left);
  }
  // Stored before the event goes out, so a page that missed the event finds the code in the
  // replay.
  ctx.output->end(code);
  emit_quietly(*ctx.app, "pty:exit:" + ctx.id, base::Json{{"code", code}});
}

}  // namespace

base::Json to_json(const SessionResourceUsage& u) {
  base::Json out;
  out["sessionId"] = u.session_id;
  // JSON has no NaN or infinity, so a figure that is not finite becomes null.
  out["cpuPercent"] = std::isfinite(u.cpu_percent) ? base::Json(u.cpu_percent) : base::Json(nullptr);
  out["memoryMb"] = std::isfinite(u.memory_mb) ? base::Json(u.memory_mb) : base::Json(nullptr);
  return out;
}

PreparedLaunch prepare_launch(const std::string& program,
                              std::optional<std::chrono::steady_clock::time_point> asked_at) {
  auto inputs = pty::inputs_from_environment();
  inputs.asked_at = asked_at;
  // The path and the home folder come from the same inputs, so the lookup matches the path it
  // searches.
  return prepare_launch(program, pty::augmented_path(inputs), inputs.home);
}

PreparedLaunch prepare_launch(const std::string& program, const std::string& search_path,
                              const std::optional<std::string>& home) {
  PreparedLaunch launch;
  launch.search_path = search_path;
  try {
    launch.program = pty::resolve_executable(program, launch.search_path, home);
  } catch (const std::exception& e) {
    // Kept as text instead of thrown; start_session() throws it when `program` is empty.
    launch.resolve_error = e.what();
  }
  return launch;
}

// Example: "€" is E2 82 AC. If a read ends after E2 82, nothing is answered and both bytes stay in
// `pending`; the next read's AC completes the character and empties it.
std::optional<std::string> decode_pty_chunk(std::string& pending, std::string_view bytes) {
  if (bytes.empty() && pending.empty()) return std::nullopt;
  pending.append(bytes);
  std::string text;
  std::size_t consumed = util::utf8::decode(pending, text, false);
  pending.erase(0, consumed);
  if (text.empty()) return std::nullopt;
  return text;
}

// Signals every group before releasing the first session, with no SIGTERM and no grace period.
PtyManager::~PtyManager() {
  for (auto& [id, session] : sessions_) {
    if (session.child) session.child->lock()->signal_group(SIGKILL);
  }
  sessions_.clear();
}

std::string PtyManager::spawn(SessionKind kind, std::optional<std::string> project_id, const PreparedLaunch& launch,
                              std::vector<std::string> args, std::string cwd, EnvPairs env, std::uint16_t cols,
                              std::uint16_t rows, std::shared_ptr<base::AppHandle> app) {
  // If the start throws, insert() is not reached and the map is unchanged.
  return insert(start_session(kind, std::move(project_id), launch, std::move(args), std::move(cwd), std::move(env),
                              cols, rows, std::move(app)));
}

std::string PtyManager::insert(PtySession session) {
  std::string id = session.id;
  // emplace() keeps an existing entry, so an old session under this id must go first.
  sessions_.erase(id);
  sessions_.emplace(id, std::move(session));
  return id;
}

PtySession start_session(SessionKind kind, std::optional<std::string> project_id, const PreparedLaunch& launch,
                         std::vector<std::string> args, std::string cwd, EnvPairs env, std::uint16_t cols,
                         std::uint16_t rows, std::shared_ptr<base::AppHandle> app) {
  // Opened before the lookup result is checked, so a terminal failure is reported first. On a
  // throw `pair` closes both ends.
  PtyPair pair = open_pty(cols, rows);
  if (!launch.program) throw std::runtime_error(launch.resolve_error);

  PtyCommand command{*launch.program, args, cwd, session_environment(launch.search_path, env)};
  pid_t pid = start_on_slave(pair.slave.get(), command);
  // From here on a failure releases the child handle, which kills and reaps it.
  auto child = std::make_shared<util::Guarded<ChildProcess>>(pid);

  std::string id = util::new_uuid_v4();
  // Reader, writer and session each own a master descriptor and close it independently. Dropping
  // the session therefore does not end the reader's descriptor, which is why the reader needs the
  // wake.
  UniqueFd reader_fd = duplicate_fd(pair.master.get());
  UniqueFd writer_fd = duplicate_fd(pair.master.get());
  auto wake = std::make_shared<ReaderWake>();
  auto output = std::make_shared<SharedOutput>();

  // Output may be read and emitted before the session is in the map; the shared buffer keeps it
  // for replay().
  std::thread(run_reader, ReaderContext{id, std::move(reader_fd), wake, child, output, app}).detach();

  PtySession session;
  session.id = id;
  session.project_id = std::move(project_id);
  session.master = std::make_shared<util::Guarded<PtyMaster>>(PtyMaster{std::move(pair.master)});
  session.child = child;
  session.writer = std::make_shared<util::Guarded<PtyWriter>>(PtyWriter{std::move(writer_fd)});
  session.output = output;
  session.cwd = std::move(cwd);
  session.program = *launch.program;
  session.args = std::move(args);
  session.pid = static_cast<std::uint32_t>(pid);
  session.kind = kind;
  session.reader_wake = wake;
  return session;  // the slave end closes with `pair`
}

void PtyManager::reap_exited() {
  std::vector<std::string> ids;
  ids.reserve(sessions_.size());
  // The ids are copied first because erasing the current entry would invalidate the iterator of a
  // loop over the map.
  for (const auto& [id, s] : sessions_) ids.push_back(id);
  for (const auto& id : ids) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) continue;
    if (it->second.kind == SessionKind::Terminal || !it->second.handed_over) continue;
    // The child's lock is a temporary of the condition and is released before the erase lets go of
    // the session.
    if (it->second.child->lock()->try_wait().has_value()) sessions_.erase(it);
  }
}

namespace {

// The command line of process `pid`, its words joined by spaces, cut short for a
// question's line; its name when the command line cannot be read.
std::string command_line_of(pid_t pid) {
  // Counted in bytes, not characters; the ellipsis comes on top.
  constexpr std::size_t MAX_CHARS = 80;
  std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream in(proc + "/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // The kernel separates the arguments with NUL bytes. The trailing ones are stripped first so
  // that they do not become spaces.
  std::replace(text.begin(), text.end(), '\0', ' ');
  if (text.empty()) {
    std::ifstream comm(proc + "/comm");
    std::getline(comm, text);
  }
  if (text.size() > MAX_CHARS) {
    // If a three-byte character starts at byte 79, byte 80 is inside it, so the cut moves back and
    // 79 bytes are kept.
    std::size_t cut = MAX_CHARS;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    text = text.substr(0, cut) + "…";
  }
  return text;
}

}  // namespace

std::vector<std::string> PtyManager::running_programs() const {
  std::vector<std::string> names;
  for (const auto& [id, s] : sessions_) {
    if (s.kind != SessionKind::Terminal) {
      // A status query that throws leaves the program counted as not running.
      bool running = false;
      try {
        running = !s.child->lock()->try_wait().has_value();
      } catch (const std::exception&) {
      }
      if (running) names.push_back((s.kind == SessionKind::Agent ? "Agent “" : "Saved command “") + s.name + "”");
      continue;
    }
    if (!s.pid) continue;
    pid_t foreground = tcgetpgrp(s.master->lock()->fd.get());
    // An idle shell is its own foreground group, with an id equal to its pid. Zero or less means
    // no group could be found. Any other group's id is also its leader's pid, which is what gets
    // looked up.
    if (foreground <= 0 || foreground == static_cast<pid_t>(*s.pid)) continue;
    names.push_back("Terminal: " + command_line_of(foreground));
  }
  // The map's order is unspecified; sorting gives a stable list.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<PtySession> PtyManager::take(const std::string& id) {
  auto node = sessions_.extract(id);
  if (node.empty()) return std::nullopt;
  return std::optional<PtySession>(std::move(node.mapped()));
}

void PtyManager::kill(const std::string& id) {
  if (auto session = take(id)) end_session(std::move(*session));
}

void end_session(PtySession session) {
  if (session.pid) {
    // The child's lock is dropped at the end of this statement, so the reader can query the status
    // during the wait.
    session.child->lock()->signal_group(SIGTERM);
    // A program that ends on SIGTERM ends the pause early.
    wait_for_exit(static_cast<pid_t>(*session.pid), KILL_GRACE);
  }
  // Runs even when the program ended in time, since other members of its group may still be alive.
  session.child->lock()->kill();
}  // releasing the session wakes the reader and releases the handles

// The caller shares ownership, so the handle stays valid even if the session is removed meanwhile;
// null for an unknown id.
std::shared_ptr<util::Guarded<PtyMaster>> PtyManager::get_master(const std::string& id) const {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second.master;
}

std::shared_ptr<util::Guarded<PtyWriter>> PtyManager::get_writer(const std::string& id) const {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second.writer;
}

std::optional<SessionInfo> PtyManager::get_session_info(const std::string& id) const {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  const auto& s = it->second;
  return SessionInfo{s.program, s.args, s.cwd, s.project_id};
}

std::optional<OutputReplay> PtyManager::replay(const std::string& id) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  // Set even while the program still runs; from then on reap_exited() may remove the session once
  // it exits, unless it is a terminal.
  it->second.handed_over = true;
  return it->second.output->replay();
}

// Unlike replay(), this does not mark the session as handed over, so it never makes one reapable.
std::vector<BufferedPtyData> PtyManager::snapshot(const std::string& id) const {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return {};
  return it->second.output->copy();
}

}  // namespace pty
