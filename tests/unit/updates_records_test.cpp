// The updater's pure parts: version order, the strict manifest reader, the source
// settings from the environment, the update check and installer file names.
#include <gtest/gtest.h>

#include <map>

#include "updates/manifest.h"
#include "updates/updater.h"
#include "updates/version.h"

using namespace updates;

namespace {

// Each call parses a fresh document, so a test may change its copy freely. The linux digest mixes
// upper and lower case and the macos type is written "DMG", so a check that accepts this document
// also shows that neither is held to one letter case.
Json good_manifest() {
  return Json::parse(R"({
    "app": "Vantorel", "latest_version": "26.7.0", "min_supported_version": "26.0.0",
    "channel": "stable", "date_updated": "2026-07-01", "changelog_url": "https://example.com/changes",
    "force_update": false, "notes": ["Faster terminals", "Fixes"],
    "downloads": {
      "linux": {"x64": {"url": "https://example.com/dl/vantorel_26.7.0_amd64.deb",
                        "sha256": "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789",
                        "file_size": 1234, "installer_type": "deb"}},
      "macos": {"x64": {"url": "https://example.com/dl/Vantorel.dmg",
                        "sha256": "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789",
                        "file_size": 99, "installer_type": "DMG"}}
    }
  })");
}

// The document goes to text and back through read_manifest, so a changed document must still pass
// the strict reader before build_check_result sees it. Tests that use this helper therefore put in
// wrong values of the right type.
LoadedManifest loaded(const Json& doc) { return {read_manifest(doc.dump()), {"production", std::nullopt, "https://x/"}}; }

// An empty string means the check accepted the document. An exception that is not an UpdateError
// leaves this function and fails the calling test.
std::string check_error(const Json& doc) {
  try {
    build_check_result(loaded(doc), "26.6.1");
  } catch (const UpdateError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(UpdateVersions, OrderFollowsSemVerWithBuildMetadataDecidingTies) {
  // sign is the expected order of a against b. Build metadata counts when the rest is equal:
  // "26.6.1-rc.1+zzz" stays below "26.6.1" because the pre-release part decides first. Numeric
  // parts compare as numbers, so "+2" is below "+10", and a number ranks below a word, so "+10" is
  // below "+abc".
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"26.6.1", "26.6.1", 0},
      {"26.7.0", "26.6.1", 1},
      {"1.10.0", "1.9.0", 1},
      {"26.7.0-beta.1", "26.6.1", 1},
      {"26.6.1-beta.1", "26.6.1", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"26.6.1+build.7", "26.6.1", 1},
      {"26.6.1+2", "26.6.1+10", -1},
      {"26.6.1+10", "26.6.1+abc", -1},
      {"26.6.1+abc", "26.6.1+abd", -1},
      {"26.6.1+a", "26.6.1+a.1", -1},
      {"26.6.1-rc.1+zzz", "26.6.1", -1},
  };
  for (const auto& c : cases) {
    int got = compare(Version::parse(c.a), Version::parse(c.b));
    // The size of compare's result does not matter, so it is reduced to its sign: 5 gives 1 - 0 =
    // 1 and -3 gives 0 - 1 = -1.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(Version::parse(c.a).to_string(), c.a);
  }
}

TEST(UpdateVersions, AnythingButAWholeSemVerTextIsRefused) {
  // Nothing is trimmed or filled in: blanks at either end, a missing third number and zero padding
  // are refused, not repaired. The last text starts with a number beyond 2^64, which must throw
  // and not wrap round.
  for (const char* bad : {"", "v26.7.0", "26.7", " 26.7.0", "26.7.0 ", "26.07.0", "26.7.0.1", "26.7.0-", "26.7.0-01",
                          "26.7.0+", "26.7.0-a..b", "26.7.0+a_b", "a.b.c", "99999999999999999999.0.0"})
    EXPECT_THROW(Version::parse(bad), VersionError) << '"' << bad << '"';
  EXPECT_NO_THROW(Version::parse("26.7.0-0.a-b+001.x-y"));
}

TEST(UpdateManifestReader, ReadsEveryFieldAndIgnoresUnknownKeys) {
  Json doc = good_manifest();
  doc["released_again"] = "2026-07-02";
  doc["downloads"]["linux"]["x64"]["mirror"] = "https://other/";
  UpdateManifest m = read_manifest(doc.dump());
  EXPECT_EQ(m.latest_version, "26.7.0");
  EXPECT_EQ(m.notes, (std::vector<std::string>{"Faster terminals", "Fixes"}));
  const DownloadEntry& e = m.downloads.at("linux").at("x64");
  EXPECT_EQ(e.file_size, 1234u);
  EXPECT_EQ(e.installer_type, "deb");
  // Empty notes and downloads are accepted, and so are "c", "d" and "u" as channel, date and
  // address: the reader checks presence and type, while build_check_result judges the contents.
  EXPECT_NO_THROW(read_manifest(R"({"app":"a","latest_version":"1.0.0","min_supported_version":"1.0.0",
    "channel":"c","date_updated":"d","changelog_url":"u","force_update":true,"notes":[],"downloads":{}})"));
}

