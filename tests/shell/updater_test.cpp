// The updater against a local update server: release choice, signature and
// signed-version checks, progress, and the replacement of the program file.

#include "shell/updater.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "core/file_ops.h"
#include "core/json.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace quorvel::shell {
namespace {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string as_text(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// A minisign key pair made for the test; the secret key never leaves it.
struct SigningKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char id[8];

  SigningKey() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
  }

  std::string pubkey() const {
    std::string text = "untrusted comment: minisign public key test\n" + base64("Ed" + as_text(id, 8) + as_text(pk, sizeof pk)) + "\n";
    return base64(text);
  }

  std::string sign(std::string_view bytes, const std::string& trusted, bool prehashed = true) const {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    std::string message(bytes);
    if (prehashed) {
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
      message = as_text(digest, sizeof digest);
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    std::string global_message = as_text(sig, sizeof sig) + trusted;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), sk);
    std::string text = "untrusted comment: signature from minisign secret key\n" +
                       base64(std::string(prehashed ? "ED" : "Ed") + as_text(id, 8) + as_text(sig, sizeof sig)) +
                       "\ntrusted comment: " + trusted + "\n" + base64(as_text(global, sizeof global)) + "\n";
    return base64(text);
  }
};

using testing::Route;

const std::string kPackage = std::string("\x7f" "ELF", 4) + std::string(100000, 'q');

// The test servers speak plain HTTP on the loopback address, which the configuration must allow.
UpdaterConfig config_for(const SigningKey& key, std::vector<std::string> endpoints, const char* current = "0.3.0") {
  UpdaterConfig config;
  config.endpoints = std::move(endpoints);
  config.pubkey = key.pubkey();
  config.current_version = *parse_semver(current);
  config.targets = {"linux-x86_64-appimage", "linux-x86_64"};
  config.allow_loopback_http = true;
  return config;
}

Json manifest(const std::string& version, const std::string& url, const std::string& signature) {
  return Json{{"version", version}, {"notes", "fixes"}, {"pub_date", "2026-12-01T10:00:00Z"}, {"url", url},
              {"signature", signature}};
}

TEST(UpdaterVersions, OrderBySemanticVersionPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"0.3.1-beta", "0.3.1", -1}, {"0.3.1-beta", "0.3.0", 1},  {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1}, {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0+build.5", "1.0.0", 0}, {"0.10.0", "0.9.9", 1},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_semver(*a, *b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_semver(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  for (const char* bad : {"1.2", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.x", ""}) EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(UpdaterManifest, ChoosesTheReleaseAndItsPackage) {
  SigningKey key;
  UpdaterConfig config = config_for(key, {});

  EXPECT_FALSE(*read_release_manifest(manifest("0.3.0", "u", "s"), config));
  EXPECT_FALSE(*read_release_manifest(manifest("v0.2.9", "u", "s"), config));
  auto newer = read_release_manifest(manifest("vv0.3.1", "u", "s"), config);
  ASSERT_TRUE(newer.ok()) << newer.error();
  ASSERT_TRUE(*newer);
  EXPECT_EQ((*newer)->version, "0.3.1");
  EXPECT_EQ((*newer)->current_version, "0.3.0");
  EXPECT_EQ((*newer)->notes, "fixes");

  Json both = manifest("0.4.0", "top-url", "top-sig");
  both["platforms"] = Json{{"linux-x86_64", Json{{"url", "fallback-url"}, {"signature", "fallback-sig"}}}};
  auto chosen = read_release_manifest(both, config);
  ASSERT_TRUE(chosen.ok() && *chosen);
  EXPECT_EQ((*chosen)->url, "fallback-url");
  EXPECT_EQ((*chosen)->signature, "fallback-sig");

  both["platforms"] = Json{{"windows-x86_64", Json{{"url", "x"}, {"signature", "y"}}}};
  auto none = read_release_manifest(both, config);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(),
            "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");

  struct Broken {
    Json manifest;
    std::string error;
  } broken[] = {
      {Json{{"version", "0.4.0"}, {"signature", "s"}}, "the `url` field was not set on the updater response"},
      {Json{{"version", "0.4.0"}, {"url", "u"}}, "the `signature` field was not set on the updater response"},
      {Json{{"version", "0.4.0"}, {"url", "u"}, {"signature", "s"}, {"pub_date", "yesterday"}},
       "invalid value for `pub_date`: not an RFC 3339 date and time"},
      {Json{{"version", "0.4.0"}, {"url", "u"}, {"signature", "s"}, {"pub_date", "2026-02-30T00:00:00Z"}},
       "invalid value for `pub_date`: the day is out of range"},
  };
  for (const auto& b : broken) {
    auto result = read_release_manifest(b.manifest, config);
    ASSERT_FALSE(result.ok()) << b.manifest.dump();
    EXPECT_EQ(result.error(), b.error);
  }
}

