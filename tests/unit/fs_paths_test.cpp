// Path texts, copy names, line endings, Base64 and opening beneath a folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "fs/beneath.h"
#include "fs/file_io.h"
#include "fs/path_text.h"
#include "support/test_app.h"
#include "util/base64.h"

namespace {

// An absent part and an empty one are different answers: "file.txt" has the parent "", while "/"
// has no parent. The tables therefore use std::optional, and this constant marks the absent case.
const std::optional<std::string> NONE = std::nullopt;

TEST(PathText, ParentAndNameWorkOnComponents) {
  struct Case {
    std::string path;
    std::optional<std::string> parent, name;
  };
  std::vector<Case> cases = {
      {"/p/sub", "/p", "sub"},
      {"/p/sub/", "/p", "sub"},       // std::filesystem: parent "/p/sub", name ""
      {"/p/sub/.", "/p", "sub"},      // std::filesystem: parent "/p/sub", name "."
      {"/p/sub/./", "/p", "sub"},
      {"/p//sub", "/p", "sub"},
      {"/p/./sub", "/p", "sub"},
      {"/p/sub/..", "/p/sub", NONE},  // ends in "..": no name
      {"/p", "/", "p"},
      {"/", NONE, NONE},
      {"", NONE, NONE},
      {"file.txt", "", "file.txt"},
      {"./file.txt", ".", "file.txt"},
      {"a/b", "a", "b"},
  };
  for (const auto& c : cases) {
    // The parent and the name are compared separately because one may exist without the other. For
    // "/p/sub/.." the parent is "/p/sub" though there is no name, since ".." is not resolved
    // against the text before it.
    EXPECT_EQ(fs::lexical_parent(c.path), c.parent) << c.path;
    EXPECT_EQ(fs::file_name(c.path), c.name) << c.path;
  }
}

TEST(PathText, JoinExtensionAndPrefixFollowTheirRules) {
  EXPECT_EQ(fs::join("/p", "a"), "/p/a");
  EXPECT_EQ(fs::join("/p/", "a"), "/p/a");
  // Joining adds a slash only where the left side lacks one. It does not tidy the path, so the "."
  // stays in the result.
  EXPECT_EQ(fs::join("/p/sub/.", "a"), "/p/sub/./a");
  struct Ext {
    std::string name;
    std::optional<std::string> ext;
  };
  // Only a dot after the first character starts an extension, so ".gitignore" has none while
  // ".eslintrc.json" has "json". A dot at the very end gives an empty extension, which is not the
  // same as none.
  for (const auto& c : std::vector<Ext>{{"main.rs", "rs"}, {"archive.tar.gz", "gz"}, {".gitignore", NONE},
                                        {"Makefile", NONE}, {"notes.", ""}, {".eslintrc.json", "json"}, {"a.b.c", "c"}})
    EXPECT_EQ(fs::extension(c.name), c.ext) << c.name;
  struct Under {
    std::string path, root;
    bool inside;
  };
  // The root must match up to a component boundary. "/p/app-old" starts with the text "/p/app" but
  // lies outside it. The root "/" is a case of its own, because it already ends in the separator.
  for (const auto& c : std::vector<Under>{{"/p/app", "/p/app", true}, {"/p/app/x", "/p/app", true},
                                          {"/p/app-old", "/p/app", false}, {"/p/app-old/x", "/p/app", false},
                                          {"/p/ap", "/p/app", false}, {"/anything", "/", true}})
    EXPECT_EQ(fs::is_same_or_under(c.path, c.root), c.inside) << c.path << " in " << c.root;
}

TEST(PathText, InvalidUtf8IsReplacedPerBrokenSequence) {
  EXPECT_EQ(fs::lossy_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  // E9 announces a three-byte sequence, but "z" cannot continue it. Only the E9 is replaced and
  // the "z" survives.
  EXPECT_EQ(fs::lossy_utf8("a\xE9z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(fs::lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");  // truncated sequence: one replacement
  // ED may not be followed by A0, so the sequence breaks after its first byte. A0 and 80 are then
  // stray continuation bytes, which makes three replacements, whereas E2 82 above is a proper
  // beginning and yields one.
  EXPECT_EQ(fs::lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_FALSE(fs::is_valid_utf8("\xC0\x80"));
  EXPECT_TRUE(fs::is_valid_utf8("\xF0\x9F\x98\x80"));
  // Within and after long ASCII runs (which are checked a word at a time), at every
  // offset of a word: a fault is found wherever it sits, and a whole sequence passes.
  for (std::size_t lead = 0; lead < 17; ++lead) {
    std::string ascii(lead, 'a');
    // In order: an overlong form, a cut-off sequence, a surrogate, a lone continuation byte, a
    // byte UTF-8 does not use, and a value just past U+10FFFF.
    for (const char* bad : {"\xC0\x80", "\xE2\x82", "\xED\xA0\x80", "\x80", "\xFF", "\xF4\x90\x80\x80"}) {
      EXPECT_FALSE(fs::is_valid_utf8(ascii + bad)) << lead;
      // The nine letters behind the fault make sure that a further ASCII run cannot hide it, and
      // that the cut-off sequence also fails when text follows instead of the end.
      EXPECT_FALSE(fs::is_valid_utf8(ascii + bad + std::string(9, 'z'))) << lead;
    }
    EXPECT_TRUE(fs::is_valid_utf8(ascii + "\xC3\xA9" + std::string(9, 'z') + "\xF0\x9F\x98\x80")) << lead;
  }
}

// A page's suggested download name never names a path, a hidden file or nothing.
TEST(PathText, SuggestedNamesAreMadeSafeForASaveDialog) {
  // Both "/" and "\" end a folder part, and what follows the last one is kept. Control characters,
  // outer spaces and leading dots then go, so "../../.bashrc" becomes "bashrc". The limit is 255
  // bytes, not characters: 254 letters plus a two-byte character make 256, and the whole character
  // is dropped rather than split.
  struct Case {
    std::string suggested, want;
  } cases[] = {{"report.pdf", "report.pdf"},
               {"../../.bashrc", "bashrc"},
               {"/home/u/.ssh/authorized_keys", "authorized_keys"},
               {"C:\\Users\\u\\photo.jpg", "photo.jpg"},
               {"..", "download"},
               {"", "download"},
               {"dir/", "download"},
               {"a\nb\x01" "c\x7f.txt", "abc.txt"},
               {"  . notes.txt  ", "notes.txt"},
               {"caf\xE9.txt", "caf\xEF\xBF\xBD.txt"},
               {std::string(300, 'x'), std::string(255, 'x')},
               {std::string(254, 'x') + "\xC3\xA9", std::string(254, 'x')}};
  // The second argument is the name used when nothing usable remains, as for ".." or "dir/".
  for (const auto& c : cases) EXPECT_EQ(fs::safe_suggested_name(c.suggested, "download"), c.want) << c.suggested;
}

TEST(CopyNames, EachTakenNameLeadsToTheNextForm) {
  struct Case {
    std::string name;
    bool is_dir;
    std::string next;
  };
  std::vector<Case> cases = {
      {"report.pdf", false, "report copy.pdf"},
      {"report copy.pdf", false, "report copy 2.pdf"},
      {"report copy 2.pdf", false, "report copy 3.pdf"},
      {"src", true, "src copy"},
      {"src copy", true, "src copy 2"},
      {"my.lib", true, "my.lib copy"},
      {"archive.tar.gz", false, "archive.tar copy.gz"},
      {"archive.tar copy.gz", false, "archive.tar copy 2.gz"},
      {".env", false, ".env copy"},
      {".env copy", false, ".env copy 2"},
      {"notes copy 7.txt", false, "notes copy 8.txt"},
      {"x copy 007", false, "x copy 8"},
      {"a copy 3 copy", false, "a copy 3 copy 2"},
      {"copy 5", false, "copy 5 copy"},
      {"x copy 99999999999", false, "x copy 2"},  // too large for 32 bits counts as 1
  };
  // For files the suffix goes before the last extension; for folders a dot is part of the name, so
  // "my.lib" becomes "my.lib copy". A number is read by value, so "007" leads to 8. "copy 5" has
  // nothing before "copy", so it counts as a plain name and not as a fifth copy.
  for (const auto& c : cases) EXPECT_EQ(fs::next_copy_name(c.name, c.is_dir), c.next) << c.name;
}

TEST(FileContent, LineEndingVoteBinarySniffAndBase64) {
  struct Vote {
    std::string text;
    std::string ending;
  };
  // CRLF needs more votes than LF: one of each gives "lf", as does a text without breaks. A lone
  // carriage return has no vote, so the last text is decided by its single CRLF.
  for (const auto& c : std::vector<Vote>{{"a\r\nb\r\nc\n", "crlf"}, {"a\r\nb\n", "lf"}, {"no breaks", "lf"},
                                         {"", "lf"}, {"a\rb\rc\r\n", "crlf"}})
    EXPECT_EQ(fs::dominant_line_ending(c.text), c.ending) << c.text;

  // These two texts pin the edge of the sniffed part. A NUL at index 8191 is the last byte looked
  // at, and one at index 8192 is just past it.
  std::string at_8191(8192, 'a');
  at_8191[8191] = '\0';
  std::string at_8192(8193, 'a');
  at_8192[8192] = '\0';
  EXPECT_TRUE(fs::looks_binary(at_8191));
  EXPECT_FALSE(fs::looks_binary(at_8192));
  EXPECT_FALSE(fs::looks_binary(""));

  struct B64 {
    std::string in, out;
  };
  // The last input is built with an explicit length because its NUL would otherwise end the string
  // early. Its result also shows that the standard alphabet with "/" is used.
  for (const auto& c : std::vector<B64>{{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                                        {"foobar", "Zm9vYmFy"}, {std::string("\xFF\xFE\x00", 3), "//4A"}})
    EXPECT_EQ(util::base64_encode(c.in), c.out);
}

// Both ways of opening beneath a folder refuse a link, wherever it points.
TEST(OpenBeneath, RefusesAnyLinkOnTheWayWithAndWithoutOpenat2) {
  testing_support::TempDir tmp;
  std::filesystem::create_directories(tmp / "root/sub");
  std::filesystem::create_directories(tmp / "outside");
  std::ofstream(tmp / "root/sub/f.txt") << "in";
  // The target outside really exists, so a refusal below cannot be mistaken for a missing file.
  std::ofstream(tmp / "outside/f.txt") << "out";
  std::filesystem::create_directory_symlink(tmp / "outside", tmp / "root/swapped");
  // This link stays inside the root. It must be refused like the one leading out, because the rule
  // concerns the link and not its destination.
  std::filesystem::create_directory_symlink(tmp / "root/sub", tmp / "root/inner");
  const std::string root = (tmp / "root").string();
  for (bool walk : {false, true}) {
    auto open = walk ? fs::open_beneath_by_walk : fs::open_beneath;
    int err = 0;
    fs::Fd ok = open(root, "sub/f.txt", O_RDONLY, 0, err);
    EXPECT_TRUE(ok) << "walk=" << walk << " err=" << err;
    // An empty relative path opens the root folder itself.
    EXPECT_TRUE(open(root, "", O_RDONLY | O_DIRECTORY, 0, err));
    // The links appear both in the middle of a path and as its last component. The last path holds
    // no link at all but climbs out through "..".
    for (const char* rel : {"swapped/f.txt", "inner/f.txt", "swapped", "../outside/f.txt"}) {
      fs::Fd bad = open(root, rel, O_RDONLY, 0, err);
      EXPECT_FALSE(bad) << rel << " walk=" << walk;
      // Either code is accepted, since the two ways may report a refusal differently: ELOOP is the
      // usual code for a forbidden link, EXDEV for leaving the folder.
      EXPECT_TRUE(err == ELOOP || err == EXDEV) << rel << " err=" << err;
    }
  }
}

}  // namespace
