// Serving the embedded web UI: request paths, lookup with fallbacks, media
// types, the content security policy and the Brotli streams.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/web_assets.h"

using namespace config;

namespace {

// Checks how embedded files are found, decoded and labelled. Texts are compressed here with the
// Brotli encoder, the fixture lays the streams out as a `WebAssetTable`, and the lookup decodes
// them again, so contents are compared after a full round trip. Path decoding, media types and the
// security policy are checked without a table. In this helper `size` goes in as the room available
// and comes back as the stream's length, to which the buffer is then cut.
std::string compress(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small table like the generated one: sorted paths, Brotli streams.
struct Fixture {
  std::vector<std::pair<std::string, std::string>> files;  // path, compressed bytes
  // Holds bare pointers into the strings of `files`, as `table` does into this vector, so a table
  // is good only as long as its fixture lives.
  std::vector<WebAsset> entries;
  WebAssetTable table{};

  // Paths in `raw` get bytes that are no Brotli stream: the table has an entry for them, but
  // decoding it fails.
  explicit Fixture(std::vector<std::pair<std::string, std::string>> plain, std::vector<std::string> raw = {}) {
    for (auto& [p, text] : plain) files.emplace_back(p, compress(text));
    for (auto& p : raw) files.emplace_back(p, "not a brotli stream");
    std::sort(files.begin(), files.end());
    // Entries are taken once `files` is complete and sorted. Adding or sorting later would move
    // the strings, and with them the bytes of short ones, away from the pointers.
    for (auto& [p, data] : files)
      entries.push_back({p.c_str(), reinterpret_cast<const unsigned char*>(data.data()), data.size()});
    table = {entries.data(), entries.size(), nullptr, 0};
  }
};

}  // namespace

TEST(AssetPaths, RequestPathsAreDecodedAndNormalised) {
  // One slash is dropped at the end, so "/x//" keeps the other, and a doubled slash at the front
  // becomes one while an inner pair stays. Bytes that are not UTF-8 turn into U+FFFD: the cut-off
  // sequence E2 82 gives a single one and the x after it survives. A percent sign without two hex
  // digits stays as it is.
  struct Case {
    const char* raw;
    const char* decoded;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index%2Ehtml", "/index.html"},
      {"/assets/app-1a2b3c4d.js/", "/assets/app-1a2b3c4d.js"},
      {"//assets//x.css", "/assets//x.css"},
      {"assets/x.css", "/assets/x.css"},
      {"/a%20b", "/a b"},
      {"/caf%C3%A9", "/caf\xC3\xA9"},
      {"/%FF", "/\xEF\xBF\xBD"},
      {"/%E2%82x", "/\xEF\xBF\xBDx"},
      {"/%zz%4", "/%zz%4"},
      {"/x//", "/x/"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_request_path(c.raw), c.decoded) << c.raw;
}

TEST(AssetLookup, AnswersFilesWithTheirFallbacksAndNothingForUnknownPaths) {
  Fixture f({{"/index.html", "<!doctype html><p>page</p>"},
             {"/assets/app-1a2b3c4d.js", "export const x = 1;"},
             {"/about.html", "about"},
             {"/docs/index.html", "docs"}},
            {"/assets/broken.js"});
  // "/about" is found by adding ".html" and "/docs" by adding "/index.html". There is no falling
  // back to the start page: an unknown path finds nothing. Case matters, and ".." is not resolved.
  struct Case {
    const char* raw;
    const char* served;  // nullptr: 404
    const char* mime;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index%2Ehtml", "/index.html", "text/html"},
      {"/assets/app-1a2b3c4d.js/", "/assets/app-1a2b3c4d.js", "text/javascript"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/missing.js", nullptr, nullptr},
      {"/assets/broken.js", nullptr, nullptr},  // a stream that does not decode counts as missing
      {"/INDEX.HTML", nullptr, nullptr},
      {"/../index.html", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto got = find_asset(f.table, c.raw);
    if (!c.served) {
      EXPECT_FALSE(got) << c.raw;
      continue;
    }
    // Must stop the test on failure, since the next lines dereference the result.
    ASSERT_TRUE(got) << c.raw;
    EXPECT_EQ(got->path, c.served) << c.raw;
    EXPECT_EQ(got->mime_type, c.mime) << c.raw;
  }
  EXPECT_EQ(find_asset(f.table, "/")->body, "<!doctype html><p>page</p>");
  EXPECT_EQ(find_asset(f.table, "/assets/app-1a2b3c4d.js")->body, "export const x = 1;");
}

TEST(AssetLookup, LargeFilesDecodeWhole) {
  std::string big;
  // Comes to 2,288,890 bytes: 6 per line besides the number, and 1,088,890 digits in all.
  for (int i = 0; i < 200000; ++i) big += "line " + std::to_string(i) + "\n";
  Fixture f({{"/assets/big.js", big}});
  auto got = find_asset(f.table, "/assets/big.js");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, big);
  // A good beginning without its end must give nothing, not the part decoded so far.
  std::string truncated = compress(big).substr(0, 100);
  EXPECT_FALSE(brotli_decode(reinterpret_cast<const unsigned char*>(truncated.data()), truncated.size()));
}

TEST(AssetLookup, MediaTypesFollowTheExtension) {
  // The last dot of the file name decides, so "a.worker-1234abcd.js" is a script, while the dot in
  // the folder "/assets.d" does not count. Case is ignored, as "x.JSON" shows. Without an
  // extension the type is application/octet-stream.
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"/index.html", "text/html"},        {"/assets/a.js", "text/javascript"},
      {"/assets/a.mjs", "text/javascript"}, {"/assets/a.worker-1234abcd.js", "text/javascript"},
      {"/assets/a.css", "text/css"},       {"/assets/icon.svg", "image/svg+xml"},
      {"/assets/codicon.ttf", "font/ttf"}, {"/assets/x.woff2", "font/woff2"},
      {"/assets/x.JSON", "application/json"}, {"/assets/x.wasm", "application/wasm"},
      {"/assets/noext", "application/octet-stream"}, {"/assets.d/noext", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.mime) << c.path;
}

TEST(AssetServing, PolicyAllowsScriptsOnlyFromTheEmbeddedFiles) {
  const std::string& csp = content_security_policy();
  // Cuts one directive out of the policy, from its name to the next semicolon or the end. From
  // "default-src 'self'; script-src 'self'" the name "script-src" gives "script-src 'self'". A
  // missing directive gives an empty text, which fails the comparison.
  auto directive = [&](const std::string& name) {
    auto at = csp.find(name + " ");
    if (at == std::string::npos) return std::string();
    auto end = csp.find(';', at);
    return csp.substr(at, end == std::string::npos ? std::string::npos : end - at);
  };
  EXPECT_EQ(directive("default-src"), "default-src 'self'");
  EXPECT_EQ(directive("script-src"), "script-src 'self'");
  EXPECT_EQ(directive("frame-src"), "frame-src 'none'");
  EXPECT_EQ(directive("child-src"), "child-src 'none'");
  EXPECT_EQ(directive("object-src"), "object-src 'none'");
  EXPECT_EQ(directive("connect-src"), "connect-src 'self'");
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  // Rules out http: and https: sources alike, in whichever directive they might stand.
  EXPECT_EQ(csp.find("http"), std::string::npos);
}

TEST(AssetStart, TheStartPageAndTheFilesItNamesAreDecodedAhead) {
  const std::string page =
      "<!doctype html><link rel=\"icon\" href=\"/icon.svg\" />"
      "<script type=\"module\" crossorigin src=\"/assets/index-1.js\"></script>"
      "<link rel=\"stylesheet\" href=\"/assets/index-1.css\"><a href=\"//elsewhere/x.js\"></a>"
      "<a href=\"https://example.com/\"></a><img src=\"/missing.png\"><a href=\"/\">";
  // The src references come before the href ones, each group in page order. Addresses on another
  // host and the bare "/" are left out, but "/missing.png" is listed, because no table is
  // consulted here.
  EXPECT_EQ(page_references(page),
            (std::vector<std::string>{"/assets/index-1.js", "/missing.png", "/icon.svg", "/assets/index-1.css"}));
  Fixture f({{"/index.html", page},
             {"/icon.svg", "<svg/>"},
             {"/assets/index-1.js", "run();"},
             {"/assets/index-1.css", "p{}"},
             {"/assets/later.js", "later();"}});
  auto start = decode_start_assets(f.table);
  std::vector<std::string> paths;
  for (const auto& [path, asset] : start) {
    paths.push_back(path);
    EXPECT_EQ(asset.body, find_asset(f.table, path)->body) << path;
    EXPECT_EQ(asset.mime_type, mime_type_for(path)) << path;
  }
  // The start page itself is included and the paths come out sorted. The missing picture is
  // skipped without an error, and later.js is absent because the page does not name it.
  EXPECT_EQ(paths, (std::vector<std::string>{"/assets/index-1.css", "/assets/index-1.js", "/icon.svg", "/index.html"}));
  // Without "/index.html" there is no page to read references from, so nothing is decoded.
  Fixture empty(std::vector<std::pair<std::string, std::string>>{{"/other.html", "x"}});
  EXPECT_TRUE(decode_start_assets(empty.table).empty());
}
