/*
 * Serves the embedded web UI from a table of Brotli-compressed files. A request path is decoded,
 * looked up under a few candidate names, decompressed and paired with a MIME type.
 * decode_start_assets runs the same lookup ahead of time for the start page and the files it
 * refers to. The table is only read, and each result owns its decompressed body.
 */
#include "config/web_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

#include "util/text.h"
#include "util/utf8.h"

namespace config {

namespace {

// Binary search, so the table must be sorted by path in strcmp byte order; an entry out of place
// may not be found.
const WebAsset* lookup(const WebAssetTable& table, const std::string& path) {
  const WebAsset* begin = table.entries;
  const WebAsset* end = table.entries + table.count;
  const WebAsset* it = std::lower_bound(begin, end, path, [](const WebAsset& a, const std::string& p) {
    return std::strcmp(a.path, p.c_str()) < 0;
  });
  // lower_bound yields the first entry not less than the path, which may be a different one.
  // Comparing the full string also rejects a path with an embedded NUL, which strcmp would have
  // cut short.
  if (it == end || path != it->path) return nullptr;
  return it;
}

// Brotli streams of the table are small enough to decode with a growing buffer.
constexpr std::size_t DECODE_CHUNK = 64 * 1024;

}  // namespace

// Drops one trailing slash, decodes percent escapes and reduces leading slashes to one:
// "//assets/a%20b.js/" becomes "/assets/a b.js". Both an empty path and "/" become "/index.html".
std::string decode_request_path(std::string_view raw) {
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // An escape needs two hex digits after the percent sign; otherwise the sign is kept as it
    // stands. Decoding is a single pass, so "%2541" becomes "%41" and not "A".
    if (raw[i] == '%' && i + 2 < raw.size()) {
      int h = util::hex_digit_value(raw[i + 1]), l = util::hex_digit_value(raw[i + 2]);
      if (h >= 0 && l >= 0) {
        bytes += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    bytes += raw[i];
  }
  // UTF-8 is decoded after all bytes are collected, because one character may span several
  // escapes, as in "%C3%A9".
  std::string path = util::utf8::decode_lossy(bytes);
  std::size_t first = path.find_first_not_of('/');
  path = (first == std::string::npos) ? std::string() : path.substr(first);
  if (path.empty()) return "/index.html";
  return "/" + path;
}

std::optional<ServedAsset> find_asset(const WebAssetTable& table, std::string_view raw_path) {
  std::string path = decode_request_path(raw_path);
  // A request for "/about" tries "/about", "/about.html" and "/about/index.html" in that order.
  // The result carries the name that matched, which can differ from the requested one.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    const WebAsset* a = lookup(table, candidate);
    if (!a) continue;
    auto body = brotli_decode(a->data, a->size);
    // An entry that does not decompress is treated like a missing one, and the next candidate is
    // tried.
    if (!body) continue;
    return ServedAsset{candidate, mime_type_for(candidate), std::move(*body)};
  }
  return std::nullopt;
}

std::string mime_type_for(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name, so "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
  std::string ext = util::ascii_lower(path.substr(dot + 1));
  static const std::pair<const char*, const char*> TYPES[] = {
      {"html", "text/html"},        {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},           {"json", "application/json"},
      {"map", "application/json"},  {"svg", "image/svg+xml"},      {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
      {"webp", "image/webp"},       {"ico", "image/x-icon"},       {"ttf", "font/ttf"},
      {"otf", "font/otf"},          {"woff", "font/woff"},         {"woff2", "font/woff2"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},
  };
  for (const auto& [e, t] : TYPES)
    if (ext == e) return t;
  return "application/octet-stream";
}

// A plain text scan rather than an HTML parser: it finds lowercase attributes preceded by a space
// and quoted with double quotes. All src values come before the href values, and duplicates are
// kept.
std::vector<std::string> page_references(std::string_view html) {
  std::vector<std::string> out;
  for (std::string_view attribute : {" src=\"", " href=\""}) {
    for (std::size_t at = html.find(attribute); at != std::string_view::npos; at = html.find(attribute, at + 1)) {
      std::size_t start = at + attribute.size();
      std::size_t end = html.find('"', start);
      if (end == std::string_view::npos) break;
      std::string_view value = html.substr(start, end - start);
      // Only the page's own files: "/x", never "//host/x" or an address.
      if (value.size() > 1 && value[0] == '/' && value[1] != '/') out.emplace_back(value);
    }
  }
  return out;
}

std::map<std::string, ServedAsset> decode_start_assets(const WebAssetTable& table) {
  std::map<std::string, ServedAsset> out;
  auto page = find_asset(table, "/index.html");
  if (!page) return out;
  for (const std::string& reference : page_references(page->body)) {
    auto asset = find_asset(table, reference);
    // Accepts exact matches and leaves out files reached through the .html or index.html fallback.
    // For a repeated reference, emplace keeps the first entry.
    if (asset && asset->path == decode_request_path(reference)) out.emplace(asset->path, std::move(*asset));
  }
  // The page is moved in last because the loop's references are extracted from its body.
  out.emplace(page->path, std::move(*page));
  return out;
}

const std::string& content_security_policy() {
  // Scripts, workers and frames only from the embedded files; inline script never
  // runs, so no text shown by the page (terminal output, file contents) can
  // become code. Inline styles are needed by the editor and terminal components.
  static const std::string csp =
      "default-src 'self'; script-src 'self'; worker-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; frame-src 'none'; child-src 'none'; "
      "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  return csp;
}

// Decodes the whole stream in memory, adding up to 64 KiB per round. A 100,000-byte file takes
// 65,536 bytes in the first round and 34,464 in the second, after which the unused tail is
// trimmed.
std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  std::size_t avail_in = size;
  const uint8_t* next_in = data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t old = out.size();
    out.resize(old + DECODE_CHUNK);
    std::size_t avail_out = DECODE_CHUNK;
    // Recomputed each round, since resizing may move the string's buffer.
    uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data()) + old;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.resize(old + DECODE_CHUNK - avail_out);
  }
  // All input is supplied at once, so a decoder asking for more means a truncated stream and
  // counts as failure. Bytes left over after the stream's end are refused as well.
  bool ok = (r == BROTLI_DECODER_RESULT_SUCCESS) && avail_in == 0;
  BrotliDecoderDestroyInstance(st);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace config