TEST(UpdaterConfig, TakesTheConfiguredKeyAndRefusesPlainHttp) {
  std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/config/app.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto definition = parse_json(text);
  ASSERT_TRUE(definition.ok());
  const Json& settings = definition->at("plugins").at("updater");
  auto config = updater_config(settings, "0.3.0");
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->endpoints, std::vector<std::string>{"https://orbisk.local.dev/updates/stable.json"});
  // The configured key decodes as a minisign key: a package signed by another key names the mismatch.
  SigningKey other;
  EXPECT_EQ(verify_package(kPackage, other.sign(kPackage, "timestamp:1"), config->pubkey, "0.3.1").error(),
            "The signature was created with a different key than the one provided");

  Json plain = settings;
  plain["endpoints"] = Json::array({"http://orbisk.local.dev/updates/stable.json"});
  EXPECT_FALSE(updater_config(plain, "0.3.0").ok());
}

TEST(UpdaterSignature, AcceptsOnlyThePackageItsKeySignedForTheAnnouncedVersion) {
  SigningKey key, other;
  const std::string pub = key.pubkey();
  EXPECT_TRUE(verify_package(kPackage, key.sign(kPackage, "timestamp:1\tfile:orbisk"), pub, "0.3.1").ok());
  EXPECT_TRUE(verify_package(kPackage, key.sign(kPackage, "timestamp:1", false), pub, "0.3.1").ok());
  EXPECT_TRUE(verify_package(kPackage, key.sign(kPackage, "version:v0.3.1\ttimestamp:1"), pub, "0.3.1").ok());

  struct Case {
    std::string package;
    std::string signature;
    std::string error;
  } cases[] = {
      {kPackage + "x", key.sign(kPackage, "t"), "The signature verification failed"},
      {kPackage, other.sign(kPackage, "t"), "The signature was created with a different key than the one provided"},
      {kPackage, key.sign(kPackage, "timestamp:1\tversion:0.3.2"),
       "The update was signed for version 0.3.2 but the update endpoint announced version 0.3.1. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {kPackage, base64("untrusted comment: x\nnot-base64!\ntrusted comment: t\nAAAA\n"),
       "Invalid encoding in minisign data"},
  };
  for (const auto& c : cases) {
    Status status = verify_package(c.package, c.signature, pub, "0.3.1");
    ASSERT_FALSE(status.ok()) << c.error;
    EXPECT_EQ(status.error(), c.error);
  }
  Status not_base64 = verify_package(kPackage, "%%%", pub, "0.3.1");
  ASSERT_FALSE(not_base64.ok());
  EXPECT_NE(not_base64.error().find("\"%%%\""), std::string::npos);

  // A changed trusted comment breaks the global signature.
  std::string signed_text = *[&]() -> std::optional<std::string> {
    std::string raw = key.sign(kPackage, "version:0.3.2");
    std::string out(raw.size(), '\0');
    std::size_t n = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), raw.data(), raw.size(), nullptr, &n,
                      nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(n);
    return out;
  }();
  signed_text.replace(signed_text.find("version:0.3.2"), 13, "version:0.3.1");
  EXPECT_EQ(verify_package(kPackage, base64(signed_text), pub, "0.3.1").error(), "The signature verification failed");
}

