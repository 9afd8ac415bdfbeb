// The file commands on real folders: confinement, listing, reading, writing,
// rename, delete and paste, reveal and the folder picker.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <gtest/gtest.h>
#include <sstream>

#include "commands/file_system.h"
#include "commands/path_guards.h"
#include "commands/registry.h"
#include "fs/file_io.h"
#include "fs/tree.h"
#include "support/test_app.h"
#include "util/errors.h"
#include "util/fd.h"

namespace stdfs = std::filesystem;
using base::Json;
using testing_support::TestCore;
using testing_support::TempDir;

namespace {

// Runs the file commands on temporary folders and checks both the answer and what is left on disk.
// A test builds its tree below tmp, registers folders as projects straight in the database and
// calls commands by name with JSON arguments. Outcome folds a call into one string, so a table of
// cases can mix successes with error texts. Cases in a table share one tree and run in order, so a
// later case may rely on what an earlier one made or left alone. The last test calls the save
// function directly, in a child process that is killed during the write.
const std::string OUTSIDE = commands::OUTSIDE_PROJECTS_TEXT;
const std::string ENOENT_TEXT = util::os_error_text(ENOENT);
const std::string EEXIST_TEXT = util::os_error_text(EEXIST);
const std::string EISDIR_TEXT = util::os_error_text(EISDIR);

// Makes missing parent folders, so a test can name a nested file at once. The stream is a
// temporary that closes at the end of its statement, so the bytes have left its buffer before a
// command reads the file.
void write_text(const stdfs::path& p, const std::string& s) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

std::string read_text(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives the names in the order the object holds them, so comparing the result checks the field
// order of an answer as well as its fields.
std::vector<std::string> keys(const Json& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

// A core with projects registered straight in the database.
class Files : public ::testing::Test {
 protected:
  TestCore core;
  TempDir tmp;
  // Counted up before use, so the first project of a test is "p1", the id that the watch_dir case
  // names.
  int next_id = 0;

  // The row goes in without any look at the folder. That lets tests register a link, a nested
  // folder or one that does not exist.
  std::string add_project(const stdfs::path& folder) {
    std::string id = "p" + std::to_string(++next_id);
    core.state->pool->execute("INSERT INTO projects (id, name, path) VALUES (?, ?, ?)",
                              {id, id, folder.string()});
    return id;
  }
  // Joins without normalising, so "..", a trailing separator or a doubled step reaches the command
  // as written.
  std::string p(const std::string& rel) const { return (tmp / rel).string(); }
  // The outcome of one call: "" for success, else the error text.
  std::string outcome(const std::string& cmd, const Json& args) {
    auto out = core.call(cmd, args);
    return out.ok ? "" : out.error();
  }
};

// ---------------------------------------------------------------------------
// Confinement

TEST_F(Files, GuardsAdmitOnlyPathsThatResolveIntoAProjectFolder) {
  write_text(tmp / "app/sub/file.txt", "in");
  // "app-old" begins with the text "app", so a check by plain string prefix would wrongly admit
  // it. The comparison has to end at a separator.
  write_text(tmp / "app-old/x.txt", "sibling");
  write_text(tmp / "secret/s.txt", "secret");
  write_text(tmp / "other/o.txt", "other");
  write_text(tmp / "q/qf.txt", "q");
  // Two links lead out to secret, and in_link leads from one project into another. What counts is
  // where a link ends: the first two are refused and in_link is allowed.
  stdfs::create_symlink(tmp / "secret/s.txt", tmp / "app/out_link");
  stdfs::create_directory_symlink(tmp / "secret", tmp / "app/out_dir");
  stdfs::create_symlink(tmp / "other/o.txt", tmp / "app/in_link");
  stdfs::create_directory_symlink(tmp / "q", tmp / "via_q");
  stdfs::create_directories(tmp / "app/inner");
  add_project(tmp / "app");
  add_project(tmp / "other");
  // The stored path is itself a link to q. Both via_q/qf.txt and q/qf.txt must be admitted, which
  // works only if the project's path is resolved as well as the one asked for.
  add_project(tmp / "via_q");        // stored through a link
  add_project(tmp / "app/inner");    // nested
  // A project folder that cannot be resolved must be passed over and not spoil the check for the
  // others.
  add_project(tmp / "gone");         // no longer on disk

  struct Case {
    std::string cmd;
    Json args;
    std::string expected;  // "" = allowed
  };
  // Paths are judged after resolving: app/sub/../../secret/s.txt ends in secret and is outside,
  // while app/sub/.. ends in app and so counts as deleting the project. A missing file inside a
  // project gives the system's own error, not the outside text. For a new entry the parent
  // decides, which is why "/" has an error of its own.
  std::vector<Case> cases = {
      {"read_file", {{"path", p("app/sub/file.txt")}}, ""},
      {"read_file", {{"path", p("app-old/x.txt")}}, OUTSIDE},
      {"read_file", {{"path", p("app/../secret/s.txt")}}, OUTSIDE},
      {"read_file", {{"path", p("app/sub/../../secret/s.txt")}}, OUTSIDE},
      {"read_file", {{"path", p("app/out_link")}}, OUTSIDE},
      {"read_file", {{"path", p("app/out_dir/s.txt")}}, OUTSIDE},
      {"read_file", {{"path", p("app/in_link")}}, ""},
      {"read_file", {{"path", p("via_q/qf.txt")}}, ""},
      {"read_file", {{"path", p("q/qf.txt")}}, ""},
      {"read_file", {{"path", p("app/missing.txt")}}, ENOENT_TEXT},
      {"read_file", {{"path", p("app/sub/file.txt") + std::string(1, '\0') + "x"}},
       "path must not contain a NUL character"},
      {"read_dir", {{"path", p("app")}}, ""},
      {"read_dir", {{"path", p("app/inner")}}, ""},
      {"read_dir", {{"path", p("app-old")}}, OUTSIDE},
      {"create_file", {{"path", p("app/new.txt")}}, ""},
      {"create_file", {{"path", p("app/new/sub/file")}}, ENOENT_TEXT},
      {"create_file", {{"path", p("app-old/n.txt")}}, OUTSIDE},
      {"create_file", {{"path", p("app/out_dir/n.txt")}}, OUTSIDE},
      {"create_file", {{"path", p("app/../n.txt")}}, OUTSIDE},
      {"create_file", {{"path", "/"}}, commands::NO_PARENT_TEXT},
      {"create_dir", {{"path", p("app/made")}}, ""},
      {"write_file_checked", {{"path", p("app/out_link")}, {"content", "x"}}, OUTSIDE},
      {"write_file_checked", {{"path", p("app-old/new.txt")}, {"content", "x"}}, OUTSIDE},
      // A trailing separator names a folder: neither save writes the file before it.
      {"write_file", {{"path", p("app/sub/file.txt/")}, {"content", "x"}}, util::os_error_text(ENOTDIR)},
      {"write_file_checked", {{"path", p("app/sub/file.txt/")}, {"content", "x"}}, util::os_error_text(ENOTDIR)},
      {"write_file_checked", {{"path", p("app/fresh.txt/")}, {"content", "x"}}, util::os_error_text(EISDIR)},
      {"rename_path", {{"from", p("app/sub/file.txt")}, {"to", p("secret/moved.txt")}}, OUTSIDE},
      {"rename_path", {{"from", p("app-old/x.txt")}, {"to", p("app/x.txt")}}, OUTSIDE},
      {"delete_path", {{"path", p("app/out_dir")}}, OUTSIDE},
      {"paste_path", {{"source", p("app/sub/file.txt")}, {"targetDir", p("secret")}, {"moveItem", false}}, OUTSIDE},
      {"paste_path", {{"source", p("secret/s.txt")}, {"targetDir", p("app")}, {"moveItem", false}}, OUTSIDE},
      {"watch_dir", {{"projectId", "p1"}, {"path", p("secret")}}, OUTSIDE},
      {"reveal_in_file_manager", {{"path", p("app-old/x.txt")}}, OUTSIDE},
      // A project folder itself is never removed or moved away.
      {"delete_path", {{"path", p("app")}}, "cannot delete a project folder"},
      {"delete_path", {{"path", p("app/sub/..")}}, "cannot delete a project folder"},
      {"delete_path", {{"path", p("app/inner")}}, "cannot delete a project folder"},
      {"rename_path", {{"from", p("app")}, {"to", p("app/renamed")}}, "cannot rename a project folder"},
      {"rename_path", {{"from", p("other/")}, {"to", p("app/o")}}, "cannot rename a project folder"},
      {"paste_path", {{"source", p("other")}, {"targetDir", p("app")}, {"moveItem", true}}, "cannot move a project folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.cmd, c.args), c.expected) << c.cmd << " " << c.args.dump();
  // The right error text is not enough: a refused call must also have changed nothing. These
  // checks look for damage from the refused writes, moves and deletes above.
  EXPECT_EQ(read_text(tmp / "secret/s.txt"), "secret");
  EXPECT_EQ(read_text(tmp / "app/sub/file.txt"), "in");
  EXPECT_FALSE(stdfs::exists(tmp / "app/fresh.txt"));
  EXPECT_TRUE(stdfs::exists(tmp / "app"));
  EXPECT_TRUE(stdfs::exists(tmp / "other/o.txt"));
}

TEST_F(Files, WithoutUsableProjectsEveryPathIsOutside) {
  write_text(tmp / "a/f.txt", "x");
  EXPECT_EQ(outcome("read_file", {{"path", p("a/f.txt")}}), OUTSIDE);
  // A project that is not on disk admits nothing, so the answer is the same as with no project at
  // all.
  add_project(tmp / "vanished");
  EXPECT_EQ(outcome("read_file", {{"path", p("a/f.txt")}}), OUTSIDE);
  add_project(tmp / "a");
  EXPECT_EQ(outcome("read_file", {{"path", p("a/f.txt")}}), "");
  // The folder made again at this path is a different directory. A descriptor kept from the
  // earlier call would still refer to the removed one and miss the new file.
  stdfs::remove_all(tmp / "a");
  write_text(tmp / "a/f.txt", "x");  // recreated: resolved afresh on each call
  EXPECT_EQ(outcome("read_file", {{"path", p("a/f.txt")}}), "");
}

// ---------------------------------------------------------------------------
// Listing

TEST_F(Files, TreeIsSortedFoldersFirstWithFixedNamesLeftOut) {
  stdfs::create_directories(tmp / "app/b");
  stdfs::create_directories(tmp / "app/A");
  stdfs::create_directories(tmp / "app/node_modules/x");
  stdfs::create_directories(tmp / "app/A/node_modules");
  stdfs::create_directories(tmp / "app/Target");
  stdfs::create_directories(tmp / "app/my.lib");
  // "target" is a plain file here and is still left out, while the folder "Target" stays: the
  // fixed names match by exact case, and not just for folders.
  for (const char* f : {"c.txt", "B.txt", "a.txt", "target", ".env", "A/a.b.c"}) write_text(tmp / "app" / f, "");
  add_project(tmp / "app");

  Json tree = core.ok("read_dir", {{"path", p("app") + "/"}});
  std::vector<std::string> names;
  for (const auto& n : tree) names.push_back(n["name"]);
  // Letter case is ignored in the order: by bytes "B.txt" would come before "a.txt". The dot of
  // ".env" sorts before letters, which puts it first among the files.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "my.lib", "Target", ".env", "a.txt", "B.txt", "c.txt"}));
  EXPECT_EQ(keys(tree[0]), (std::vector<std::string>{"name", "path", "isDir", "children", "extension"}));
  EXPECT_EQ(tree[0]["path"], p("app/A"));  // one separator after a trailing one
  EXPECT_EQ(tree[0]["children"].size(), 1u);  // node_modules left out below too
  EXPECT_EQ(tree[0]["children"][0]["path"], p("app/A/a.b.c"));
  EXPECT_EQ(tree[0]["children"][0]["extension"], "c");
  EXPECT_EQ(tree[1]["children"], Json::array());  // empty folder: empty list, not null
  // Indexes follow the sorted names above: 2 is "my.lib", whose dot gives no extension because it
  // is a folder, 4 is ".env", whose one dot leads the name, and 5 is "a.txt".
  EXPECT_TRUE(tree[2]["extension"].is_null());    // folders have no extension
  EXPECT_TRUE(tree[4]["extension"].is_null());    // .env
  EXPECT_TRUE(tree[5]["children"].is_null());

  EXPECT_EQ(outcome("read_dir", {{"path", p("app/a.txt")}}), util::os_error_text(ENOTDIR));
}

// The first of each pair is the name on disk, the second the name expected in the listing. Each
// invalid byte becomes one U+FFFD, so \xFF\xFE gives two. Control characters and 0x7F are valid
// UTF-8 and come back unchanged.
TEST_F(Files, TheTreeIsWrittenAsTheJsonLibraryWouldWriteIt) {
  // Names that need escaping, or are not valid UTF-8, in a folder and below it.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"quote\"d.txt", "quote\"d.txt"},
      {"back\\slash", "back\\slash"},
      {"tab\tand\nline\x01\x1f", "tab\tand\nline\x01\x1f"},
      {"caf\xC3\xA9 \xE2\x82\xAC.md", "caf\xC3\xA9 \xE2\x82\xAC.md"},
      {"bad\xFF\xFE" "bytes.\x7F", "bad\xEF\xBF\xBD\xEF\xBF\xBD" "bytes.\x7F"},
  };
  for (const auto& [raw, _] : names) write_text(tmp / "app/sub" / raw, "");
  write_text(tmp / "app/top.txt", "");
  add_project(tmp / "app");

  util::UniqueFd dir(::open(p("app").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string text = fs::list_tree_json(dir.get(), p("app"), {p("app")});
  Json tree = Json::parse(text);
  // Dumping the parsed tree must give the same bytes back. This catches another way of escaping, a
  // stray space or a different field order, which comparing parsed values alone could miss.
  EXPECT_EQ(tree.dump(), text);
  EXPECT_EQ(tree, core.ok("read_dir", {{"path", p("app")}}));
  // Sets are compared because the order of such names is not the point here. tree[0] is "sub", as
  // folders come before top.txt.
  std::set<std::string> shown;
  for (const auto& n : tree[0]["children"]) shown.insert(n["name"].get<std::string>());
  std::set<std::string> expected;
  for (const auto& [_, name] : names) expected.insert(name);
  EXPECT_EQ(shown, expected);
}

TEST_F(Files, TreeStopsAtTheDepthLimitAtLoopsAndAtLinksLeadingOut) {
  stdfs::path deep = tmp / "app";
  // Makes a chain of ten nested folders, d0 to d9, one more than the listing shows.
  for (int i = 0; i < 10; ++i) deep /= "d" + std::to_string(i);
  stdfs::create_directories(deep);
  stdfs::create_directories(tmp / "outside/x");
  stdfs::create_directories(tmp / "app/real");
  // Followed without a check, this link would give app/real/up/real/up and so on down to the depth
  // limit.
  stdfs::create_directory_symlink(tmp / "app", tmp / "app/real/up");
  stdfs::create_directory_symlink(tmp / "outside", tmp / "app/out");
  stdfs::create_directory_symlink(tmp / "app/d0", tmp / "app/to_d0");
  stdfs::create_symlink(tmp / "nowhere", tmp / "app/broken");
  add_project(tmp / "app");

  Json tree = core.ok("read_dir", {{"path", p("app")}});
  auto find = [](const Json& list, const std::string& name) -> Json {
    for (const auto& n : list)
      if (n["name"] == name) return n;
    return nullptr;
  };
  Json node = find(tree, "d0");
  int depth = 0;
  // Null children mark a folder that was not read, unlike the empty list of an empty folder. The
  // walk starts at d0 with depth 0 and stops at d8 after eight steps, although d8 holds d9 on
  // disk.
  while (!node["children"].is_null()) {
    node = node["children"][0];
    ++depth;
  }
  EXPECT_EQ(depth, 8);  // entries at depths 0..8: nine levels
  EXPECT_EQ(node["name"], "d8");

  Json up = find(find(tree, "real")["children"], "up");
  EXPECT_TRUE(up["isDir"]);
  EXPECT_TRUE(up["children"].is_null());  // leads back up the tree
  Json out = find(tree, "out");
  EXPECT_TRUE(out["isDir"]);
  EXPECT_TRUE(out["children"].is_null());  // leads out of the projects
  EXPECT_EQ(find(tree, "to_d0")["children"].size(), 1u);  // a link inside is followed
  // A link to nothing is still listed, as an entry that is not a folder.
  EXPECT_FALSE(find(tree, "broken")["isDir"]);
}

// ---------------------------------------------------------------------------
// Reading

TEST_F(Files, ANameThatIsNotUtf8IsListedAndThenRefusedByName) {
  // Names are bytes on Linux; the page only has text, so such a name is listed with
  // U+FFFD and every command on the listed path says why it cannot act.
  write_text(tmp / "app/bad\xff.txt", "kept");
  write_text(tmp / "app/dir\xfe/inner.txt", "kept");
  add_project(tmp / "app");
  Json listed = core.ok("read_dir", {{"path", p("app")}});
  std::vector<std::string> names;
  for (const auto& n : listed) names.push_back(n["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"dir\xEF\xBF\xBD", "bad\xEF\xBF\xBD.txt"}));
  // The later calls use the paths exactly as listed, with U+FFFD in them. No file has that name,
  // so without special care the answer would be a plain "not found".
  const std::string file = listed[1]["path"], dir = listed[0]["path"];
  ASSERT_EQ(file, p("app/bad\xEF\xBF\xBD.txt"));

  // The text names the part of the path that is at fault, not always the last one: for inner.txt
  // inside the badly named folder it is the folder's name.
  auto refused = [](const std::string& name) {
    return "The name \"" + name + "\" is not valid UTF-8 and cannot be handled here. Rename it in a terminal.";
  };
  struct Case {
    std::string cmd;
    Json args;
    std::string expected;
  };
  // The last three cases keep the refusal from going too far. The create must succeed for the read
  // after it to work, and the missing name matches nothing on disk even with its bytes replaced,
  // so it stays a plain missing file.
  const std::vector<Case> cases = {
      {"read_file", {{"path", file}}, refused("bad\xEF\xBF\xBD.txt")},
      {"read_file_meta", {{"path", file}}, refused("bad\xEF\xBF\xBD.txt")},
      {"write_file", {{"path", file}, {"content", "x"}}, refused("bad\xEF\xBF\xBD.txt")},
      {"write_file_checked", {{"path", file}, {"content", "x"}}, refused("bad\xEF\xBF\xBD.txt")},
      {"rename_path", {{"from", file}, {"to", p("app/good.txt")}}, refused("bad\xEF\xBF\xBD.txt")},
      {"delete_path", {{"path", file}}, refused("bad\xEF\xBF\xBD.txt")},
      {"paste_path", {{"source", file}, {"targetDir", p("app")}, {"moveItem", false}}, refused("bad\xEF\xBF\xBD.txt")},
      {"read_dir", {{"path", dir}}, refused("dir\xEF\xBF\xBD")},
      {"read_file", {{"path", dir + "/inner.txt"}}, refused("dir\xEF\xBF\xBD")},
      {"create_file", {{"path", dir + "/new.txt"}}, refused("dir\xEF\xBF\xBD")},
      // A name that really holds U+FFFD is an ordinary name, and a missing one stays missing.
      {"create_file", {{"path", p("app/real\xEF\xBF\xBD.txt")}}, ""},
      {"read_file", {{"path", p("app/real\xEF\xBF\xBD.txt")}}, ""},
      {"read_file", {{"path", p("app/gone\xEF\xBF\xBD.txt")}}, ENOENT_TEXT},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.cmd, c.args), c.expected) << c.cmd << " " << c.args.dump();
  // Read by their raw bytes, both files must still be there with their content, so none of the
  // refused writes, the rename or the delete got through.
  EXPECT_EQ(read_text(tmp / "app/bad\xff.txt"), "kept");
  EXPECT_EQ(read_text(tmp / "app/dir\xfe/inner.txt"), "kept");
  EXPECT_FALSE(stdfs::exists(tmp / "app/good.txt"));
}

TEST_F(Files, ReadingDetectsBinaryTextAndLineEndings) {
  // A zero byte marks a file as binary if it lies in the first 8192 bytes. Index 8191 is the last
  // of these, so that file is binary; index 8192 is just past them, so the other is text and comes
  // back whole, zero included.
  std::string zero_8191(8192, 'a'), zero_8192(8193, 'a');
  zero_8191[8191] = '\0';
  zero_8192[8192] = '\0';
  struct Case {
    std::string name, bytes;
    std::string content;
    bool binary;
    std::string ending;
  };
  // The more frequent ending wins: "crlf" has two CRLF against one LF, while "lf" has one of each
  // and the tie goes to lf. For latin1 the bytes are not UTF-8, so it counts as binary, its
  // content is empty and its CRLF has no effect on the ending. Size stays the real byte count in
  // any case.
  std::vector<Case> cases = {
      {"empty", "", "", false, "lf"},
      {"crlf", "a\r\nb\r\nc\n", "a\r\nb\r\nc\n", false, "crlf"},
      {"lf", "a\r\nb\n", "a\r\nb\n", false, "lf"},
      {"zero8191", zero_8191, "", true, "lf"},
      {"zero8192", zero_8192, zero_8192, false, "lf"},
      {"latin1", "caf\xE9\r\n", "", true, "lf"},
  };
  for (const auto& c : cases) write_text(tmp / "app" / c.name, c.bytes);
  add_project(tmp / "app");
  for (const auto& c : cases) {
    Json r = core.ok("read_file_meta", {{"path", p("app/" + c.name)}});
    EXPECT_EQ(keys(r), (std::vector<std::string>{"content", "mtimeMs", "size", "isBinary", "tooLarge", "lineEnding"}));
    EXPECT_EQ(r["content"], c.content) << c.name;
    EXPECT_EQ(r["isBinary"], c.binary) << c.name;
    EXPECT_EQ(r["size"], c.bytes.size()) << c.name;
    EXPECT_EQ(r["lineEnding"], c.ending) << c.name;
    EXPECT_FALSE(r["tooLarge"]);
  }
  // The same file that read_file_meta reports as binary is an error for read_file, which has no
  // field to say so.
  EXPECT_EQ(core.err("read_file", {{"path", p("app/latin1")}}), "stream did not contain valid UTF-8");
  EXPECT_EQ(core.ok("read_file", {{"path", p("app/crlf")}}), "a\r\nb\r\nc\n");
  EXPECT_EQ(core.ok("read_file_base64", {{"path", p("app/empty")}}), "");
  for (const char* cmd : {"read_file_meta", "read_file", "read_file_base64"})
    EXPECT_EQ(core.err(cmd, {{"path", p("app")}}), EISDIR_TEXT) << cmd;
}

TEST_F(Files, ReadingHonoursTheSizeLimitsAtTheirExactBytes) {
  // These are 50 MiB (50 × 1,048,576) and 16 MiB. Each limit is tested with a file of exactly that
  // size, which passes, and one a byte larger, which does not.
  const std::size_t editor = 52'428'800, preview = 16'777'216;
  write_text(tmp / "app/at_limit", std::string(editor, 'a'));
  write_text(tmp / "app/over_limit", std::string(editor + 1, 'a'));
  write_text(tmp / "app/preview", std::string(preview, 'b'));
  write_text(tmp / "app/preview_over", std::string(preview + 1, 'b'));
  add_project(tmp / "app");

  Json at = core.ok("read_file_meta", {{"path", p("app/at_limit")}});
  EXPECT_FALSE(at["tooLarge"]);
  EXPECT_EQ(at["content"].get<std::string>().size(), editor);
  // Too large is an answer and not an error. Content, binary flag and ending keep their plain
  // values, while size is still the true one.
  Json over = core.ok("read_file_meta", {{"path", p("app/over_limit")}});
  EXPECT_TRUE(over["tooLarge"]);
  EXPECT_EQ(over["content"], "");
  EXPECT_FALSE(over["isBinary"]);
  EXPECT_EQ(over["lineEnding"], "lf");
  EXPECT_EQ(over["size"], editor + 1);
  Json forced = core.ok("read_file_meta", {{"path", p("app/over_limit")}, {"force", true}});
  EXPECT_EQ(forced["content"].get<std::string>().size(), editor + 1);
  // Forced, the editor's own limit holds: 128 MiB are read, a byte more is refused
  // with the text that names the limit (without force it is only too large).
  const std::size_t forced_limit = 134'217'728;
  for (auto [name, size] : {std::pair{"forced_at", forced_limit}, std::pair{"forced_over", forced_limit + 1}}) {
    // resize_file needs an existing file, so an empty one is made first.
    std::ofstream(tmp / "app" / name).close();
    stdfs::resize_file(tmp / "app" / name, size);  // sparse: zeros, read as binary
  }
  // The binary flag proves that the zeros were looked at, so force really led to a read and did
  // not just hide the size check.
  Json at_forced = core.ok("read_file_meta", {{"path", p("app/forced_at")}, {"force", true}});
  EXPECT_TRUE(at_forced["isBinary"]);
  EXPECT_FALSE(at_forced["tooLarge"]);
  EXPECT_EQ(core.err("read_file_meta", {{"path", p("app/forced_over")}, {"force", true}}),
            "file is too large for the editor: it opens files of up to 128 MB");
  EXPECT_TRUE(core.ok("read_file_meta", {{"path", p("app/forced_over")}})["tooLarge"]);
  EXPECT_EQ(core.err("read_file", {{"path", p("app/over_limit")}}), "file is too large to read");

  // Base64 turns each 3 bytes, or the rest of them, into 4 characters: 16,777,216 / 3 rounds up to
  // 5,592,406, and four times that is 22,369,624.
  EXPECT_EQ(core.ok("read_file_base64", {{"path", p("app/preview")}}).get<std::string>().size(), 22'369'624u);
  EXPECT_EQ(core.err("read_file_base64", {{"path", p("app/preview_over")}}), "file is too large to preview");
}

TEST_F(Files, ReadingAFifoFailsAtOnceAndOldTimesReadAsZero) {
  stdfs::create_directories(tmp / "app");
  // Opening a pipe for reading normally blocks until a writer comes, and none does here. A command
  // that opened it the plain way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(p("app/pipe").c_str(), 0600), 0);
  write_text(tmp / "app/old.txt", "x");
  // Both times are set to one day before 1970. The answer must be 0, not -86,400,000.
  timespec times[2] = {{-86400, 0}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p("app/old.txt").c_str(), times, 0), 0);
  add_project(tmp / "app");
  for (const char* cmd : {"read_file_meta", "read_file", "read_file_base64"})
    EXPECT_EQ(core.err(cmd, {{"path", p("app/pipe")}}), "path is not a regular file") << cmd;
  EXPECT_EQ(core.ok("read_file_meta", {{"path", p("app/old.txt")}})["mtimeMs"], 0.0);
}

// ---------------------------------------------------------------------------
// Writing

void set_mtime_ms(const std::string& path, long ms) {
  // Splits milliseconds into seconds and nanoseconds: 1002 becomes 1 s and 2,000,000 ns. The two
  // entries are the access and the modification time.
  timespec t[2] = {{ms / 1000, (ms % 1000) * 1'000'000}, {ms / 1000, (ms % 1000) * 1'000'000}};
  // A failed ASSERT leaves just this function, so the calling test goes on, with the failure
  // recorded.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

TEST_F(Files, CheckedSavesDetectConflictsBeyondTheTolerance) {
  write_text(tmp / "app/doc.txt", "old");
  add_project(tmp / "app");
  const std::string doc = p("app/doc.txt");
  struct Case {
    long on_disk;
    Json expected;  // expectedMtimeMs (or null)
    bool force;
    bool conflict;
  };
  // A gap of exactly 2 ms passes in both directions and 3 ms does not. The expected time may have
  // a fraction: 1003 against 1001.5 is 1.5 ms apart and passes. Null turns the check off, while 0
  // does not, so 1000 against 0 is a conflict.
  std::vector<Case> cases = {
      {1002, 1000, false, false},   // 2 ms apart: the same version
      {998, 1000, false, false},
      {1003, 1000, false, true},    // 3 ms apart: changed on disk
      {1003, 1001.5, false, false},
      {3'600'000, 1000, true, false},  // forced
      {3'600'000, nullptr, false, false},  // no expectation
      {1000, 0, false, true},              // 0 is a time like any other
      {2, 0, false, false},
  };
  for (const auto& c : cases) {
    // The round before may have saved, so content and time are set anew. The write comes first
    // because it would overwrite the time set by set_mtime_ms.
    write_text(tmp / "app/doc.txt", "old");
    set_mtime_ms(doc, c.on_disk);
    Json r = core.ok("write_file_checked",
                     {{"path", doc}, {"content", "new\r\n"}, {"expectedMtimeMs", c.expected}, {"force", c.force}});
    EXPECT_EQ(keys(r), (std::vector<std::string>{"mtimeMs", "conflict"}));
    EXPECT_EQ(r["conflict"], c.conflict) << c.on_disk << " vs " << c.expected.dump();
    if (c.conflict) {
      // On a conflict the answer carries the time found on disk, not the one the caller expected,
      // and the content is left alone.
      EXPECT_EQ(r["mtimeMs"], static_cast<double>(c.on_disk));
      EXPECT_EQ(read_text(doc), "old");
    } else {
      EXPECT_EQ(read_text(doc), "new\r\n");  // byte for byte
      struct stat st;
      ::stat(doc.c_str(), &st);
      // The returned time is in whole milliseconds with the rest cut off: 5 s and 1,999,999 ns
      // give 5001. It has to match the file as it is after the save, since a caller can send it
      // back as the next expected time.
      EXPECT_EQ(r["mtimeMs"], static_cast<double>(st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1'000'000));
    }
  }
}

TEST_F(Files, SavesReplaceTheFileWholeKeepingItsModeAndLinks) {
  write_text(tmp / "app/doc.txt", "old");
  ::chmod(p("app/doc.txt").c_str(), 0640);
  write_text(tmp / "app/target.txt", "t");
  stdfs::create_symlink(tmp / "app/target.txt", tmp / "app/link.txt");
  add_project(tmp / "app");

  EXPECT_EQ(core.ok("write_file", {{"path", p("app/doc.txt")}, {"content", "saved"}}), nullptr);
  EXPECT_EQ(read_text(tmp / "app/doc.txt"), "saved");
  // A save that puts a new file in place of the old one would give it default permissions unless
  // the mode is carried over. 0640 is set beforehand so that such a loss would show.
  EXPECT_EQ(stdfs::status(tmp / "app/doc.txt").permissions() & stdfs::perms::all, stdfs::perms(0640));

  core.ok("write_file_checked", {{"path", p("app/link.txt")}, {"content", "through"}});
  // The save has to go to the file the link leads to. Replacing the entry by its own name would
  // turn the link into a regular file and leave target.txt with its old text.
  EXPECT_TRUE(stdfs::is_symlink(tmp / "app/link.txt"));
  EXPECT_EQ(read_text(tmp / "app/target.txt"), "through");

  // write_file works on existing files alone and makes none, unlike write_file_checked below.
  EXPECT_EQ(core.err("write_file", {{"path", p("app/missing.txt")}, {"content", "x"}}), ENOENT_TEXT);
  EXPECT_FALSE(stdfs::exists(tmp / "app/missing.txt"));
  // A file the caller saw at some time and that went away since is not made again,
  // unless the caller forces it or names no time.
  Json gone = core.ok("write_file_checked", {{"path", p("app/missing.txt")}, {"content", "x"}, {"expectedMtimeMs", 5}});
  // There is no file to take a time from, so the conflict reports 0.
  EXPECT_EQ(gone, (Json{{"mtimeMs", 0.0}, {"conflict", true}}));
  EXPECT_FALSE(stdfs::exists(tmp / "app/missing.txt"));
  Json made = core.ok("write_file_checked", {{"path", p("app/missing.txt")}, {"content", "x"}, {"expectedMtimeMs", 5}, {"force", true}});
  EXPECT_FALSE(made["conflict"]);
  EXPECT_EQ(read_text(tmp / "app/missing.txt"), "x");
  EXPECT_EQ(core.err("write_file", {{"path", p("app")}, {"content", "x"}}), EISDIR_TEXT);

  // A save that fails part-way leaves the old content whole and no stray file.
  rlimit old_limit;
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  // Writing past the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write fails with EFBIG instead and the command can report it.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // The limit is 1 MiB and the content 2 MiB, so the save gets a good way in before it fails. The
  // hard limit stays as it was, which lets the soft one be raised again without privileges.
  small.rlim_cur = 1 << 20;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The error is kept for later: limit and signal handler apply to the whole process and are put
  // back before anything is checked.
  std::string err = core.err("write_file", {{"path", p("app/doc.txt")}, {"content", std::string(2 << 20, 'z')}});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(err, util::os_error_text(EFBIG));
  EXPECT_EQ(read_text(tmp / "app/doc.txt"), "saved");

  std::vector<std::string> left;
  for (const auto& e : stdfs::directory_iterator(tmp / "app")) left.push_back(e.path().filename().string());
  // A directory is read in no fixed order, so the names are sorted first. missing.txt comes from
  // the forced save above; a temporary file left by the failed save would show up as an extra
  // name.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"doc.txt", "link.txt", "missing.txt", "target.txt"}));
}

TEST_F(Files, CreatingNeverTouchesAnExistingEntry) {
  write_text(tmp / "app/f.txt", "keep");
  stdfs::create_directories(tmp / "app/dir");
  // The name is taken by a link that leads nowhere. Following it would create app/nowhere, so
  // creation must treat the link itself as the existing entry.
  stdfs::create_symlink(tmp / "app/nowhere", tmp / "app/broken");
  add_project(tmp / "app");
  EXPECT_EQ(outcome("create_file", {{"path", p("app/f.txt")}}), EEXIST_TEXT);
  EXPECT_EQ(read_text(tmp / "app/f.txt"), "keep");
  EXPECT_EQ(outcome("create_file", {{"path", p("app/broken")}}), EEXIST_TEXT);
  EXPECT_FALSE(stdfs::exists(tmp / "app/nowhere"));
  // An existing folder is a success for create_dir, while create_file refuses an existing file. A
  // file in the folder's place is still an error.
  EXPECT_EQ(outcome("create_dir", {{"path", p("app/dir")}}), "");
  EXPECT_EQ(outcome("create_dir", {{"path", p("app/f.txt")}}), EEXIST_TEXT);
  EXPECT_EQ(outcome("create_dir", {{"path", p("app/no/such")}}), ENOENT_TEXT);
  EXPECT_FALSE(stdfs::exists(tmp / "app/no"));
  EXPECT_EQ(outcome("create_file", {{"path", p("app/dir/")}}), EEXIST_TEXT);
  // With a trailing separator the name can only be a folder, so create_file refuses it even when
  // nothing is there. create_dir takes the same path below.
  EXPECT_EQ(outcome("create_file", {{"path", p("app/folder/")}}), EISDIR_TEXT);
  EXPECT_FALSE(stdfs::exists(tmp / "app/folder"));
  EXPECT_EQ(outcome("create_dir", {{"path", p("app/folder/")}}), "");
  EXPECT_TRUE(stdfs::is_directory(tmp / "app/folder"));
  EXPECT_EQ(outcome("create_file", {{"path", p("app/dir/new.txt")}}), "");
  EXPECT_EQ(stdfs::file_size(tmp / "app/dir/new.txt"), 0u);
}

// ---------------------------------------------------------------------------
// Rename, delete, paste

TEST_F(Files, RenameNeverReplacesAndMovesLinksAsLinks) {
  write_text(tmp / "app/a.txt", "a");
  write_text(tmp / "app/b.txt", "b");
  stdfs::create_directories(tmp / "app/empty");
  stdfs::create_directories(tmp / "app/d");
  write_text(tmp / "app/target.txt", "t");
  stdfs::create_symlink(tmp / "app/target.txt", tmp / "app/l");
  add_project(tmp / "app");
  EXPECT_EQ(outcome("rename_path", {{"from", p("app/a.txt")}, {"to", p("app/b.txt")}}), EEXIST_TEXT);
  // The plain POSIX rename replaces an empty target folder without complaint, so this case fails
  // unless replacing is ruled out explicitly.
  EXPECT_EQ(outcome("rename_path", {{"from", p("app/d")}, {"to", p("app/empty")}}), EEXIST_TEXT);
  EXPECT_EQ(read_text(tmp / "app/a.txt"), "a");
  EXPECT_EQ(read_text(tmp / "app/b.txt"), "b");
  // Renaming to the same name succeeds and changes nothing, though the target name plainly exists.
  EXPECT_EQ(outcome("rename_path", {{"from", p("app/a.txt")}, {"to", p("app/a.txt")}}), "");
  EXPECT_EQ(outcome("rename_path", {{"from", p("app/a.txt")}, {"to", p("app/d/c.txt")}}), "");
  EXPECT_EQ(read_text(tmp / "app/d/c.txt"), "a");
  // The link itself moves. Had it been resolved first, target.txt would have gone to d/l2 and the
  // two checks below would fail.
  EXPECT_EQ(outcome("rename_path", {{"from", p("app/l")}, {"to", p("app/d/l2")}}), "");
  EXPECT_TRUE(stdfs::is_symlink(tmp / "app/d/l2"));
  EXPECT_TRUE(stdfs::exists(tmp / "app/target.txt"));
}

TEST_F(Files, DeleteRemovesTreesButOnlyTheLinkOfALinkedFolder) {
  write_text(tmp / "app/tree/.hidden/x", "x");
  write_text(tmp / "app/tree/y", "y");
  write_text(tmp / "app/kept/z", "z");
  // This link sits inside the tree to be deleted and leads to a folder outside it. A delete that
  // walked through links would empty app/kept.
  stdfs::create_directory_symlink(tmp / "app/kept", tmp / "app/tree/inner_link");
  stdfs::create_directory_symlink(tmp / "app/kept", tmp / "app/link");
  add_project(tmp / "app");
  EXPECT_EQ(outcome("delete_path", {{"path", p("app/link")}}), "");
  // symlink_status looks at the link and does not follow it, so a link left behind would be seen
  // whatever state its target is in.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(tmp / "app/link")));
  EXPECT_EQ(read_text(tmp / "app/kept/z"), "z");
  EXPECT_EQ(outcome("delete_path", {{"path", p("app/tree")}}), "");
  EXPECT_FALSE(stdfs::exists(tmp / "app/tree"));
  EXPECT_EQ(read_text(tmp / "app/kept/z"), "z");
  EXPECT_EQ(outcome("delete_path", {{"path", p("app/kept/z")}}), "");
  EXPECT_FALSE(stdfs::exists(tmp / "app/kept/z"));
}

TEST_F(Files, PasteChoosesAFreeNameAndNeverOverwrites) {
  write_text(tmp / "app/report.txt", "r");
  write_text(tmp / "app/dest/report.txt", "existing");
  // This link leads nowhere, so a test for existence that follows links would call the name free.
  // The paste of note.md below depends on the name counting as taken.
  stdfs::create_symlink(tmp / "app/nowhere", tmp / "app/dest/note.md");
  write_text(tmp / "app/note.md", "n");
  write_text(tmp / "app/src/a/b.txt", "b");
  write_text(tmp / "app/file", "f");
  add_project(tmp / "app");
  // Hands back the whole outcome, since the calls below look at the new path and the refusals at
  // the error text.
  auto paste = [&](const std::string& s, const std::string& t, bool move) {
    return core.call("paste_path", {{"source", p(s)}, {"targetDir", p(t)}, {"moveItem", move}});
  };
  // The suffix goes before the extension, and counting starts with the second copy: "report
  // copy.txt", then "report copy 2.txt". These calls build on each other, so their order matters.
  EXPECT_EQ(paste("app/report.txt", "app", false).value, p("app/report copy.txt"));
  EXPECT_EQ(paste("app/report.txt", "app", false).value, p("app/report copy 2.txt"));
  EXPECT_EQ(read_text(tmp / "app/report copy 2.txt"), "r");
  // Moving a file into the folder it is already in leaves it alone and returns its own path; it
  // gets no "copy" name.
  EXPECT_EQ(paste("app/report.txt", "app", true).value, p("app/report.txt"));  // already there
  EXPECT_EQ(paste("app/report.txt", "app/dest", true).value, p("app/dest/report copy.txt"));
  EXPECT_EQ(read_text(tmp / "app/dest/report.txt"), "existing");
  EXPECT_FALSE(stdfs::exists(tmp / "app/report.txt"));
  EXPECT_EQ(paste("app/note.md", "app/dest", false).value, p("app/dest/note copy.md"));  // broken link takes the name
  EXPECT_EQ(paste("app/src", "app", false).value, p("app/src copy"));
  EXPECT_EQ(read_text(tmp / "app/src copy/a/b.txt"), "b");

  struct Refused {
    std::string source, target;
    bool move;
    std::string text;
  };
  // A folder cannot go into itself or anything below it, whether copied or moved, as the copy
  // would have to contain itself. In the last case the path resolves to app/src, but it ends in
  // ".." and so gives no name for the copy.
  for (const auto& c : std::vector<Refused>{
           {"app/src", "app/src", false, "cannot paste a folder into itself"},
           {"app/src", "app/src/a", true, "cannot paste a folder into itself"},
           {"app/note.md", "app/file", false, "paste target is not a directory"},
           {"app/src/a/..", "app", false, "source has no file name"},
       })
    EXPECT_EQ(paste(c.source, c.target, c.move).error(), c.text) << c.source << " -> " << c.target;
}

TEST_F(Files, CopyFollowsLinksOnlyInsideTheProjectsAndStopsAtLoops) {
  write_text(tmp / "app/data.txt", "inside");
  write_text(tmp / "secret/s.txt", "secret");
  write_text(tmp / "app/src/plain.txt", "p");
  // The links cover three outcomes: to_data leads to another file in the project, to_secret leads
  // out, and loop leads back to the folder being copied.
  stdfs::create_symlink(tmp / "app/data.txt", tmp / "app/src/to_data");
  stdfs::create_symlink(tmp / "secret/s.txt", tmp / "app/src/to_secret");
  stdfs::create_directory_symlink(tmp / "app/src", tmp / "app/src/loop");
  add_project(tmp / "app");
  Json r = core.ok("paste_path", {{"source", p("app/src")}, {"targetDir", p("app")}, {"moveItem", false}});
  EXPECT_EQ(r, p("app/src copy"));
  stdfs::path copy = tmp / "app/src copy";
  EXPECT_FALSE(stdfs::is_symlink(copy / "to_data"));  // followed: a regular file
  EXPECT_EQ(read_text(copy / "to_data"), "inside");
  // Copying the target's bytes would bring a file from outside into the project, where the
  // commands could read it. The copied link still leads out and is refused when used.
  EXPECT_TRUE(stdfs::is_symlink(copy / "to_secret"));  // leads out: copied as the link
  EXPECT_EQ(stdfs::read_symlink(copy / "to_secret"), tmp / "secret/s.txt");
  EXPECT_TRUE(stdfs::is_symlink(copy / "loop"));  // leads back into the copy's source

  // A link to nothing cannot be followed, nor judged as leading out, so the paste fails instead of
  // skipping it.
  stdfs::create_symlink(tmp / "app/nowhere", tmp / "app/src/broken");
  EXPECT_EQ(core.err("paste_path", {{"source", p("app/src")}, {"targetDir", p("app")}, {"moveItem", false}}),
            ENOENT_TEXT);
}

// ---------------------------------------------------------------------------
// Reveal and the folder picker

class DesktopRecorder : public testing_support::RecordingAppHandle {
 public:
  std::vector<std::string> revealed;
  // Notes the path without opening anything and returns true, so the command takes the reveal as
  // done.
  bool reveal_in_file_manager(const std::string& path) override {
    revealed.push_back(path);
    return true;
  }
};

TEST_F(Files, RevealShowsTheResolvedPathAndThePickerAnswersUnchecked) {
  auto desktop = std::make_shared<DesktopRecorder>();
  // The new dispatcher takes the recorder as its desktop but shares the core's state, so projects
  // added through the fixture are known to it.
  core.dispatcher = std::make_unique<ipc::Dispatcher>(commands::command_table(), core.state, desktop);
  write_text(tmp / "app/f.txt", "x");
  stdfs::create_symlink(tmp / "app/f.txt", tmp / "app/link");
  add_project(tmp / "app");
  EXPECT_EQ(core.ok("reveal_in_file_manager", {{"path", p("app/link")}}), nullptr);
  // This path is outside the project and also missing. Resolving it fails first, so the error is
  // the missing file and not the outside text.
  EXPECT_EQ(outcome("reveal_in_file_manager", {{"path", p("elsewhere")}}), ENOENT_TEXT);
  // The link was resolved before the call, so the file it leads to is shown. The single entry also
  // proves that the failed call never got to the desktop.
  EXPECT_EQ(desktop->revealed, (std::vector<std::string>{p("app/f.txt")}));

  EXPECT_EQ(core.ok("open_folder_dialog"), nullptr);  // cancelled
  // The chosen folder is in no project and is returned all the same, so the picker's answer skips
  // confinement. Its invalid byte becomes U+FFFD because the answer has to be text.
  desktop->folder_answer = "/not/a/project\xFF";
  EXPECT_EQ(core.ok("open_folder_dialog"), "/not/a/project\xEF\xBF\xBD");
}

}  // namespace

TEST(Saves, ASaveKilledWhileWritingLeavesTheOldFileAndNothingElse) {
  TempDir tmp;
  const stdfs::path doc = tmp / "doc.txt";
  { std::ofstream(doc) << "old"; }
  // 256 MiB take long enough to write that the parent has time to catch the child in the middle.
  const std::string content(256 << 20, 'x');  // made before the fork: the child only writes
  int dir = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Nothing may leave this block in the child. An exception or a normal return would run the
    // rest of the test there too, and the destructor of tmp could remove the folder under the
    // parent. _exit skips destructors and exit handlers.
    try {
      fs::save_file(dir, "doc.txt", content, true);
    } catch (...) {
    }
    ::_exit(0);
  }
  // Killed once the child holds a file of the folder open for writing, named or not.
  auto writing = [&] {
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      // A descriptor can close between being listed and being read. The error code then leaves an
      // empty path, which matches nothing, where the throwing form would end the test.
      std::string target = stdfs::read_symlink(e.path(), ec).string();
      // The separator matters: the child also holds a descriptor of the folder itself, whose
      // target is the bare path and must not count. A file without a name still matches, as Linux
      // shows it with a made-up name below its folder.
      if (target.rfind(tmp.path().string() + "/", 0) == 0) return true;
    }
    return false;
  };
  bool seen = false;
  // Looks up to 20,000 times with 100 µs between, so it gives up after two seconds or somewhat
  // more. The loop stops at the first sighting, so the kill follows at once.
  for (int i = 0; i < 20000 && !(seen = writing()); ++i) ::usleep(100);
  ::kill(pid, SIGKILL);
  // Waiting makes sure the child is gone and its descriptors are closed before the folder is
  // looked at. The assertion on seen comes after this, so a failure leaves no process behind.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(dir);
  ASSERT_TRUE(seen) << "the save never opened a file in its folder";
  std::vector<std::string> names;
  // A temporary file with a name would be left here after the kill, as no cleanup code can run on
  // SIGKILL. With the size of 3 bytes below, "old", this shows that the save had not touched
  // doc.txt itself.
  for (const auto& e : stdfs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"doc.txt"});
  EXPECT_EQ(stdfs::file_size(doc), 3u);
}
