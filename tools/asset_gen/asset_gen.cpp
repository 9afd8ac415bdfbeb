// Build-time generator of the embedded web UI: compresses every file of the web
// build output with Brotli and writes a C++ source holding the asset table
// (sorted by path) and the SHA-256 source expressions of the script files.
// Without a build output (no index.html) it embeds a small placeholder page.
//
//   vantorel_asset_gen <web dist folder> <output .cpp>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Good compression at a build time of seconds, not minutes, for the editor's workers.
constexpr int BROTLI_QUALITY = 9;
constexpr int BROTLI_WINDOW_BITS = 22;
// Characters per line of the generated string literals.
constexpr std::size_t LITERAL_LINE = 120;

constexpr const char* PLACEHOLDER_PAGE =
    "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Vantorel</title></head>\n"
    "<body><div id=\"root\">The web UI has not been built.</div></body>\n</html>\n";

struct Asset {
  std::string path;
  std::string compressed;
  bool script;
  std::string hash;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string brotli(const std::string& data) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_QUALITY, BROTLI_WINDOW_BITS, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(out_size);
  return out;
}

std::string sha256_source(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len));
  b64.resize(n);
  return "'sha256-" + b64 + "'";
}

bool is_script(const std::string& path) {
  auto ends = [&](const char* s) {
    std::string e = s;
    return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
  };
  return ends(".js") || ends(".mjs");
}

// A C++ string literal for arbitrary bytes: printable ASCII as is, the rest as
// three-digit octal escapes (which never swallow a following digit).
void write_literal(std::ostream& out, const std::string& bytes) {
  std::string line;
  out << "    \"";
  std::size_t col = 0;
  for (unsigned char c : bytes) {
    char buf[8];
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      buf[0] = static_cast<char>(c);
      buf[1] = 0;
    } else {
      std::snprintf(buf, sizeof buf, "\\%03o", c);
    }
    out << buf;
    col += std::char_traits<char>::length(buf);
    if (col >= LITERAL_LINE) {
      out << "\"\n    \"";
      col = 0;
    }
  }
  out << "\"";
}

std::string c_string(const std::string& s) {
  std::ostringstream o;
  write_literal(o, s);
  std::string t = o.str();
  return t.substr(4);  // drop the indentation
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vantorel_asset_gen <web dist folder> <output .cpp>\n";
    return 2;
  }
  fs::path dist = argv[1];
  fs::path output = argv[2];
  try {
    std::vector<Asset> assets;
    std::error_code ec;
    if (fs::is_regular_file(dist / "index.html", ec)) {
      for (auto it = fs::recursive_directory_iterator(dist); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        std::string rel = "/" + fs::relative(it->path(), dist).generic_string();
        std::string data = read_file(it->path());
        bool script = is_script(rel);
        assets.push_back({rel, brotli(data), script, script ? sha256_source(data) : ""});
      }
    } else {
      assets.push_back({"/index.html", brotli(PLACEHOLDER_PAGE), false, ""});
    }
    std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });

    fs::path tmp = output;
    tmp += ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary);
      out << "// Generated at build time from the web UI's build output. Do not edit.\n"
          << "#include \"config/web_assets.h\"\n\nnamespace {\n\n";
      for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "// " << assets[i].path << "\nconst char ASSET_" << i << "[] =\n";
        write_literal(out, assets[i].compressed);
        out << ";\n\n";
      }
      out << "const config::WebAsset ENTRIES[] = {\n";
      for (std::size_t i = 0; i < assets.size(); ++i)
        out << "    {" << c_string(assets[i].path) << ", reinterpret_cast<const unsigned char*>(ASSET_" << i
            << "), sizeof(ASSET_" << i << ") - 1},\n";
      out << "};\n\n";
      std::size_t hashes = 0;
      out << "const char* const SCRIPT_HASHES[] = {\n";
      for (const auto& a : assets)
        if (a.script) {
          out << "    \"" << a.hash << "\",\n";
          ++hashes;
        }
      if (hashes == 0) out << "    nullptr,\n";
      out << "};\n\n}  // namespace\n\nnamespace config {\n\n"
          << "const WebAssetTable& embedded_web_assets() {\n"
          << "  static const WebAssetTable table{ENTRIES, " << assets.size() << ", SCRIPT_HASHES, " << hashes
          << "};\n  return table;\n}\n\n}  // namespace config\n";
      if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, output);
  } catch (const std::exception& e) {
    std::cerr << "vantorel_asset_gen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