TEST(UpdaterServer, ChecksEndpointsInTurnAndDownloadsWithProgress) {
  SigningKey key;
  testing::HttpServer server;
  server.route("/updates/broken.json", Route{500, "oops"});
  server.route("/updates/stable.json",
               Route{200, manifest("0.3.1", server.url("/pkg/orbisk"), key.sign(kPackage, "version:0.3.1")).dump()});
  server.route("/pkg/orbisk", Route{200, kPackage, true});
  UpdaterConfig config =
      config_for(key, {server.url("/updates/broken.json"), server.url("/updates/stable.json")});

  auto found = check_for_update(config, CheckOptions{std::chrono::milliseconds(15000), {}});
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ(server.headers_of("/updates/stable.json")["accept"], "application/json");

  std::vector<DownloadEvent> events;
  auto bytes = download_update(**found, config, [&](const DownloadEvent& e) { events.push_back(e); });
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, kPackage);
  EXPECT_EQ(server.headers_of("/pkg/orbisk")["accept"], "application/octet-stream");
  EXPECT_EQ(server.headers_of("/pkg/orbisk")["user-agent"].rfind("orbisk-updater/", 0), 0u);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::started);
  EXPECT_EQ(events.front().content_length, kPackage.size());
  EXPECT_EQ(events.back().kind, DownloadEvent::Kind::finished);
  std::uint64_t received = 0;
  for (const auto& e : events) received += e.chunk_length;
  EXPECT_EQ(received, kPackage.size());

  // Without a Content-Length the start carries none.
  server.route("/pkg/orbisk", Route{200, kPackage, false});
  events.clear();
  ASSERT_TRUE(download_update(**found, config, [&](const DownloadEvent& e) { events.push_back(e); }).ok());
  EXPECT_FALSE(events.front().content_length);

  server.route("/pkg/orbisk", Route{404, "gone"});
  EXPECT_EQ(download_update(**found, config, nullptr).error(), "Download request failed with status: 404");

  server.route("/updates/stable.json", Route{204, ""});
  auto nothing = check_for_update(config, {});
  ASSERT_TRUE(nothing.ok()) << nothing.error();
  EXPECT_FALSE(*nothing);

  UpdaterConfig dead = config_for(key, {server.url("/updates/broken.json"), server.url("/missing.json")});
  EXPECT_EQ(check_for_update(dead, {}).error(), "Could not fetch a valid release JSON from the remote");
}

