#include "shell/updater.h"

#include <curl/curl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "core/atomic_file.h"
#include "core/file_ops.h"
#include "core/program_file.h"
#include "core/web_transfer.h"

namespace quorvel::shell {

namespace {

constexpr const char* kNoValidRelease = "Could not fetch a valid release JSON from the remote";
constexpr const char* kNoUrl = "the `url` field was not set on the updater response";
constexpr const char* kNoSignature = "the `signature` field was not set on the updater response";
constexpr const char* kVerifyFailed = "The signature verification failed";
constexpr const char* kOtherKey = "The signature was created with a different key than the one provided";
constexpr const char* kUnexpectedAlgorithm = "Unexpected signature algorithm";
constexpr const char* kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";
constexpr const char* kBadEncoding = "Invalid encoding in minisign data";
constexpr const char* kBadFormat = "invalid updater binary format";
constexpr const char* kUnknownHandle = "the update is no longer available; check for updates again";
constexpr const char* kPlainPackage = "the update package address must use HTTPS: ";

// ---- versions ------------------------------------------------------------------------------

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

std::optional<std::uint64_t> numeric_part(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  return std::stoull(std::string(s));
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string_view strip_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

// ---- Base64 and minisign -------------------------------------------------------------------

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        " \t\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::string_view line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

Result<PublicKey> decode_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 2) return fail(kBadEncoding);
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES) return fail(kBadEncoding);
  if (raw->compare(0, 2, "Ed") != 0) return fail(kUnexpectedAlgorithm);
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, crypto_sign_PUBLICKEYBYTES, key.key.begin());
  return key;
}

Result<Signature> decode_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 4 || lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix) return fail(kBadEncoding);
  auto raw = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!raw || raw->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return fail(kBadEncoding);
  Signature sig;
  std::string_view algorithm(raw->data(), 2);
  if (algorithm == "ED")
    sig.prehashed = true;
  else if (algorithm != "Ed")
    return fail(kUnsupportedAlgorithm);
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, crypto_sign_BYTES, sig.signature.begin());
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), crypto_sign_BYTES, sig.global_signature.begin());
  return sig;
}

bool ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The version a trusted comment was signed for, if it names one.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  for (std::string_view field : split(trusted_comment, '\t'))
    if (field.substr(0, 8) == "version:") return std::string(strip_v(field.substr(8)));
  return std::nullopt;
}

bool same_version(std::string_view a, std::string_view b) {
  auto va = parse_semver(a), vb = parse_semver(b);
  if (va && vb) return compare_semver(*va, *vb) == 0;
  return a == b;
}

// ---- HTTP ----------------------------------------------------------------------------------

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool has_header(const std::map<std::string, std::string>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [name](const auto& entry) { return same_ignoring_case(entry.first, name); });
}

struct Transfer {
  CURL* curl = nullptr;
  // Called per received chunk; false stops the transfer.
  std::function<bool(std::string_view)> on_chunk;
};

std::size_t write_chunk(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  return transfer->on_chunk(std::string_view(data, length)) ? length : 0;
}

struct HttpOutcome {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string error;
};

// One GET under the download rule (core/web_transfer.h); `on_chunk` sees the body as it arrives.
HttpOutcome http_get(const std::string& url, const std::map<std::string, std::string>& headers,
                     std::chrono::milliseconds timeout, bool decompress, const std::string& user_agent,
                     bool allow_loopback_http, const std::function<bool(CURL*, std::string_view)>& on_chunk) {
  HttpOutcome outcome;
  auto handle = web::open_transfer(url, allow_loopback_http);
  if (!handle) {
    outcome.code = CURLE_FAILED_INIT;
    outcome.error = handle.error();
    return outcome;
  }
  CURL* curl = handle->get();
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = web::curl().curl_slist_append(list, (name + ": " + value).c_str());
  Transfer transfer{curl, [&](std::string_view chunk) { return on_chunk(curl, chunk); }};
  char error[CURL_ERROR_SIZE] = {0};
  web::curl().curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  web::curl().curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  if (decompress) web::curl().curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  if (timeout.count() > 0) web::curl().curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  web::curl().curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_chunk);
  web::curl().curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  web::curl().curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  outcome.code = web::curl().curl_easy_perform(curl);
  web::curl().curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.status);
  outcome.error = error[0] ? error : web::curl().curl_easy_strerror(outcome.code);
  web::curl().curl_slist_free_all(list);
  return outcome;
}

