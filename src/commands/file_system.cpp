#include "commands/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>

#include "base/json.h"
#include "commands/path_guards.h"
#include "fs/entries.h"
#include "fs/file_io.h"
#include "fs/path_text.h"
#include "fs/tree.h"
#include "state/app_state.h"
#include "util/base64.h"

namespace commands {

using base::Json;
using fs::Fd;
using fs::SysError;
using ipc::CommandError;

namespace {

// The editor loads files up to this size unless told to force it.
constexpr std::uint64_t EDITOR_LOAD_LIMIT = 52'428'800;
// Forced ("Open anyway"), it loads up to EDITOR_FORCED_LOAD_LIMIT and no further:
// the page needs four to five times the file's size while it takes the text in (a
// 60 MB log took its web process from 270 to 550 MB) and about three times while
// the tab is open, which a machine with 4 GB can still spare.
// Previews (images) are sent as Base64, so their raw size is kept smaller.
constexpr std::uint64_t PREVIEW_LIMIT = 16'777'216;
// A plain text read holds the file in memory twice (bytes and JSON text).
constexpr std::uint64_t PLAIN_READ_LIMIT = EDITOR_LOAD_LIMIT;
// Saves within this many milliseconds of the expected time are no conflict.
constexpr double CONFLICT_TOLERANCE_MS = 2.0;

constexpr const char* TOO_LARGE_PREVIEW_TEXT = "file is too large to preview";
constexpr const char* TOO_LARGE_READ_TEXT = "file is too large to read";
constexpr const char* TOO_LARGE_FOR_EDITOR_TEXT =
    "file is too large for the editor: it opens files of up to 128 MB";
constexpr const char* INVALID_UTF8_TEXT = "stream did not contain valid UTF-8";
constexpr const char* PASTE_NOT_DIR_TEXT = "paste target is not a directory";
constexpr const char* NO_FILE_NAME_TEXT = "source has no file name";
constexpr const char* INTO_ITSELF_TEXT = "cannot paste a folder into itself";

// A regular file opened for reading (never blocks on a FIFO or device); the
// caller's size test runs on `st` before anything is read.
struct OpenedFile {
  Fd fd;
  struct stat st;
};

OpenedFile open_for_reading(const Allowed& a) {
  OpenedFile f;
  f.fd = open_allowed(a, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  f.st = fs::stat_fd(f.fd.get());
  return f;
}

// A path written with a trailing "/" or "/." names a folder, never a new file.
bool names_a_folder(const std::string& path) {
  return !path.empty() && (path.back() == '/' || path == "." ||
                           (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0));
}

ipc::Answer read_dir(ipc::Call& c) {
  std::string path = c.args.text("path");
  Allowed a = ensure_existing_path_allowed(c.state, path);
  Fd dir = open_allowed(a, O_RDONLY | O_DIRECTORY);
  return ipc::Answer::json_text(fs::list_tree_json(dir.get(), fs::lossy_utf8(path), a.roots));
}

ipc::Answer read_file_meta(ipc::Call& c) {
  std::string path = c.args.text("path");
  bool force = c.args.opt_bool("force").value_or(false);
  Allowed a = ensure_existing_path_allowed(c.state, path);
  OpenedFile f = open_for_reading(a);
  auto size = static_cast<std::uint64_t>(f.st.st_size);
  double mtime = fs::mtime_ms(f.st);
  // Written as JSON text around the content, which is escaped once into a string
  // of its own size and never held as a value as well.
  auto answer = [&](std::string content, bool binary, bool too_large, const char* ending) {
    Json rest = Json::object();
    rest["mtimeMs"] = mtime;
    rest["size"] = size;
    rest["isBinary"] = binary;
    rest["tooLarge"] = too_large;
    rest["lineEnding"] = ending;
    std::string tail = rest.dump();
    std::string text;
    text.reserve(content.size() + content.size() / 8 + tail.size() + 16);
    text += "{\"content\":";
    base::append_json_string(text, content);
    content = std::string();  // the bytes go before the answer is sent
    text += ',';
    text.append(tail, 1);
    return ipc::Answer::json_text(std::move(text));
  };
  if (size > EDITOR_LOAD_LIMIT && !force) return answer("", false, true, "lf");
  if (size > EDITOR_FORCED_LOAD_LIMIT) throw CommandError(TOO_LARGE_FOR_EDITOR_TEXT);
  fs::require_regular(f.st);
  std::string bytes;
  // A file that grew past the limit since its size was taken is cut short the same way.
  std::uint64_t limit = force ? EDITOR_FORCED_LOAD_LIMIT : EDITOR_LOAD_LIMIT;
  if (!fs::read_all(f.fd.get(), limit, bytes, size)) {
    if (force) throw CommandError(TOO_LARGE_FOR_EDITOR_TEXT);
    return answer("", false, true, "lf");
  }
  if (fs::looks_binary(bytes) || !fs::is_valid_utf8(bytes)) return answer("", true, false, "lf");
  const char* ending = fs::dominant_line_ending(bytes);
  return answer(std::move(bytes), false, false, ending);
}

Json read_file_base64(ipc::Call& c) {
  std::string path = c.args.text("path");
  Allowed a = ensure_existing_path_allowed(c.state, path);
  OpenedFile f = open_for_reading(a);
  if (static_cast<std::uint64_t>(f.st.st_size) > PREVIEW_LIMIT) throw CommandError(TOO_LARGE_PREVIEW_TEXT);
  fs::require_regular(f.st);
  std::string bytes;
  if (!fs::read_all(f.fd.get(), PREVIEW_LIMIT, bytes)) throw CommandError(TOO_LARGE_PREVIEW_TEXT);
  return util::base64_encode(bytes);
}

Json read_file(ipc::Call& c) {
  std::string path = c.args.text("path");
  Allowed a = ensure_existing_path_allowed(c.state, path);
  OpenedFile f = open_for_reading(a);
  fs::require_regular(f.st);
  if (static_cast<std::uint64_t>(f.st.st_size) > PLAIN_READ_LIMIT) throw CommandError(TOO_LARGE_READ_TEXT);
  std::string bytes;
  if (!fs::read_all(f.fd.get(), PLAIN_READ_LIMIT, bytes)) throw CommandError(TOO_LARGE_READ_TEXT);
  if (!fs::is_valid_utf8(bytes)) throw CommandError(INVALID_UTF8_TEXT);
  return bytes;
}

Json write_file(ipc::Call& c) {
  std::string path = c.args.text("path");
  std::string content = c.args.text("content");
  Allowed a = ensure_existing_path_allowed(c.state, path);
  FileSlot s = slot_of_resolved(a);
  save_in_slot(s, content, true);
  return nullptr;
}

Json write_file_checked(ipc::Call& c) {
  std::string path = c.args.text("path");
  std::string content = c.args.text("content");
  std::optional<double> expected = c.args.opt_number("expectedMtimeMs");
  bool force = c.args.opt_bool("force").value_or(false);
  refuse_nul(path);

  FileSlot s;
  std::optional<Allowed> existing;
  try {
    existing = ensure_existing_path_allowed(c.state, path);
  } catch (const std::exception& first) {
    // Only a path that names nothing yet is a new file; "a.txt/" over a file is
    // no folder, and something that is there but not allowed stays refused.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) throw;
    refuse_undecodable_name(path);
    if (names_a_folder(path)) throw SysError(EISDIR);
    Allowed parent = ensure_target_parent_allowed(c.state, path);
    auto name = fs::file_name(path);
    if (!name) throw SysError(EISDIR);
    s.dir = open_allowed(parent, O_RDONLY | O_DIRECTORY);
    s.name = *name;
  }
  if (existing) s = slot_of_resolved(*existing);

  if (!force && expected) {
    // The caller saw the file at some time: one that went away since (renamed, moved,
    // deleted) changed as much as one rewritten, and is not brought back in silence.
    struct stat st;
    bool there = ::fstatat(s.dir.get(), s.name.c_str(), &st, 0) == 0;
    double current = there ? fs::mtime_ms(st) : 0;
    if (!there || std::fabs(current - *expected) > CONFLICT_TOLERANCE_MS) {
      Json out = Json::object();
      out["mtimeMs"] = current;
      out["conflict"] = true;
      return out;
    }
  }
  struct stat now = save_in_slot(s, content, false);
  Json out = Json::object();
  out["mtimeMs"] = fs::mtime_ms(now);
  out["conflict"] = false;
  return out;
}

Json create_file(ipc::Call& c) {
  std::string path = c.args.text("path");
  std::optional<std::string> name;
  FileSlot s = new_entry_slot(c.state, path, name);
  if (!name) throw SysError(EEXIST);
  if (names_a_folder(path)) {
    struct stat st;
    throw SysError(::fstatat(s.dir.get(), s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST : EISDIR);
  }
  Fd fd(::openat(s.dir.get(), s.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) throw SysError(errno);
  return nullptr;
}

Json create_dir(ipc::Call& c) {
  std::string path = c.args.text("path");
  std::optional<std::string> name;
  FileSlot s = new_entry_slot(c.state, path, name);
  if (!name) return nullptr;  // ends in "..": an existing folder
  if (::mkdirat(s.dir.get(), s.name.c_str(), 0777) == 0) return nullptr;
  int err = errno;
  struct stat st;
  if (err == EEXIST && ::fstatat(s.dir.get(), s.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) return nullptr;
  throw SysError(err);
}

Json rename_path(ipc::Call& c) {
  std::string from = c.args.text("from");
  std::string to = c.args.text("to");
  Allowed src = ensure_existing_path_allowed(c.state, from);
  std::optional<std::string> to_name;
  FileSlot dst = new_entry_slot(c.state, to, to_name);
  EntryRef e = entry_of(from, src, "cannot rename a project folder");
  if (!to_name) throw SysError(EEXIST);
  if (e.name == *to_name && fs::same_dir(e.dir.get(), dst.dir.get())) return nullptr;  // already so named
  if (int err = fs::rename_no_replace(e.dir.get(), e.name, dst.dir.get(), *to_name)) throw SysError(err);
  return nullptr;
}

Json delete_path(ipc::Call& c) {
  std::string path = c.args.text("path");
  Allowed a = ensure_existing_path_allowed(c.state, path);
  EntryRef e = entry_of(path, a, "cannot delete a project folder");
  struct stat st;
  if (::fstatat(e.dir.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw SysError(errno);
  if (S_ISDIR(st.st_mode)) {
    Fd sub(::openat(e.dir.get(), e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) throw SysError(errno);
    fs::remove_contents(sub.get());
    if (::unlinkat(e.dir.get(), e.name.c_str(), AT_REMOVEDIR) != 0) throw SysError(errno);
  } else if (::unlinkat(e.dir.get(), e.name.c_str(), 0) != 0) {
    throw SysError(errno);
  }
  return nullptr;
}

Json paste_path(ipc::Call& c) {
  std::string source = c.args.text("source");
  std::string target_dir = c.args.text("targetDir");
  bool move_item = c.args.boolean("moveItem");
  Allowed src = ensure_existing_path_allowed(c.state, source);
  Allowed dst = ensure_existing_path_allowed(c.state, target_dir);

  Fd tdir = open_allowed(dst, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!S_ISDIR(fs::stat_fd(tdir.get()).st_mode)) throw CommandError(PASTE_NOT_DIR_TEXT);
  struct stat sst;
  bool src_is_dir = ::stat(src.resolved.c_str(), &sst) == 0 && S_ISDIR(sst.st_mode);
  auto raw_name = fs::file_name(source);
  if (!raw_name) throw CommandError(NO_FILE_NAME_TEXT);
  std::string name = fs::lossy_utf8(*raw_name);

  if (src_is_dir) {
    std::string s = resolve_or_throw(source), t = resolve_or_throw(target_dir);
    if (fs::is_same_or_under(t, s)) throw CommandError(INTO_ITSELF_TEXT);
  }
  std::optional<EntryRef> entry;
  if (move_item) {
    if (auto parent = fs::lexical_parent(source)) {
      int e1 = 0, e2 = 0;
      auto p = resolve(*parent, e1);
      auto t = resolve(target_dir, e2);
      if (p && t && *p == *t) return source;  // already in that folder
    }
    entry = entry_of(source, src, "cannot move a project folder");
  }

  std::string candidate = name;
  for (;;) {
    struct stat st;
    if (::fstatat(tdir.get(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      candidate = fs::next_copy_name(candidate, src_is_dir);
      continue;
    }
    if (move_item) {
      int err = fs::rename_no_replace(entry->dir.get(), entry->name, tdir.get(), candidate);
      if (err == EEXIST) continue;  // taken meanwhile: try the next name
      if (err) throw SysError(err);
    } else {
      OpenedFile f = open_for_reading(src);
      fs::CopyWalk w{src.roots, {}};
      try {
        fs::copy_open(f.fd.get(), f.st, tdir.get(), candidate, w);
      } catch (const SysError& e) {
        if (e.code() == EEXIST && ::fstatat(tdir.get(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            w.avoid.empty())
          continue;  // the top name was taken meanwhile
        throw;
      }
    }
    return fs::join(target_dir, candidate);
  }
}

Json watch_dir(ipc::Call& c) {
  std::string project_id = c.args.text("projectId");
  std::string path = c.args.text("path");
  // The watcher reports paths below the resolved folder, so it is given that form.
  Allowed a = ensure_existing_path_allowed(c.state, path);
  auto manager = c.state.watcher_manager->lock();
  if (auto err = manager->watch(project_id, a.resolved, c.app)) throw CommandError(*err);
  return nullptr;
}

Json unwatch_dir(ipc::Call& c) {
  std::string project_id = c.args.text("projectId");
  c.state.watcher_manager->lock()->unwatch(project_id);
  return nullptr;
}

Json reveal_in_file_manager(ipc::Call& c) {
  std::string path = c.args.text("path");
  std::string canonical = ensure_existing_path_allowed(c.state, path).resolved;
  if (!c.app->reveal_in_file_manager(canonical))
    throw CommandError("failed to launch file manager: the desktop could not show " + canonical);
  return nullptr;
}

}  // namespace

void register_file_system_commands(ipc::CommandTable& table) {
  table.add("read_dir", ipc::Mode::Async, {.required = {"path"}}, read_dir);
  table.add("read_file_meta", ipc::Mode::Async, {.required = {"path"}, .optional = {"force"}}, read_file_meta);
  table.add("read_file_base64", ipc::Mode::Async, {.required = {"path"}}, read_file_base64);
  table.add("read_file", ipc::Mode::Async, {.required = {"path"}}, read_file);
  table.add("write_file", ipc::Mode::Async, {.required = {"path", "content"}}, write_file);
  table.add("write_file_checked", ipc::Mode::Async,
            {.required = {"path", "content"}, .optional = {"expectedMtimeMs", "force"}}, write_file_checked);
  table.add("create_file", ipc::Mode::Async, {.required = {"path"}}, create_file);
  table.add("create_dir", ipc::Mode::Async, {.required = {"path"}}, create_dir);
  table.add("rename_path", ipc::Mode::Async, {.required = {"from", "to"}}, rename_path);
  table.add("delete_path", ipc::Mode::Async, {.required = {"path"}}, delete_path);
  table.add("paste_path", ipc::Mode::Async, {.required = {"source", "targetDir", "moveItem"}}, paste_path);
  table.add("watch_dir", ipc::Mode::Async, {.required = {"projectId", "path"}}, watch_dir);
  table.add("unwatch_dir", ipc::Mode::Async, {.required = {"projectId"}}, unwatch_dir);
  table.add("reveal_in_file_manager", ipc::Mode::Async, {.required = {"path"}}, reveal_in_file_manager);
}

}  // namespace commands