TEST(UpdateManifestReader, RefusesEveryBrokenForm) {
  // Returns text, not a Json value, because read_manifest takes text and some of the broken forms
  // below can exist only as text.
  auto with = [](auto change) {
    Json d = good_manifest();
    change(d);
    return d.dump();
  };
  // A Json object holds one value per key, so a repeated key cannot be built by assignment and is
  // spliced into the dumped text.
  std::string entry_dup = good_manifest().dump();
  // The 16 characters replaced are "file_size":1234 with its quotes, as dump() writes no blanks.
  // The macos entry has size 99, so the search can hit the linux entry alone.
  entry_dup.replace(entry_dup.find("\"file_size\":1234"), 16, "\"file_size\":1234,\"file_size\":1234");
  std::string top_dup = good_manifest().dump();
  top_dup.insert(1, "\"app\":\"Vantorel\",");
  std::map<std::string, std::string> cases = {
      {"not JSON", "<html>hello</html>"},
      {"missing notes", with([](Json& d) { d.erase("notes"); })},
      {"notes as a string", with([](Json& d) { d["notes"] = "one line"; })},
      {"a note that is a number", with([](Json& d) { d["notes"] = Json::array({"a", 1}); })},
      {"force_update as a string", with([](Json& d) { d["force_update"] = "true"; })},
      {"missing downloads", with([](Json& d) { d.erase("downloads"); })},
      {"channel as a number", with([](Json& d) { d["channel"] = 1; })},
      {"file_size -1", with([](Json& d) { d["downloads"]["linux"]["x64"]["file_size"] = -1; })},
      {"file_size 1.5", with([](Json& d) { d["downloads"]["linux"]["x64"]["file_size"] = 1.5; })},
      {"file_size as a string", with([](Json& d) { d["downloads"]["linux"]["x64"]["file_size"] = "1234"; })},
      {"entry without sha256", with([](Json& d) { d["downloads"]["linux"]["x64"].erase("sha256"); })},
      {"architecture map as a list", with([](Json& d) { d["downloads"]["linux"] = Json::array(); })},
      {"repeated top-level key", top_dup},
      {"repeated entry key", entry_dup},
  };
  // 2^64 does not fit a 64-bit integer, so the size is first set to 0, and the 13 characters of
  // "file_size":0 are then swapped for the long digits in the text. The value one lower is
  // accepted further down, which pins the limit from both sides.
  cases["file_size past 2^64"] = with([](Json& d) { d["downloads"]["linux"]["x64"]["file_size"] = 0; });
  cases["file_size past 2^64"].replace(cases["file_size past 2^64"].find("\"file_size\":0"), 13,
                                       "\"file_size\":18446744073709551616");
  for (const auto& [name, text] : cases) EXPECT_THROW(read_manifest(text), ManifestReadError) << name;
  EXPECT_NO_THROW(read_manifest(with([](Json& d) {
    d["downloads"]["linux"]["x64"]["file_size"] = 18446744073709551615ull;
  })));
}

TEST(UpdateManifestReader, SourceProfileWithoutLocalPathReadsAsNull) {
  UpdateConfigFile c = read_update_config(
      R"({"development":{"mode":"local","url":"u"},"production":{"mode":"production","local_path":null,"url":"v"}})");
  EXPECT_FALSE(c.development.local_path);
  EXPECT_THROW(read_update_config(R"({"development":{"mode":"local"},"production":{"mode":"p","url":"v"}})"),
               ManifestReadError);
}

TEST(UpdateSource, EnvironmentAdjustsTheProductionProfile) {
  // One string holds either the resulting address or the error text. The rows show that the mode
  // ignores letter case but not blanks, that a blank or non-UTF-8 address counts as unset, and
  // that local mode is refused even with a path given.
  struct Case {
    std::map<std::string, std::string> env;
    std::string url_or_error;
  } cases[] = {
      {{}, "https://updates.vantorel.app/updates/vantorel/stable.json"},
      {{{"UPDATE_MANIFEST_MODE", "PRODUCTION"}, {"UPDATE_MANIFEST_URL", "https://h/m.json"}}, "https://h/m.json"},
      {{{"UPDATE_MANIFEST_URL", "   "}}, "https://updates.vantorel.app/updates/vantorel/stable.json"},
      {{{"UPDATE_MANIFEST_URL", "\xff\xfe"}}, "https://updates.vantorel.app/updates/vantorel/stable.json"},
      {{{"UPDATE_MANIFEST_MODE", " production"}}, "UPDATE_MANIFEST_MODE must be either local or production."},
      {{{"UPDATE_MANIFEST_MODE", "LoCaL"}, {"UPDATE_MANIFEST_LOCAL_PATH", "/tmp/m.json"}},
       "Local update manifests are disabled in production builds."},
  };
  for (const auto& c : cases) {
    UpdaterOptions o;
    // The options carry their own getenv, so the test does not depend on the real environment. The
    // lambda refers to c, so o must not outlive this turn of the loop.
    o.getenv = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    std::string got;
    try {
      got = manifest_source(o).url;
    } catch (const UpdateError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.url_or_error);
  }
}