bool success_status(long status) { return status >= 200 && status <= 299; }

// ---- manifest ------------------------------------------------------------------------------

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// An RFC 3339 date and time ("2026-12-01T10:00:00Z", "...+09:00", fractions allowed).
std::optional<std::string> date_time_problem(std::string_view s) {
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
      value = value * 10 + (s[i] - '0');
    }
    return value;
  };
  auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second || s[4] != '-' || s[7] != '-' ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
    return "not an RFC 3339 date and time";
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    std::size_t start = ++at;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) ++at;
    if (at == start) return "not an RFC 3339 date and time";
  }
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
    if (!oh || !om || at + 3 >= s.size() || s[at + 3] != ':' || *oh > 23 || *om > 59)
      return "not an RFC 3339 date and time";
    at += 6;
  } else {
    return "the time zone offset is missing";
  }
  if (at != s.size()) return "unexpected text after the date and time";
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*month < 1 || *month > 12) return "the month is out of range";
  int days = kDays[*month - 1] + (*month == 2 && leap_year(*year) ? 1 : 0);
  if (*day < 1 || *day > days) return "the day is out of range";
  if (*hour > 23 || *minute > 59 || *second > 60) return "the time is out of range";
  return std::nullopt;
}

Result<std::string> text_member(const Json& object, const char* key, const char* missing) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fail(missing);
  if (!it->is_string()) return fail(std::string("the `") + key + "` field of the update manifest is not text");
  return it->get<std::string>();
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
  return out + "]";
}

Result<std::uint64_t> rid_arg(const Json& args) {
  auto it = args.find("rid");
  if (it == args.end() || !it->is_number_unsigned()) return fail("invalid args `rid` for the updater");
  return it->get<std::uint64_t>();
}

}  // namespace