// A redirect may lead to HTTPS only, so a plain-HTTP manifest or package is never fetched that
// way; and plain HTTP is refused before any request unless it is the loopback test server and
// the configuration allows it.
TEST(UpdaterServer, NeverFollowsARedirectToPlainHttpNorFetchesPlainHttpPackages) {
  SigningKey key;
  testing::HttpServer server;
  const std::string signature = key.sign(kPackage, "version:0.3.1");
  server.route("/updates/plain.json", Route{200, manifest("0.3.1", server.url("/pkg"), signature).dump()});
  server.route("/pkg", Route{200, kPackage});
  auto moved_path = [](int status) { return "/updates/moved-" + std::to_string(status) + ".json"; };
  for (int status : {301, 302, 307, 308})
    server.redirect(moved_path(status), status, server.url("/updates/plain.json"));
  server.redirect("/pkg-moved", 302, server.url("/pkg"));

  for (int status : {301, 302, 307, 308}) {
    UpdaterConfig moved = config_for(key, {server.url(moved_path(status))});
    auto found = check_for_update(moved, CheckOptions{std::chrono::milliseconds(15000), {}});
    ASSERT_FALSE(found.ok()) << status;
    EXPECT_EQ(found.error(), "Could not fetch a valid release JSON from the remote") << status;
  }
  EXPECT_FALSE(server.requested("/updates/plain.json"));

  UpdaterConfig config = config_for(key, {server.url("/updates/plain.json")});
  UpdateRecord record;
  record.version = "0.3.1";
  record.current_version = "0.3.0";
  record.signature = signature;
  record.url = server.url("/pkg-moved");
  auto redirected = download_update(record, config, nullptr);
  ASSERT_FALSE(redirected.ok());
  EXPECT_EQ(redirected.error(), "Download request failed with status: 302");
  EXPECT_FALSE(server.requested("/pkg"));

  // Plain HTTP elsewhere than the loopback server, or without the switch, is refused before any request.
  const std::string refused = "the update package address must use HTTPS: ";
  for (const char* elsewhere : {"http://orbisk.local.dev/pkg", "http://127.0.0.1@orbisk.local.dev/pkg",
                                "http://127.0.0.1.orbisk.local.dev/pkg", "ftp://127.0.0.1/pkg"}) {
    record.url = elsewhere;
    EXPECT_EQ(download_update(record, config, nullptr).error(), refused + elsewhere);
  }
  config.allow_loopback_http = false;
  record.url = server.url("/pkg");
  EXPECT_EQ(download_update(record, config, nullptr).error(), refused + record.url);
  EXPECT_EQ(check_for_update(config, {}).error(), "Could not fetch a valid release JSON from the remote");
  EXPECT_FALSE(server.requested("/pkg"));
  EXPECT_FALSE(server.requested("/updates/plain.json"));
}

// A program file, and an update server that offers release 0.3.1 with a package signed by
// `signer` (the configured key unless another is given).
struct ProgramAndRelease {
  quorvel::testing::TempDir dir;
  const std::string program = dir.write("orbisk", "old program");
  SigningKey key;
  testing::HttpServer server;
  UpdaterService service;

  explicit ProgramAndRelease(const SigningKey* signer = nullptr)
      : service(config_for(key, {server.url("/updates/stable.json")}), program) {
    const std::string signature = (signer ? *signer : key).sign(kPackage, "version:0.3.1");
    server.route("/updates/stable.json", Route{200, manifest("0.3.1", server.url("/pkg"), signature).dump()});
    server.route("/pkg", Route{200, kPackage});
  }
};

