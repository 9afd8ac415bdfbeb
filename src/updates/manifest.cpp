/*
 * Parses the built-in source profiles and the published manifest into plain records, and writes
 * the records meant for the web UI as JSON. Both readers first parse the whole text under a
 * callback that catches repeated keys, then take the fields out through a small typed reader that
 * throws ManifestReadError at the first mismatch. A caller therefore gets a complete record or an
 * exception. Contents are not judged here: a version, a digest or an address may be any string,
 * and a size may be 0.
 */
#include "updates/manifest.h"

#include <set>

namespace updates {
namespace {

// nlohmann keeps the last of two equal keys without a word; the parser callback
// sees every key, so repeats are caught on the way in, at every depth.
Json parse_refusing_repeats(const std::string& text) {
  // One set of keys for each object still open, the innermost last. Keys are compared within one
  // object only: {"a":{"a":1}} passes, {"a":1,"a":2} does not.
  std::vector<std::set<std::string>> open_objects;
  std::string repeated;
  Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        // insert() answers false in `second` for a key the set already holds. The first repeat is
        // the one kept for the message.
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
            repeated.empty())
          repeated = parsed.get<std::string>();
        break;
      default:
        break;
    }
    // Keeps the parsed value; false would make the parser discard it from the result.
    return true;
  };
  Json doc;
  try {
    doc = Json::parse(text, watch);
  } catch (const Json::parse_error& e) {
    throw ManifestReadError(e.what());
  }
  // Looked at after the parse, so a text that also has a syntax error is reported for the syntax
  // error.
  if (!repeated.empty()) throw ManifestReadError("duplicate field `" + repeated + "`");
  return doc;
}

const char* type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "a sequence";
    case Json::value_t::object: return "a map";
    case Json::value_t::number_float: return "a floating point number";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    default: return "an unexpected value";
  }
}

// Reads the keys of one JSON object by their exact types.
class Fields {
 public:
  // The JSON value is held by reference and must outlive this reader. `where` is added to the
  // messages and is empty for the top level.
  Fields(const Json& obj, std::string where) : obj_(obj), where_(std::move(where)) {
    if (!obj.is_object()) fail(std::string("invalid type: ") + type_name(obj) + ", expected a map");
  }

  const Json& require(const char* key) const {
    auto it = obj_.find(key);
    if (it == obj_.end()) fail(std::string("missing field `") + key + "`");
    return *it;
  }
  // Null means the key is absent; a key whose value is JSON null gives a pointer to that null
  // value. opt_text treats both as no value.
  const Json* find(const char* key) const {
    auto it = obj_.find(key);
    return it == obj_.end() ? nullptr : &*it;
  }

  std::string text(const char* key) const { return as_text(require(key), key); }
  std::optional<std::string> opt_text(const char* key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return as_text(*v, key);
  }
  bool boolean(const char* key) const {
    const Json& v = require(key);
    if (!v.is_boolean()) wrong(v, key, "a boolean");
    return v.get<bool>();
  }
  // The parser stores integers from 0 up as unsigned and negative ones as signed, so -5 is an
  // invalid value while 5.0 and "5" are invalid types. An integer too large for 64 bits is parsed
  // as a floating point number and is refused as such.
  std::uint64_t u64(const char* key) const {
    const Json& v = require(key);
    if (!v.is_number_unsigned()) {
      if (v.is_number_integer()) fail(std::string("invalid value: integer `") + v.dump() + "`, expected u64 at `" + key + "`");
      wrong(v, key, "u64");
    }
    return v.get<std::uint64_t>();
  }
  // One item that is not a string rejects the whole list; the message names the list's key, not
  // the item's position.
  std::vector<std::string> text_list(const char* key) const {
    const Json& v = require(key);
    if (!v.is_array()) wrong(v, key, "a sequence");
    std::vector<std::string> out;
    for (const Json& item : v) out.push_back(as_text(item, key));
    return out;
  }
  const Json& object(const char* key) const {
    const Json& v = require(key);
    if (!v.is_object()) wrong(v, key, "a map");
    return v;
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw ManifestReadError(where_.empty() ? what : what + " in " + where_);
  }