// ---- versions ----------------------------------------------------------------------------

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    for (auto part : split(version.build, '.'))
      if (!identifier_chars(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      if (!identifier_chars(part) || (all_digits(part) && !numeric_part(part))) return std::nullopt;
      version.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = numeric_part(core[0]), minor = numeric_part(core[1]), patch = numeric_part(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  auto three = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = three(a.major, b.major)) return c;
  if (int c = three(a.minor, b.minor)) return c;
  if (int c = three(a.patch, b.patch)) return c;
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const std::string &x = a.pre[i], &y = b.pre[i];
    bool nx = all_digits(x), ny = all_digits(y);
    if (nx && ny) {
      if (int c = three(std::stoull(x), std::stoull(y))) return c;
    } else if (nx != ny) {
      return nx ? -1 : 1;
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  return three(a.pre.size(), b.pre.size());
}

// ---- configuration -----------------------------------------------------------------------

std::vector<std::string> default_update_targets() {
#if defined(__x86_64__)
  const std::string arch = "x86_64";
#elif defined(__aarch64__)
  const std::string arch = "aarch64";
#else
  const std::string arch = "unknown";
#endif
  return {"linux-" + arch + "-appimage", "linux-" + arch};
}

Result<UpdaterConfig> updater_config(const Json& settings, std::string_view current_version) {
  UpdaterConfig config;
  auto version = parse_semver(current_version);
  if (!version) return fail("the program's version is not a semantic version: " + std::string(current_version));
  config.current_version = *version;
  config.targets = default_update_targets();
  if (!settings.is_object()) return fail("the updater's settings are missing");
  if (auto key = settings.find("pubkey"); key != settings.end() && key->is_string()) config.pubkey = key->get<std::string>();
  if (config.pubkey.empty()) return fail("the updater's public key is missing");
  auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array()) return fail("the updater's endpoints are missing");
  for (const Json& endpoint : *endpoints) {
    if (!endpoint.is_string()) return fail("an updater endpoint is not text");
    const auto& url = endpoint.get_ref<const std::string&>();
    if (url.rfind("https://", 0) != 0) return fail("the updater endpoint must use HTTPS: " + url);
    config.endpoints.push_back(url);
  }
  return config;
}

// ---- check -------------------------------------------------------------------------------

Result<std::optional<UpdateRecord>> read_release_manifest(const Json& manifest, const UpdaterConfig& config) {
  if (!manifest.is_object()) return fail("the update manifest is not a JSON object");
  std::string announced = QV_TRY(text_member(manifest, "version", "the `version` field was not set on the updater response"));
  std::string version(strip_v(announced));
  auto release = parse_semver(version);
  if (!release) return fail("the update manifest's version is not a semantic version: " + announced);

  UpdateRecord record;
  record.version = version;
  record.raw = manifest;
  if (auto date = manifest.find("pub_date"); date != manifest.end() && !date->is_null()) {
    if (!date->is_string()) return fail("invalid value for `pub_date`: not text");
    if (auto problem = date_time_problem(date->get_ref<const std::string&>()))
      return fail("invalid value for `pub_date`: " + *problem);
    record.date = date->get<std::string>();
  }
  if (auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string())
    record.notes = notes->get<std::string>();

  auto platforms = manifest.find("platforms");
  if (platforms != manifest.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("the `platforms` field of the update manifest is not an object");
    const Json* entry = nullptr;
    for (const std::string& target : config.targets)
      if (auto it = platforms->find(target); it != platforms->end()) {
        entry = &*it;
        break;
      }
    if (!entry)
      return fail("None of the fallback platforms `" + quoted_list(config.targets) +
                  "` were found in the response `platforms` object");
    if (!entry->is_object()) return fail("a `platforms` entry of the update manifest is not an object");
    record.url = QV_TRY(text_member(*entry, "url", kNoUrl));
    record.signature = QV_TRY(text_member(*entry, "signature", kNoSignature));
  } else {
    record.url = QV_TRY(text_member(manifest, "url", kNoUrl));
    record.signature = QV_TRY(text_member(manifest, "signature", kNoSignature));
  }

  if (compare_semver(*release, config.current_version) <= 0) return std::optional<UpdateRecord>();
  const SemVer& current = config.current_version;
  record.current_version = std::to_string(current.major) + "." + std::to_string(current.minor) + "." +
                           std::to_string(current.patch);
  for (std::size_t i = 0; i < current.pre.size(); ++i) record.current_version += (i ? "." : "-") + current.pre[i];
  return std::optional<UpdateRecord>(std::move(record));
}

Result<std::optional<UpdateRecord>> check_for_update(const UpdaterConfig& config, const CheckOptions& options) {
  auto headers = options.headers;
  if (!has_header(headers, "Accept")) headers["Accept"] = "application/json";
  for (const std::string& endpoint : config.endpoints) {
    if (!web::may_fetch(endpoint, config.allow_loopback_http)) continue;
    std::string body;
    HttpOutcome outcome = http_get(endpoint, headers, options.timeout, true, "orbisk-updater",
                                   config.allow_loopback_http, [&body](CURL*, std::string_view chunk) {
                                     body.append(chunk);
                                     return true;
                                   });
    if (outcome.code != CURLE_OK || !success_status(outcome.status)) continue;
    if (outcome.status == 204) return std::optional<UpdateRecord>();
    auto manifest = parse_json(body);
    if (!manifest) return fail("the update manifest could not be read: " + manifest.error());
    return read_release_manifest(*manifest, config);
  }
  return fail(kNoValidRelease);
}

// ---- download ----------------------------------------------------------------------------

Status verify_package(std::string_view bytes, std::string_view signature_base64, std::string_view pubkey_base64,
                      std::string_view expected_version) {
  if (!ensure_sodium()) return fail("the signature library could not start");
  auto signature_text = base64_decode(signature_base64);
  if (!signature_text)
    return fail("the signature \"" + std::string(signature_base64) +
                "\" is not valid Base64; the update manifest must carry the contents of the signature file");
  auto key_text = base64_decode(pubkey_base64);
  if (!key_text) return fail(kBadEncoding);
  PublicKey key = QV_TRY(decode_public_key(*key_text));
  Signature sig = QV_TRY(decode_signature(*signature_text));
  if (sig.key_id != key.key_id) return fail(kOtherKey);

  std::string_view signed_bytes = bytes;
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  if (sig.prehashed) {
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), nullptr, 0);
    signed_bytes = std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  if (crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                                  signed_bytes.size(), key.key.data()) != 0)
    return fail(kVerifyFailed);
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return fail(kVerifyFailed);

  if (auto version = signed_version(sig.trusted_comment); version && !same_version(*version, expected_version))
    return fail("The update was signed for version " + *version + " but the update endpoint announced version " +
                std::string(expected_version) +
                ". The endpoint response may have been tampered with to force installing a different release.");
  return {};
}