TEST(UpdateSource, OnlyHttpsAddressesAreAccepted) {
  EXPECT_NO_THROW(require_https("HTTPS://Example.com/m.json", "production manifest"));
  // Two failures are told apart: a well-formed address with another scheme, file: included, gets
  // the HTTPS message, while text that is no address at all is called invalid.
  struct Case {
    const char* address;
    const char* message;
  } cases[] = {
      {"http://example.com/m.json", "The production manifest must use HTTPS in production mode."},
      {"file:///etc/passwd", "The production manifest must use HTTPS in production mode."},
      {"", "The production manifest is invalid."},
      {"not a url", "The production manifest is invalid."},
  };
  for (const auto& c : cases) {
    try {
      require_https(c.address, "production manifest");
      ADD_FAILURE() << c.address;
    } catch (const UpdateError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.address;
    }
  }
}

TEST(UpdateCheck, ReportsWhatTheManifestMeansForThisSystem) {
  UpdateCheckResult r = build_check_result(loaded(good_manifest()), "26.6.1");
  Json j = r.to_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"currentVersion", "latestVersion", "minSupportedVersion", "updateAvailable",
                                            "forceUpdate", "channel", "dateUpdated", "changelogUrl", "notes", "platform",
                                            "architecture", "manifestMode", "download", "message"}));
  EXPECT_EQ(j["platform"], "linux");
  EXPECT_EQ(j["architecture"], "x64");
  // The installer's address and digest are left out of the JSON; the size and type are what it
  // carries.
  EXPECT_EQ(j["download"].dump(), R"({"fileSize":1234,"installerType":"deb"})");
  EXPECT_EQ(j["message"], "Vantorel 26.7.0 is available.");
  EXPECT_EQ(j["manifestMode"], "production");

  // The running version is 26.6.1 in each row. forced is true when the manifest sets the flag,
  // even with no update to install (second row), or when minimum is above the running version
  // (27.0.0 and 26.9.0). A missing installer leaves available true and changes just the message.
  struct Case {
    const char* latest;
    const char* minimum;
    bool force;
    bool linux_entry;
    bool available;
    bool forced;
    const char* message;
  } cases[] = {
      {"26.6.1", "26.0.0", false, true, false, false, "Vantorel is up to date."},
      {"26.6.1", "26.0.0", true, true, false, true, "Vantorel is up to date."},
      {"27.0.0", "27.0.0", false, true, true, true, "Vantorel 27.0.0 is available."},
      // Compared as numbers, not as text ("26.10.0" < "26.9.0" as text).
      {"26.10.0", "26.9.0", false, true, true, true, "Vantorel 26.10.0 is available."},
      {"26.7.0-beta.1", "26.0.0", false, true, true, false, "Vantorel 26.7.0-beta.1 is available."},
      {"26.6.1-beta.1", "26.0.0", false, true, false, false, "Vantorel is up to date."},
      {"26.6.1+build.7", "26.0.0", false, true, true, false, "Vantorel 26.6.1+build.7 is available."},
      {"26.7.0", "26.0.0", false, false, true, false, "No installer is available for your OS/architecture yet."},
  };
  for (const auto& c : cases) {
    Json d = good_manifest();
    d["latest_version"] = c.latest;
    d["min_supported_version"] = c.minimum;
    d["force_update"] = c.force;
    if (!c.linux_entry) d["downloads"].erase("linux");
    UpdateCheckResult got = build_check_result(loaded(d), "26.6.1");
    EXPECT_EQ(got.update_available, c.available) << c.latest;
    EXPECT_EQ(got.force_update, c.forced) << c.latest;
    EXPECT_EQ(got.message, c.message) << c.latest;
    // download follows the manifest entry and not the version order: the "up to date" rows carry
    // one as well.
    EXPECT_EQ(got.download.has_value(), c.linux_entry);
  }
}

