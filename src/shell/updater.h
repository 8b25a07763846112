#pragma once
// The self-updater: asks the update server for a newer release, downloads its
// package, checks the package's minisign signature against the configured
// public key and puts the package in place of the running program file.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace quorvel::shell {

// A semantic version (SemVer 2.0.0); build metadata takes no part in precedence.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers
  std::string build;
};

// Parses "1.2.3-rc.1+build"; leading "v" characters are not accepted here.
std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0 or >0 by precedence.
int compare_semver(const SemVer& a, const SemVer& b);

#ifndef QUORVEL_PACKAGE_PROGRAM_DIR
#define QUORVEL_PACKAGE_PROGRAM_DIR "/usr/lib/quorvel"
#endif
inline constexpr const char* kPackageProgramFolder = QUORVEL_PACKAGE_PROGRAM_DIR;

// The refusal to replace a package's copy begins with this text (the page tells it apart).
inline constexpr const char* kPackagedCopyRefusal =
    "this copy of the program belongs to an installed package and is updated with it through the system's "
    "package manager (apt, for example): ";

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the two-line minisign public key
  SemVer current_version;
  // Platform keys of the manifest's `platforms` object, most specific first.
  std::vector<std::string> targets;
  // Plain HTTP to this machine's loopback address (a local test server) is accepted for the
  // endpoints and the package; only automation runs and tests set it. Redirects go to HTTPS only.
  bool allow_loopback_http = false;
  // The folder the package installs the program into. A copy there, or in that folder under
  // another root (a chroot seen from outside), is the package's: only the package manager
  // replaces it, whoever runs it.
  std::string package_folder = kPackageProgramFolder;
};

// The updater's settings of the application definition; endpoints must use HTTPS.
Result<UpdaterConfig> updater_config(const Json& settings, std::string_view current_version);

// Platform keys of this build: "<os>-<arch>-<package kind>" then "<os>-<arch>".
std::vector<std::string> default_update_targets();

// What a check found: the release and its package.
struct UpdateRecord {
  std::string current_version;
  std::string version;  // as announced, less leading "v" characters
  std::optional<std::string> date;
  std::optional<std::string> notes;
  Json raw = Json::object();  // the whole manifest
  std::string url;
  std::string signature;
};

// Reads a release manifest; nothing when its version is not higher than `current`.
Result<std::optional<UpdateRecord>> read_release_manifest(const Json& manifest, const UpdaterConfig& config);

struct CheckOptions {
  std::chrono::milliseconds timeout{0};  // 0: none
  std::map<std::string, std::string> headers;
};

// Asks each endpoint in turn; nothing when there is no newer release.
Result<std::optional<UpdateRecord>> check_for_update(const UpdaterConfig& config, const CheckOptions& options);

// Download progress: "Started" (content length when the server sent one), one
// "Progress" per chunk, "Finished" at the end.
struct DownloadEvent {
  enum class Kind { started, progress, finished } kind;
  std::optional<std::uint64_t> content_length;
  std::uint64_t chunk_length = 0;
};
using DownloadProgress = std::function<void(const DownloadEvent&)>;

// The package bytes after their signature and signed version were checked. The package address
// must use HTTPS (or the loopback address the configuration allows).
Result<std::string> download_update(const UpdateRecord& record, const UpdaterConfig& config,
                                    const DownloadProgress& progress, const CheckOptions& options = {});

// Checks a minisign signature (Base64 of the signature file) over `bytes`, and,
// when its trusted comment names a version, that it equals `expected_version`.
Status verify_package(std::string_view bytes, std::string_view signature_base64, std::string_view pubkey_base64,
                      std::string_view expected_version);

// Puts the package in place of `target` (the program file): written beside it,
// made executable and renamed over it, so the running program stays intact until
// it restarts. Only an executable image is accepted, never over a copy in
// `package_folder` (kPackagedCopyRefusal), and only where a file can be created
// beside the target (else a message that says how to update instead).
Status install_update(std::string_view bytes, const std::string& target,
                      const std::string& package_folder = kPackageProgramFolder);

// The file the program runs from: $APPIMAGE when set, else the executable.
Result<std::string> installed_program_path();

// The updater as the pages use it: a check's record and the downloaded bytes are
// kept under a handle until the install or until the page drops them.
class UpdaterService {
 public:
  explicit UpdaterService(UpdaterConfig config, std::string install_target = {});

  // {rid, currentVersion, version, date, body, rawJson}, or null.
  Result<Json> check(const CheckOptions& options);
  // Refused before any request when the program file could not be replaced.
  Status download(std::uint64_t rid, const DownloadProgress& progress);
  Status install(std::uint64_t rid);
  void close(std::uint64_t rid);

 private:
  Result<std::string> program_file() const;

  struct Held {
    UpdateRecord record;
    std::optional<std::string> bytes;
  };
  UpdaterConfig config_;
  std::string install_target_;
  std::mutex mutex_;
  std::map<std::uint64_t, Held> held_;
  std::uint64_t next_rid_ = 1;
};

// The updater's answer to one page request ("check", "download", "install",
// "close"), run on a blocking thread; `progress` carries download events.
Result<Json> updater_request(UpdaterService& service, std::string_view op, const Json& args,
                             const std::function<void(const Json&)>& progress);

}  // namespace quorvel::shell