Result<std::string> download_update(const UpdateRecord& record, const UpdaterConfig& config,
                                    const DownloadProgress& progress, const CheckOptions& options) {
  if (!web::may_fetch(record.url, config.allow_loopback_http)) return fail(kPlainPackage + record.url);
  auto headers = options.headers;
  if (!has_header(headers, "Accept")) headers["Accept"] = "application/octet-stream";
  std::string bytes;
  bool started = false;
  long refused = 0;
  auto start = [&](CURL* curl) {
    started = true;
    curl_off_t length = -1;
    if (curl) web::curl().curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    DownloadEvent event{DownloadEvent::Kind::started, std::nullopt, 0};
    if (length >= 0) event.content_length = static_cast<std::uint64_t>(length);
    if (progress) progress(event);
  };
  HttpOutcome outcome = http_get(
      record.url, headers, options.timeout, false, "orbisk-updater/" + record.current_version,
      config.allow_loopback_http, [&](CURL* curl, std::string_view chunk) {
        long status = 0;
        web::curl().curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (!success_status(status)) {
          refused = status;
          return false;
        }
        if (!started) start(curl);
        bytes.append(chunk);
        if (progress) progress(DownloadEvent{DownloadEvent::Kind::progress, std::nullopt, chunk.size()});
        return true;
      });
  long status = refused ? refused : outcome.status;
  if (status != 0 && !success_status(status))
    return fail("Download request failed with status: " + std::to_string(status));
  if (outcome.code != CURLE_OK) return fail("the update could not be downloaded: " + outcome.error);
  if (!started) start(nullptr);
  if (progress) progress(DownloadEvent{DownloadEvent::Kind::finished, std::nullopt, 0});
  QV_CHECK(verify_package(bytes, record.signature, config.pubkey, record.version));
  return bytes;
}

// ---- install -----------------------------------------------------------------------------

namespace {

bool in_package_folder(const std::string& target, const std::string& package_folder) {
  if (package_folder.empty()) return false;
  std::string file = target;
  if (char* real = ::realpath(target.c_str(), nullptr)) {
    file = real;
    std::free(real);
  }
  const std::string_view folder = std::string_view(file).substr(0, file.rfind('/'));
  return folder.ends_with(package_folder) &&
         (folder.size() == package_folder.size() || package_folder.front() == '/' ||
          folder[folder.size() - package_folder.size() - 1] == '/');
}

// The install renames a new file over the program file, so it must be able to create a file
// beside it. Trying that (the hidden file is removed at once) tells before anything is fetched
// or written whether this copy can update itself: an installed package's file under /usr, say,
// cannot be replaced by the user who runs it. A package's copy is refused even where it could
// be written (run as root): a file replaced there is no longer the one the package manager
// installed, checks and removes.
Status check_replaceable(const std::string& target, const std::string& package_folder) {
  if (in_package_folder(target, package_folder)) return fail(kPackagedCopyRefusal + target);
  auto probe = fs::AtomicFile::create(target);
  if (probe) return {};
  return fail("the program file " + target + " cannot be replaced (" + probe.error() +
              "); install the new release the way this copy was installed, such as with the system's package "
              "manager");
}

}  // namespace

Status install_update(std::string_view bytes, const std::string& target, const std::string& package_folder) {
  if (bytes.size() < 4 || bytes.substr(0, 4) != std::string_view("\x7f" "ELF", 4)) return fail(kBadFormat);
  QV_CHECK(check_replaceable(target, package_folder));
  fs::AtomicWriteOptions options;
  options.mode = 0755;
  return fs::atomic_write(target, bytes, options);
}