TEST(UpdateCheck, RefusesInvalidManifestsWithTheirMessages) {
  auto with = [](auto change) {
    Json d = good_manifest();
    change(d);
    return d;
  };
  // Returns a reference into the document, so an assignment through it changes the copy that
  // "with" then returns.
  auto linux_entry = [](Json& d) -> Json& { return d["downloads"]["linux"]["x64"]; };
  struct Case {
    Json doc;
    std::string message;
  };
  // Entries for other systems are checked too: the windows and freebsd rows fail although the
  // check runs on linux. The digest rows bracket the rule of 64 hex digits with lengths 63 and 65
  // and with a 64-character text ending in "g". A blank channel or type counts as missing.
  std::vector<Case> cases = {
      {with([](Json& d) { d["app"] = "vantorel"; }), "The update manifest is for a different application."},
      {with([](Json& d) { d["latest_version"] = "v26.7.0"; }), "Invalid latest_version in update manifest: "},
      {with([](Json& d) { d["latest_version"] = "26.7"; }), "Invalid latest_version in update manifest: "},
      {with([](Json& d) { d["min_supported_version"] = "x"; }), "Invalid min_supported_version in update manifest: "},
      {with([](Json& d) { d["latest_version"] = "26.6.1", d["min_supported_version"] = "26.6.2"; }),
       "The update manifest latest_version is below min_supported_version."},
      {with([](Json& d) { d["channel"] = "   "; }), "The update manifest is missing its channel or update date."},
      {with([](Json& d) { d["date_updated"] = ""; }), "The update manifest is missing its channel or update date."},
      {with([](Json& d) { d["changelog_url"] = "http://example.com/c"; }),
       "The changelog URL must use HTTPS in production mode."},
      {with([&](Json& d) { linux_entry(d)["file_size"] = 0; }), "The update manifest contains an invalid download entry."},
      {with([&](Json& d) { linux_entry(d)["installer_type"] = " "; }),
       "The update manifest contains an invalid download entry."},
      {with([&](Json& d) { linux_entry(d)["sha256"] = std::string(63, 'a'); }),
       "The update manifest contains an invalid download entry."},
      {with([&](Json& d) { linux_entry(d)["sha256"] = std::string(65, 'a'); }),
       "The update manifest contains an invalid download entry."},
      {with([&](Json& d) { linux_entry(d)["sha256"] = std::string(63, 'a') + "g"; }),
       "The update manifest contains an invalid download entry."},
      {with([&](Json& d) { linux_entry(d)["installer_type"] = "rpm"; }),
       "The update manifest contains an unsupported linux installer type."},
      {with([](Json& d) { d["downloads"]["windows"]["x64"] = d["downloads"]["macos"]["x64"]; }),
       "The update manifest contains an unsupported windows installer type."},
      {with([](Json& d) { d["downloads"]["freebsd"]["x64"] = d["downloads"]["linux"]["x64"]; }),
       "The update manifest contains an unsupported freebsd installer type."},
      {with([&](Json& d) { linux_entry(d)["url"] = ""; }), "The installer URL is invalid."},
      {with([&](Json& d) { linux_entry(d)["url"] = "http://example.com/a.deb"; }),
       "The installer URL must use HTTPS in production mode."},
  };
  for (const auto& c : cases) {
    std::string got = check_error(c.doc);
    // Just the start is compared, because the version messages go on with the parser's own words.
    // A trailing blank in the expected text marks those.
    EXPECT_EQ(got.substr(0, c.message.size()), c.message) << c.doc.dump();
    if (c.message.back() == ' ') {
      EXPECT_GT(got.size(), c.message.size());  // the parser's description follows
    }
  }
  EXPECT_EQ(check_error(with([&](Json& d) { linux_entry(d)["installer_type"] = "AppImage"; })), "");
}

TEST(UpdateDownload, InstallerFileNameIsTheAddressesLastSegment) {
  // The name is cut from the address as text: the query and fragment go, and "%20" stays
  // undecoded. An address ending in a slash, one without a path and a bare ".." give no usable
  // name and throw.
  struct Case {
    const char* address;
    const char* name;  // nullptr: refused
  } cases[] = {
      {"https://h/dl/vantorel_26.7.0_amd64.deb?sig=1#top", "vantorel_26.7.0_amd64.deb"},
      {"https://h/dl/My%20App.AppImage", "My%20App.AppImage"},
      {"HTTPS://h/dl/Vantorel.tar.gz", "Vantorel.tar.gz"},
      {"file:///tmp/x/inst.deb", "inst.deb"},
      {"https://h/dl/", nullptr},
      {"https://h", nullptr},
      {"..", nullptr},
  };
  for (const auto& c : cases) {
    if (c.name) {
      EXPECT_EQ(download_filename(c.address), c.name);
    } else {
      EXPECT_THROW(download_filename(c.address), UpdateError) << c.address;
    }
  }
}
