// The embedded web UI: the asset table (Brotli streams keyed by path, generated at
// build time from the web UI's build output) and how a request path is answered
// from it: path decoding, lookup with its fallbacks, media type and the page's
// content security policy.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct WebAsset {
  const char* path;  // from the build output's root, with a leading "/"
  const unsigned char* data;  // one Brotli stream
  std::size_t size;
};

// Entries are sorted by path (byte order), so lookups are binary searches.
struct WebAssetTable {
  const WebAsset* entries;
  std::size_t count;
  const char* const* script_hashes;  // "'sha256-<base64>'" per script file
  std::size_t hash_count;
};

// The table compiled into the program (generated code, linked into the program only).
const WebAssetTable& embedded_web_assets();

// Strips one trailing "/", decodes percent-escapes (invalid UTF-8 becomes U+FFFD),
// makes the path start with exactly one "/"; an empty path becomes "/index.html".
std::string decode_request_path(std::string_view raw_path);

struct ServedAsset {
  std::string path;  // the entry that answered
  std::string mime_type;
  std::string body;
};

// The asset for a raw request path: the decoded path, else that path with ".html",
// else the path followed by "/index.html". Nothing when none of them is in the
// table or its stream does not decode: the request is then answered with a 404.
std::optional<ServedAsset> find_asset(const WebAssetTable& table, std::string_view raw_path);

std::string mime_type_for(std::string_view path);

// The start page and the files it names itself (its script, style sheet, icon),
// decoded, keyed by table path: made ahead on a thread of its own while the web
// process starts, so the page's first requests are answered without decoding.
std::map<std::string, ServedAsset> decode_start_assets(const WebAssetTable& table);

// The absolute paths that a page's src="..." attributes name, then those its href="..." name.
std::vector<std::string> page_references(std::string_view html);

// Sent with every answer of the app scheme.
const std::string& content_security_policy();

// Decodes one whole Brotli stream; nothing when it is corrupt or truncated.
std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size);

}  // namespace config