TEST(UpdaterInstall, ReplacesTheProgramFileOnlyWithAVerifiedExecutable) {
  ProgramAndRelease p;
  auto& [dir, program, key, server, service] = p;

  auto record = updater_request(service, "check", Json{{"timeout", 15000}}, nullptr);
  ASSERT_TRUE(record.ok()) << record.error();
  EXPECT_EQ(record->at("version"), "0.3.1");
  EXPECT_EQ(record->at("currentVersion"), "0.3.0");
  Json rid{{"rid", record->at("rid")}};
  EXPECT_FALSE(updater_request(service, "install", rid, nullptr).ok());  // nothing downloaded yet
  std::vector<std::string> kinds;
  ASSERT_TRUE(updater_request(service, "download", rid, [&](const Json& m) { kinds.push_back(m.at("event")); }).ok());
  EXPECT_EQ(kinds.front(), "Started");
  EXPECT_EQ(kinds.back(), "Finished");
  EXPECT_EQ(quorvel::testing::read_all(program), "old program");
  ASSERT_TRUE(updater_request(service, "install", rid, nullptr).ok());
  EXPECT_EQ(quorvel::testing::read_all(program), kPackage);
  struct stat info{};
  ASSERT_EQ(::stat(program.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);

  const std::string other = dir.write("other", "kept");
  EXPECT_EQ(install_update("PK\x03\x04 archive", other).error(), "invalid updater binary format");
  EXPECT_EQ(quorvel::testing::read_all(other), "kept");
}

// An installed copy whose program file this user may not replace (a package's file under /usr,
// say) refuses the update before anything is fetched, and again at the install, leaving the
// program and its folder as they were. Tests run as root, so the refusal comes from the seam.
TEST(UpdaterInstall, RefusesBeforeDownloadingWhenTheProgramFileCannotBeReplaced) {
  ProgramAndRelease p;
  auto& [dir, program, key, server, service] = p;
  const std::string refusal = "the program file " + program +
                              " cannot be replaced (Permission denied (os error 13)); install the new release the "
                              "way this copy was installed, such as with the system's package manager";
  auto unchanged = [&] {
    EXPECT_EQ(quorvel::testing::read_all(program), "old program");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"orbisk"});
  };

  auto record = updater_request(service, "check", Json{{"timeout", 15000}}, nullptr);
  ASSERT_TRUE(record.ok()) << record.error();
  Json rid{{"rid", record->at("rid")}};
  {
    fs::ScopedFault read_only([&](fs::Op op, std::string_view path) {
      return op == fs::Op::write && path == program ? EACCES : 0;
    });
    auto downloaded = updater_request(service, "download", rid, nullptr);
    ASSERT_FALSE(downloaded.ok());
    EXPECT_EQ(downloaded.error(), refusal);
    EXPECT_FALSE(server.requested("/pkg"));
    unchanged();
  }

  // The folder may also change between the download and the install.
  ASSERT_TRUE(updater_request(service, "download", rid, nullptr).ok());
  fs::ScopedFault read_only([&](fs::Op op, std::string_view path) {
    return op == fs::Op::write && path == program ? EACCES : 0;
  });
  auto installed = updater_request(service, "install", rid, nullptr);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), refusal);
  unchanged();
}

// A copy in the package's folder is the package manager's even where its user may write it
// (root may write /usr/lib/quorvel): the update is refused before anything is fetched, and the
// install, handed a package all the same, leaves the program file alone. The test's folder
// stands in for the package's, also as the same folder under another root.
TEST(UpdaterInstall, NeverReplacesThePackagesCopyEvenWhereItMayBeWritten) {
  ProgramAndRelease p;
  auto& [dir, program, key, server, service] = p;
  for (const std::string& package_folder : {dir.path(), dir.path().substr(dir.path().find('/', 1))}) {
    UpdaterConfig config = config_for(key, {server.url("/updates/stable.json")});
    config.package_folder = package_folder;
    UpdaterService packaged(config, program);
    auto record = updater_request(packaged, "check", Json{{"timeout", 15000}}, nullptr);
    ASSERT_TRUE(record.ok()) << record.error();
    auto downloaded = updater_request(packaged, "download", Json{{"rid", record->at("rid")}}, nullptr);
    ASSERT_FALSE(downloaded.ok());
    EXPECT_EQ(downloaded.error(), kPackagedCopyRefusal + program);
    EXPECT_FALSE(server.requested("/pkg"));
    EXPECT_EQ(install_update(kPackage, program, package_folder).error(), kPackagedCopyRefusal + program);
    EXPECT_EQ(quorvel::testing::read_all(program), "old program");
  }
  // A folder that only ends in the same letters is not the package's.
  EXPECT_TRUE(install_update(kPackage, program, dir.path().substr(dir.path().size() - 3)).ok());
}

TEST(UpdaterServer, RefusesAPackageSignedWithAnotherKeyBeforeWritingAnything) {
  SigningKey other;
  ProgramAndRelease p(&other);
  auto& [dir, program, key, server, service] = p;
  auto record = service.check({});
  ASSERT_TRUE(record.ok()) << record.error();
  Status downloaded = service.download(record->at("rid").get<std::uint64_t>(), nullptr);
  ASSERT_FALSE(downloaded.ok());
  EXPECT_EQ(downloaded.error(), "The signature was created with a different key than the one provided");
  EXPECT_EQ(quorvel::testing::read_all(program), "old program");
}

}  // namespace
}  // namespace quorvel::shell
