/*
 * Looks for a newer release, downloads and verifies its installer, and hands a stored installer
 * over to be opened. Checking, downloading and launching each fetch the manifest anew, so none
 * relies on what an earlier call saw. A download goes to a partial file in a private folder, is
 * hashed as it arrives, and gets its final name once size and digest match. Launching opens that
 * file again, hashes it against the manifest just fetched and passes on the open descriptor.
 * Downloads share one atomic flag that admits a single one at a time.
 */
#include "updates/updater.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "config/app_config.h"
#include "fs/beneath.h"
#include "updates/installer_launch.h"
#include "updates/libraries.h"
#include "updates/version.h"
#include "util/errors.h"
#include "util/fd.h"
#include "util/text.h"
#include "util/utf8.h"

#ifndef VANTOREL_UPDATE_HOST
// Can be defined by the build. It is pasted between string literals below, so its value must
// itself be a quoted literal, without scheme or path.
#define VANTOREL_UPDATE_HOST "updates.vantorel.app"
#endif

namespace updates {
namespace {

constexpr const char* kDefaultManifestUrl = "https://" VANTOREL_UPDATE_HOST "/updates/vantorel/stable.json";

// The built-in source profiles; only the production one is ever used.
constexpr const char* kBundledUpdateConfig = R"({
  "development": {
    "mode": "local",
    "local_path": "./test-data/vantorel-update-stable.json",
    "url": "https://)" VANTOREL_UPDATE_HOST R"(/updates/vantorel/stable.json"
  },
  "production": {
    "mode": "production",
    "local_path": null,
    "url": "https://)" VANTOREL_UPDATE_HOST R"(/updates/vantorel/stable.json"
  }
})";

constexpr const char* kAppName = "Vantorel";
// A manifest is a few kilobytes; a body past this is not one and is not held in memory.
constexpr std::size_t kMaxManifestBytes = 4 << 20;
// A SHA-256 digest written in hexadecimal.
constexpr std::size_t kSha256HexDigits = 64;
// Blocks in which a stored installer is read to verify it.
constexpr std::size_t kVerifyBlockBytes = 64 * 1024;