Result<std::string> installed_program_path() {
  return with_prefix(program::installed_file(), "the program file could not be found: ");
}

// ---- the service -------------------------------------------------------------------------

UpdaterService::UpdaterService(UpdaterConfig config, std::string install_target)
    : config_(std::move(config)), install_target_(std::move(install_target)) {}

Result<Json> UpdaterService::check(const CheckOptions& options) {
  auto found = QV_TRY(check_for_update(config_, options));
  if (!found) return Json(nullptr);
  Json reply = Json::object();
  std::lock_guard lock(mutex_);
  std::uint64_t rid = next_rid_++;
  reply["rid"] = rid;
  reply["currentVersion"] = found->current_version;
  reply["version"] = found->version;
  reply["date"] = found->date ? Json(*found->date) : Json(nullptr);
  reply["body"] = found->notes ? Json(*found->notes) : Json(nullptr);
  reply["rawJson"] = found->raw;
  held_.emplace(rid, Held{std::move(*found), std::nullopt});
  return reply;
}

Status UpdaterService::download(std::uint64_t rid, const DownloadProgress& progress) {
  UpdateRecord record;
  {
    std::lock_guard lock(mutex_);
    auto it = held_.find(rid);
    if (it == held_.end()) return fail(kUnknownHandle);
    record = it->second.record;
  }
  QV_CHECK(check_replaceable(QV_TRY(program_file()), config_.package_folder));
  std::string bytes = QV_TRY(download_update(record, config_, progress));
  std::lock_guard lock(mutex_);
  auto it = held_.find(rid);
  if (it == held_.end()) return fail(kUnknownHandle);
  it->second.bytes = std::move(bytes);
  return {};
}

Status UpdaterService::install(std::uint64_t rid) {
  std::string bytes;
  {
    std::lock_guard lock(mutex_);
    auto it = held_.find(rid);
    if (it == held_.end() || !it->second.bytes) return fail(kUnknownHandle);
    bytes = *it->second.bytes;
  }
  QV_CHECK(install_update(bytes, QV_TRY(program_file()), config_.package_folder));
  close(rid);
  return {};
}

Result<std::string> UpdaterService::program_file() const {
  if (!install_target_.empty()) return install_target_;
  return installed_program_path();
}

void UpdaterService::close(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  held_.erase(rid);
}

Result<Json> updater_request(UpdaterService& service, std::string_view op, const Json& args,
                             const std::function<void(const Json&)>& progress) {
  if (op == "check") {
    CheckOptions options;
    if (auto timeout = args.find("timeout"); timeout != args.end() && timeout->is_number_unsigned())
      options.timeout = std::chrono::milliseconds(timeout->get<std::uint64_t>());
    if (auto headers = args.find("headers"); headers != args.end() && headers->is_object())
      for (const auto& [name, value] : headers->items())
        if (value.is_string()) options.headers[name] = value.get<std::string>();
    return service.check(options);
  }
  std::uint64_t rid = QV_TRY(rid_arg(args));
  if (op == "download") {
    QV_CHECK(service.download(rid, [&progress](const DownloadEvent& event) {
      if (!progress) return;
      Json message = Json::object();
      Json data = Json::object();
      switch (event.kind) {
        case DownloadEvent::Kind::started:
          message["event"] = "Started";
          data["contentLength"] = event.content_length ? Json(*event.content_length) : Json(nullptr);
          break;
        case DownloadEvent::Kind::progress:
          message["event"] = "Progress";
          data["chunkLength"] = event.chunk_length;
          break;
        case DownloadEvent::Kind::finished:
          message["event"] = "Finished";
          break;
      }
      message["data"] = data;
      progress(message);
    }));
    return Json(nullptr);
  }
  if (op == "install") {
    QV_CHECK(service.install(rid));
    return Json(nullptr);
  }
  if (op == "close") {
    service.close(rid);
    return Json(nullptr);
  }
  return fail("unknown updater operation: " + std::string(op));
}

}  // namespace quorvel::shell