 private:
  std::string as_text(const Json& v, const char* key) const {
    if (!v.is_string()) wrong(v, key, "a string");
    return v.get<std::string>();
  }
  [[noreturn]] void wrong(const Json& v, const char* key, const char* expected) const {
    fail(std::string("invalid type: ") + type_name(v) + ", expected " + expected + " at `" + key + "`");
  }

  const Json& obj_;
  std::string where_;
};

ManifestSourceConfig read_source(const Json& v, const std::string& where) {
  Fields f(v, where);
  ManifestSourceConfig s;
  s.mode = f.text("mode");
  s.local_path = f.opt_text("local_path");
  s.url = f.text("url");
  return s;
}

DownloadEntry read_entry(const Json& v, const std::string& where) {
  Fields f(v, where);
  DownloadEntry e;
  e.url = f.text("url");
  e.sha256 = f.text("sha256");
  e.file_size = f.u64("file_size");
  e.installer_type = f.text("installer_type");
  return e;
}

}  // namespace

UpdateConfigFile read_update_config(const std::string& text) {
  Json doc = parse_refusing_repeats(text);
  Fields f(doc, "");
  UpdateConfigFile c;
  c.development = read_source(f.object("development"), "`development`");
  c.production = read_source(f.object("production"), "`production`");
  return c;
}

UpdateManifest read_manifest(const std::string& bytes) {
  Json doc = parse_refusing_repeats(bytes);
  Fields f(doc, "");
  UpdateManifest m;
  m.app = f.text("app");
  m.latest_version = f.text("latest_version");
  m.min_supported_version = f.text("min_supported_version");
  m.channel = f.text("channel");
  m.date_updated = f.text("date_updated");
  m.changelog_url = f.text("changelog_url");
  m.force_update = f.boolean("force_update");
  m.notes = f.text_list("notes");
  // object() returns a reference into `doc`, so what items() walks over stays alive for the whole
  // loop.
  for (const auto& [os, arches] : f.object("downloads").items()) {
    // Built for its constructor's check: without it, items() would also walk an array, with the
    // indexes as architecture names.
    Fields per_os(arches, "`downloads." + os + "`");
    for (const auto& [arch, entry] : arches.items())
      m.downloads[os][arch] = read_entry(entry, "`downloads." + os + "." + arch + "`");
  }
  return m;
}

Json UpdateCheckResult::to_json() const {
  Json j = Json::object();
  j["currentVersion"] = current_version;
  j["latestVersion"] = latest_version;
  j["minSupportedVersion"] = min_supported_version;
  j["updateAvailable"] = update_available;
  j["forceUpdate"] = force_update;
  j["channel"] = channel;
  j["dateUpdated"] = date_updated;
  j["changelogUrl"] = changelog_url;
  j["notes"] = notes;
  j["platform"] = platform;
  j["architecture"] = architecture;
  j["manifestMode"] = manifest_mode;
  // The UI learns the size and the type, not the address or the digest. The key is present either
  // way, with null when there is no installer for this system.
  if (download) {
    Json d = Json::object();
    d["fileSize"] = download->file_size;
    d["installerType"] = download->installer_type;
    j["download"] = d;
  } else {
    j["download"] = nullptr;
  }
  j["message"] = message;
  return j;
}

DownloadProgress DownloadProgress::of(std::uint64_t written, std::uint64_t total) {
  DownloadProgress p{written, total, 0.0};
  // The guard avoids dividing by zero. 512 of 2048 bytes gives 25; 300 of 200, possible when the
  // announced length was too small, gives 150 and is cut to 100.
  if (total > 0) {
    p.percent = static_cast<double>(written) / static_cast<double>(total) * 100.0;
    if (p.percent > 100.0) p.percent = 100.0;
  }
  return p;
}

Json DownloadProgress::to_json() const {
  Json j = Json::object();
  j["downloadedBytes"] = downloaded_bytes;
  j["totalBytes"] = total_bytes;
  j["percent"] = percent;
  return j;
}

Json DownloadedUpdate::to_json() const {
  Json j = Json::object();
  j["path"] = path;
  j["installerType"] = installer_type;
  j["version"] = version;
  return j;
}

}  // namespace updates