constexpr std::chrono::milliseconds kConnectTimeout{10'000};
// The manifest is small and gets one limit for the whole exchange. An installer gets a limit up to
// its headers, then the stall and rate limits, because its duration depends on its size.
constexpr std::chrono::milliseconds kManifestTotalTimeout{120'000};
constexpr std::chrono::milliseconds kDownloadHeadersTimeout{120'000};
// A download that delivers nothing for this long has stalled; one that keeps moving
// may take as long as it needs.
constexpr std::chrono::seconds kDownloadStallTimeout{30};
// A download that moves, but slower than this on average over the window, is a
// trickle that would hold the update dialog for hours: it fails too.
constexpr std::uint64_t kDownloadRateFloorBytesPerS = 1024;
constexpr std::chrono::seconds kDownloadRateWindow{60};

#ifdef VANTOREL_TEST_HOOKS
// Guards g_test_ca, which trust_test_authority writes and for_system copies. Options built before
// a change keep the authority they were built with.
std::mutex g_test_ca_mutex;
std::string g_test_ca;  // empty: the system's trust store
#endif

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A manifest may write its digest in capitals, while Sha256::hex gives small letters, so case is
// ignored.
bool same_digest(const std::string& a, const std::string& b) {
  return a.size() == b.size() && util::ascii_lower(a) == util::ascii_lower(b);
}

bool is_hex_digest(const std::string& s) {
  return s.size() == kSha256HexDigits && std::all_of(s.begin(), s.end(), [](char c) { return util::hex_digit_value(c) >= 0; });
}

// Null for a system not listed here, which makes build_check_result refuse the manifest. The
// system's key must match exactly; the types are in small letters, so callers lower the type they
// look for.
const std::vector<std::string>* allowed_types(const std::string& os) {
  static const std::vector<std::string> macos{"dmg", "pkg"}, windows{"exe", "msi"},
      linux{"deb", "tar.gz", "appimage"};
  if (os == "macos") return &macos;
  if (os == "windows") return &windows;
  if (os == "linux") return &linux;
  return nullptr;
}

// Owns one libcurl URL handle. The handle may be null when it could not be made; set() then
// answers false, and get() may only follow a set() that succeeded.
struct CurlUrl {
  CURLU* u = updates::curl().url();
  ~CurlUrl() { updates::curl().url_cleanup(u); }
  // The flag lets the parser accept schemes libcurl does not support, so such an address reaches
  // the scheme check in require_https and is reported as not being HTTPS instead of as invalid.
  bool set(const std::string& text) { return u && updates::curl().url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK; }
  std::optional<std::string> get(CURLUPart part) {
    // libcurl allocates the part's text, so it is copied and then released with libcurl's own
    // free.
    char* out = nullptr;
    if (updates::curl().url_get(u, part, &out, 0) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    updates::curl().free(out);
    return s;
  }
};

// ---- the private download folder ----------------------------------------------

std::filesystem::path cache_base() {
  // A relative path in either variable is passed over, as it would depend on the working folder.
  // Next comes the home folder of the account database, and last the system's temporary folder
  // with the user's number in the name, so two users do not get the same one.
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".cache";
  if (passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) return std::filesystem::path(pw->pw_dir) / ".cache";
  return std::filesystem::temp_directory_path() / ("vantorel-" + std::to_string(geteuid()));
}

// Opens `root` (made only of components below an existing base folder) and then
// each of `below`, one component at a time without following links; with `create`
// the missing ones are made 0700. Every folder from the root's first own component
// on must belong to this user and is narrowed to 0700, so no one else can add,
// swap or remove an installer. Throws with the system's description.
util::UniqueFd open_private_folder(const std::filesystem::path& root, const std::vector<std::string>& below,
                                   bool create) {
  // The base is the user's cache folder as configured (a link there is the user's
  // own choice); everything this program makes under it is checked.
  std::filesystem::path base = root.parent_path().parent_path();
  // The root's last two names count as this program's own. For /home/me/.cache/Vantorel/updates
  // and {"1.2.0"}, the base is /home/me/.cache and the parts are Vantorel, updates and 1.2.0.
  std::vector<std::string> parts{root.parent_path().filename().string(), root.filename().string()};
  parts.insert(parts.end(), below.begin(), below.end());
  if (create) {
    std::error_code ec;
    // create_directories answers true only when it made something, so a base folder that was
    // already there keeps its mode.
    if (std::filesystem::create_directories(base, ec)) ::chmod(base.c_str(), 0700);
  }
  util::UniqueFd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) throw std::runtime_error(util::last_os_error());
  std::filesystem::path at = base;
  for (const std::string& name : parts) {
    at /= name;
    // Made and then opened relative to the parent's open descriptor, so renaming a folder higher
    // up in the meantime cannot lead elsewhere. A name that exists already is no failure; the
    // checks below decide whether it will do.
    if (create && ::mkdirat(dir.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error(util::last_os_error());
    util::UniqueFd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) throw std::runtime_error(util::last_os_error());
    struct stat st {};
    // Owner and mode are read from the opened folder, not from its name, so they belong to the
    // very folder used in the next step.
    if (::fstat(next.get(), &st) != 0) throw std::runtime_error(util::last_os_error());
    if (st.st_uid != ::geteuid()) throw std::runtime_error(at.string() + " belongs to another user");
    // 077 selects the rights of group and others: 0755 leaves 055 and is narrowed, 0700 leaves 0
    // and is not touched.
    if ((st.st_mode & 077) != 0 && ::fchmod(next.get(), 0700) != 0) throw std::runtime_error(util::last_os_error());
    dir = std::move(next);
  }
  return dir;
}

// ---- SHA-256 -----------------------------------------------------------------

class Sha256 {
 public:
  // Throws when the context cannot be made or started, so an object that exists is ready for
  // update().
  Sha256() : ctx_(crypto().md_ctx_new()) {
    if (!ctx_ || crypto().digest_init(ctx_.get(), crypto().sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 is unavailable");
  }
  void update(const void* data, std::size_t n) { crypto().digest_update(ctx_.get(), data, n); }
  // Finishes the digest, so it is called once, after the last update().
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    crypto().digest_final(ctx_.get(), md, &len);
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Each byte gives two digits, the high half first: 0xA7 becomes "a7", and the 32 bytes of a
    // SHA-256 become 64 digits.
    for (unsigned int i = 0; i < len; ++i) {
      out += digits[md[i] >> 4];
      out += digits[md[i] & 0xF];
    }
    return out;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { crypto().md_ctx_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

bool write_all(int fd, std::string_view data) {
  // write() may take less than it was given: of 100 bytes it may take 60, and the loop goes on
  // with the other 40. A call interrupted by a signal is repeated. On false, errno still holds the
  // reason for the caller's message.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The installer's name with its extension replaced by "download". An installer
// that is itself named so (or has no extension) gets ".download" added instead, so
// the partial file is never the target: replacing an earlier download would
// otherwise remove the file just verified.
std::string partial_name(const std::string& target) {
  // "app.tar.gz" gives "app.tar.download", "app.download" gives "app.download.download", and
  // ".deb", whose only dot comes first, gives ".deb.download".
  std::size_t dot = target.rfind('.');
  std::string partial =
      dot == std::string::npos || dot == 0 ? target + ".download" : target.substr(0, dot) + ".download";
  return partial == target ? target + ".download" : partial;
}

// Only one download runs at a time: a second one would write the same partial file.
std::atomic<bool> g_downloading{false};

// Holds the flag for as long as it lives. exchange() sets it and returns the old value in one
// step, so of two simultaneous callers just one sees false. The refused caller's constructor
// throws, its destructor does not run, and the running download keeps its flag.
struct DownloadSlot {
  DownloadSlot() {
    if (g_downloading.exchange(true)) throw UpdateError("An update download is already in progress.");
  }
  ~DownloadSlot() { g_downloading.store(false); }
};

// What a failed transfer's reason is put after, by how it failed.
struct TransferTexts {
  std::string no_response;  // no answer at all
  std::string status;       // an answer with an error status
  std::string body;         // the body broke off or could not be decoded
};

// https_get with its failures as UpdateError: the texts for the kind of failure
// and the reason, or `stopped()` when the receiver ended the transfer.
void fetch(const std::string& url, const HttpOptions& http, const BodyReceiver& receiver, const TransferTexts& texts,
           const std::function<std::string()>& stopped) {
  // The two specific exceptions derive from std::runtime_error and must be caught before it; what
  // reaches the last handler is a failure to set up the client.
  try {
    https_get(url, http, receiver);
  } catch (const StoppedByReceiver&) {
    throw UpdateError(stopped());
  } catch (const HttpError& e) {
    switch (e.kind()) {
      case HttpError::Kind::NoResponse: throw UpdateError(texts.no_response + e.what());
      case HttpError::Kind::Status: throw UpdateError(texts.status + e.what());
      case HttpError::Kind::Body: throw UpdateError(texts.body + e.what());
    }
    throw UpdateError(e.what());
  } catch (const std::runtime_error& e) {
    throw UpdateError(std::string("Unable to initialize the update client: ") + e.what());
  }
}

std::string download_to_file(const UpdaterOptions& o, const DownloadEntry& entry, int dir, const std::string& partial,
                             const std::function<void(const DownloadProgress&)>& progress) {
  // O_TRUNC empties what an earlier attempt left behind, and O_NOFOLLOW fails on a link of that
  // name. The mode given here counts only for a new file, hence the fchmod for one that already
  // existed.
  util::UniqueFd file(::openat(dir, partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0 || ::fchmod(file.get(), 0600) != 0)
    throw UpdateError("Failed to create the temporary installer file: " + util::last_os_error());
  Sha256 sha;
  std::uint64_t written = 0;

  // A plain http address passes this test and is refused by the next one, whose message fits it
  // better. The partial file exists by now; download_update removes it when this function throws.
  if (!starts_with(entry.url, "https://") && !starts_with(entry.url, "http://"))
    throw UpdateError("Local installer paths are not allowed in production mode.");
  require_https(entry.url, "installer URL");

  std::uint64_t total = entry.file_size;
  std::optional<std::string> stop_reason;
  BodyReceiver receiver;
  // The announced length serves the progress display only; what is accepted is measured against
  // the published size.
  receiver.on_start = [&](std::optional<std::uint64_t> length) { total = length.value_or(entry.file_size); };
  // `written` never exceeds the published size, so the subtraction below cannot wrap. With 1000
  // published and 900 written, a chunk of 100 is taken and one of 101 ends the transfer before any
  // of it is stored.
  receiver.on_chunk = [&](std::string_view chunk) {
    // Nothing past the published size is accepted: the transfer ends there.
    if (chunk.size() > entry.file_size - written) {
      stop_reason = kVerificationFailedText;
      return false;
    }
    if (!write_all(file.get(), chunk)) {
      stop_reason = "Failed to save the update: " + util::last_os_error();
      return false;
    }
    sha.update(chunk.data(), chunk.size());
    written += chunk.size();
    if (progress) progress(DownloadProgress::of(written, total));
    return true;
  };
  // Both places in on_chunk that answer false set stop_reason first, so it has a value when the
  // last function reads it.
  fetch(entry.url, o.download_http, receiver,
        {"Failed to download the update: ", "The update download returned an error: ",
         "The update download was interrupted: "},
        [&] { return *stop_reason; });
  // Flushes the data to the disk before the caller gives the file its final name.
  if (::fsync(file.get()) != 0) throw UpdateError("Failed to finish saving the update: " + util::last_os_error());
  // Catches a body that ended early; one that is too long was already stopped in on_chunk.
  if (written != entry.file_size) throw UpdateError(kVerificationFailedText);
  return sha.hex();
}

// Reads from the descriptor's current position to the end of the file, so it expects a freshly
// opened file and leaves the position at the end.
std::string sha256_of(int fd) {
  Sha256 sha;
  std::vector<char> block(kVerifyBlockBytes);
  while (true) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw UpdateError("Unable to verify the downloaded installer: " + util::last_os_error());
    }
    if (n == 0) return sha.hex();
    sha.update(block.data(), static_cast<std::size_t>(n));
  }
}

// Compares whole components, so /a/updates-old is not within /a/updates, and a folder is not
// within itself. A ".." would count as an ordinary name, so both paths must be resolved
// beforehand.
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return i != inner.end();
}

}  // namespace

#ifdef VANTOREL_TEST_HOOKS
void trust_test_authority(const std::string& ca_file) {
  std::lock_guard lock(g_test_ca_mutex);
  g_test_ca = ca_file;
}
#endif

UpdaterOptions UpdaterOptions::for_system() {
  UpdaterOptions o;
  o.manifest_http.limits.connect = kConnectTimeout;
  o.manifest_http.limits.total = kManifestTotalTimeout;
  o.download_http.limits.connect = kConnectTimeout;
  o.download_http.limits.headers = kDownloadHeadersTimeout;
  o.download_http.limits.stall = kDownloadStallTimeout;
  o.download_http.limits.min_rate_bytes_per_s = kDownloadRateFloorBytesPerS;
  o.download_http.limits.rate_window = kDownloadRateWindow;
#ifdef VANTOREL_TEST_HOOKS
  {
    std::lock_guard lock(g_test_ca_mutex);
    o.manifest_http.ca_file = o.download_http.ca_file = g_test_ca;
  }
#endif
  o.update_root = update_temp_root();
  o.current_version = config::VERSION;
  // Held as a function so that a caller can supply other values. An unset variable is a null
  // pointer, from which no string may be built.
  o.getenv = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  return o;
}

// Exactly two names are put below the base because open_private_folder treats the last two as the
// program's own folders and checks them.
std::filesystem::path update_temp_root() { return cache_base() / "Vantorel" / "updates"; }

// A value that is blank or not valid UTF-8 counts as unset. The manifest's address is the one
// setting with a fallback, so asking for it always gives a value.
std::optional<std::string> configured_value(const UpdaterOptions& o, const char* name) {
  std::optional<std::string> v = o.getenv ? o.getenv(name) : std::nullopt;
  if (v && util::utf8::is_valid(*v) && !util::is_blank_ascii(*v)) return v;
  if (std::string(name) == "UPDATE_MANIFEST_URL") return std::string(kDefaultManifestUrl);
  return std::nullopt;
}

ManifestSourceConfig manifest_source(const UpdaterOptions& o) {
  ManifestSourceConfig source;
  try {
    source = read_update_config(kBundledUpdateConfig).production;
  } catch (const ManifestReadError& e) {
    throw UpdateError(std::string("The bundled update configuration is invalid: ") + e.what());
  }
  // Settings from the environment replace those of the built-in profile, one by one. The mode is
  // lowered first, so "Production" is accepted.
  if (auto mode = configured_value(o, "UPDATE_MANIFEST_MODE")) source.mode = util::ascii_lower(*mode);
  if (auto path = configured_value(o, "UPDATE_MANIFEST_LOCAL_PATH")) source.local_path = *path;
  if (auto url = configured_value(o, "UPDATE_MANIFEST_URL")) source.url = *url;
  // Any other mode throws, so a source that is returned has the mode "production".
  if (source.mode == "production") return source;
  if (source.mode == "local") throw UpdateError("Local update manifests are disabled in production builds.");
  throw UpdateError("UPDATE_MANIFEST_MODE must be either local or production.");
}

void require_https(const std::string& address, const std::string& label) {
  CurlUrl url;
  std::optional<std::string> scheme;
  // NUL is tested first because set() passes a C string: the text would end at the NUL, and just
  // the part before it would be checked.
  if (util::has_nul(address) || !url.set(address) || !(scheme = url.get(CURLUPART_SCHEME)))
    throw UpdateError("The " + label + " is invalid.");
  if (util::ascii_lower(*scheme) != "https") throw UpdateError("The " + label + " must use HTTPS in production mode.");
}

LoadedManifest load_manifest(const UpdaterOptions& o) {
  LoadedManifest loaded;
  loaded.source = manifest_source(o);
  // Done before any request, so an address with another scheme is never contacted.
  require_https(loaded.source.url, "production manifest");
  std::string body;
  bool too_large = false;
  BodyReceiver receiver;
  // The body never grows past the limit, so the subtraction below cannot wrap. A manifest of
  // exactly 4194304 bytes is accepted; one byte more ends the transfer.
  receiver.on_chunk = [&](std::string_view chunk) {
    if (chunk.size() > kMaxManifestBytes - body.size()) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  const std::string invalid = "The production update manifest contains invalid JSON: ";
  fetch(loaded.source.url, o.manifest_http, receiver,
        {"Unable to connect to the update server: ", "The update server returned an error: ",
         invalid + "error decoding response body: "},
        [&] { return invalid + "the manifest is larger than " + std::to_string(kMaxManifestBytes) + " bytes"; });
  try {
    loaded.manifest = read_manifest(body);
  } catch (const ManifestReadError& e) {
    throw UpdateError(invalid + e.what());
  }
  return loaded;
}

// The result points into `m` and is valid only while that manifest lives, which is why callers
// keep the loaded manifest. Null means no entry for this system or this architecture.
const DownloadEntry* selected_download(const UpdateManifest& m) {
  auto os = m.downloads.find(kPlatform);
  if (os == m.downloads.end()) return nullptr;
  auto arch = os->second.find(kArchitecture);
  return arch == os->second.end() ? nullptr : &arch->second;
}

UpdateCheckResult build_check_result(const LoadedManifest& loaded, const std::string& current_version) {
  const UpdateManifest& m = loaded.manifest;
  if (m.app != kAppName) throw UpdateError("The update manifest is for a different application.");
  Version latest, minimum, current;
  try {
    latest = Version::parse(m.latest_version);
  } catch (const VersionError& e) {
    throw UpdateError(std::string("Invalid latest_version in update manifest: ") + e.what());
  }
  try {
    minimum = Version::parse(m.min_supported_version);
  } catch (const VersionError& e) {
    throw UpdateError(std::string("Invalid min_supported_version in update manifest: ") + e.what());
  }
  if (latest < minimum) throw UpdateError("The update manifest latest_version is below min_supported_version.");
  if (util::is_blank_ascii(m.channel) || util::is_blank_ascii(m.date_updated))
    throw UpdateError("The update manifest is missing its channel or update date.");
  bool production = loaded.source.mode == "production";
  if (production) require_https(m.changelog_url, "changelog URL");
  // Every entry is checked, not just this system's, so one bad entry for another system rejects
  // the whole manifest.
  for (const auto& [os, arches] : m.downloads) {
    for (const auto& [arch, entry] : arches) {
      if (entry.file_size == 0 || util::is_blank_ascii(entry.installer_type) || !is_hex_digest(entry.sha256))
        throw UpdateError("The update manifest contains an invalid download entry.");
      const auto* types = allowed_types(os);
      if (!types || std::find(types->begin(), types->end(), util::ascii_lower(entry.installer_type)) == types->end())
        throw UpdateError("The update manifest contains an unsupported " + os + " installer type.");
      if (production) require_https(entry.url, "installer URL");
    }
  }
  current = Version::parse(current_version);

  UpdateCheckResult r;
  r.current_version = current.to_string();
  r.latest_version = latest.to_string();
  r.min_supported_version = minimum.to_string();
  // With 1.4.0 running, 1.5.0 published and 1.4.2 as the minimum, an update is available and
  // forced. With a minimum of 1.4.0 it is forced only when the manifest says so.
  r.update_available = latest > current;
  r.force_update = m.force_update || current < minimum;
  r.channel = m.channel;
  r.date_updated = m.date_updated;
  r.changelog_url = m.changelog_url;
  r.notes = m.notes;
  r.platform = kPlatform;
  r.architecture = kArchitecture;
  r.manifest_mode = loaded.source.mode;
  if (const DownloadEntry* e = selected_download(m)) r.download = AvailableDownload{e->file_size, e->installer_type};
  // A missing installer is reported first, even when a newer version exists, since there would be
  // nothing to download.
  if (!r.download)
    r.message = kNoInstallerText;
  else if (r.update_available)
    r.message = "Vantorel " + r.latest_version + " is available.";
  else
    r.message = "Vantorel is up to date.";
  return r;
}

UpdateCheckResult check_for_updates(const UpdaterOptions& o) { return build_check_result(load_manifest(o), o.current_version); }

std::string download_filename(const std::string& address) {
  std::optional<std::string> name;
  if (starts_with(address, "https://") || starts_with(address, "http://")) {
    CurlUrl url;
    if (url.set(address)) {
      if (auto path = url.get(CURLUPART_PATH); path && !path->empty()) name = path->substr(path->rfind('/') + 1);
    }
  } else {
    std::string rest = address;
    while (starts_with(rest, "file://")) rest.erase(0, 7);
    while (rest.size() > 1 && rest.back() == '/') rest.pop_back();
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole text is the name.
    name = rest.substr(rest.rfind('/') + 1);
  }
  // An address ending in a slash leaves an empty name. The dot names mean folders, and a NUL would
  // cut the name short in the system calls that take it.
  if (!name || name->empty() || *name == "." || *name == ".." || util::has_nul(*name))
    throw UpdateError("The update manifest has an invalid installer filename.");
  return *name;
}

DownloadedUpdate download_update(const UpdaterOptions& o, const std::function<void(const DownloadProgress&)>& progress) {
  // Taken before the manifest is fetched and given back on every way out, exceptions included.
  DownloadSlot slot;
  LoadedManifest loaded = load_manifest(o);
  // Needed for more than the version comparison: it also checks the size, digest, type and address
  // of the entry used below.
  UpdateCheckResult check = build_check_result(loaded, o.current_version);
  if (!check.update_available) throw UpdateError("Vantorel is already up to date.");
  const DownloadEntry* entry = selected_download(loaded.manifest);
  if (!entry) throw UpdateError(kNoInstallerText);
  std::string target = download_filename(entry->url);
  const std::string& version = loaded.manifest.latest_version;

  util::UniqueFd dir;
  try {
    dir = open_private_folder(o.update_root, {version}, true);
  } catch (const std::runtime_error& e) {
    throw UpdateError(std::string("Failed to create the temporary update folder: ") + e.what());
  }
  std::string partial = partial_name(target);
  std::string digest;
  // Catches everything, including what the progress callback throws, so an unfinished file does
  // not stay behind.
  try {
    digest = download_to_file(o, *entry, dir.get(), partial, progress);
  } catch (...) {
    ::unlinkat(dir.get(), partial.c_str(), 0);
    throw;
  }
  // The digest is compared while the file still has its partial name, so an installer that fails
  // never appears under the final one.
  if (!same_digest(digest, entry->sha256)) {
    ::unlinkat(dir.get(), partial.c_str(), 0);
    throw UpdateError(kVerificationFailedText);
  }
  // Clears whatever holds the final name, because a file cannot be renamed onto a folder. Links
  // are removed, not followed, and a folder goes only when it is empty. If nothing is there,
  // fstatat fails and the step is skipped.
  struct stat st {};
  if (::fstatat(dir.get(), target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      ::unlinkat(dir.get(), target.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
    throw UpdateError("Failed to replace the previous update download: " + util::last_os_error());
  // A rename within one folder is a single step, so the final name never stands for a half-written
  // file.
  if (::renameat(dir.get(), partial.c_str(), dir.get(), target.c_str()) != 0)
    throw UpdateError("Failed to finalize the update download: " + util::last_os_error());

  DownloadedUpdate done;
  // The path goes into JSON, which needs valid UTF-8, while file names on Linux may be any bytes.
  done.path = util::utf8::decode_lossy((o.update_root / version / target).string());
  done.installer_type = entry->installer_type;
  done.version = version;
  return done;
}

void launch_update_installer(const UpdaterOptions& o, const std::string& path, const Desktop& desktop) {
  // The expected digest comes from this fresh manifest, not from the caller. If another release
  // was published since the download, the stored file no longer matches and is refused.
  LoadedManifest loaded = load_manifest(o);
  const DownloadEntry* entry = selected_download(loaded.manifest);
  if (!entry) throw UpdateError(kNoInstallerText);
  const char* outside = "Refusing to launch an installer outside the verified update folder.";
  if (util::has_nul(path)) throw UpdateError(outside);

  std::error_code ec;
  // Resolves links and ".." in both paths, so that is_within compares real locations. Both must
  // exist for this to succeed.
  std::filesystem::path installer = std::filesystem::canonical(path, ec);
  if (ec) throw UpdateError("The downloaded installer is missing: " + util::os_error_text(ec.value()));
  std::filesystem::path root = std::filesystem::canonical(o.update_root, ec);
  if (ec) throw UpdateError("The temporary update folder is unavailable: " + util::os_error_text(ec.value()));
  try {
    // Called for its checks of owner and mode; the descriptor it returns is not needed, and
    // nothing is created.
    open_private_folder(root, {}, false);
  } catch (const std::runtime_error& e) {
    throw UpdateError(std::string("The temporary update folder is unavailable: ") + e.what());
  }
  // With the error code passed in, is_regular_file answers false on a failure instead of throwing.
  if (!is_within(installer, root) || !std::filesystem::is_regular_file(installer, ec)) throw UpdateError(outside);

  // Read and hand over the very file that was checked: opened below the folder
  // without following any link, and only when it is this user's own.
  int err = 0;
  util::UniqueFd file = ::fs::open_beneath(root.string(), installer.lexically_relative(root).string(),
                                            O_RDONLY | O_NOFOLLOW, 0, err);
  if (file.get() < 0) throw UpdateError("Unable to verify the downloaded installer: " + util::os_error_text(err));
  struct stat st {};
  // Asks the open file itself, so the answer holds for the bytes hashed next, even if the name has
  // since been given to another file.
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) throw UpdateError(outside);
  if (!same_digest(sha256_of(file.get()), entry->sha256)) throw UpdateError(kVerificationFailedText);

  // `file` stays open until this call returns, because an AppImage is started from the descriptor
  // and not from the path.
  launch_installer(installer.string(), file.get(), entry->installer_type, desktop);
}

}  // namespace updates
