// The model download against a local HTTP server, and the focus and model
// commands through the registry.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "analysis/embeddings/model_store.h"
#include "analysis/focus/focus.h"
#include "app/commands.h"
#include "model_support.h"
#include "platform/headless/headless_host.h"
#include "shell/app_folders.h"
#include "shell/cache_root.h"
#include "shell/update_coordination.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace quorvel::analysis {
namespace {

// Counts the connections made to it and closes each at once (a server of
// another protocol that a transfer must never reach).
class ClosingListener {
 public:
  ClosingListener() {
    const auto socket = testing::listen_on_loopback();
    fd_ = socket.fd;
    port_ = socket.port;
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        if (const int client = ::accept(fd_, nullptr, nullptr); client >= 0) {
          ++connections_;
          ::close(client);
        }
      }
    });
  }
  ~ClosingListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

using testing::sha256_hex;

struct Percentages : platform::Channel {
  void send(const Json& message) override {
    values.push_back(message.get<int>());
    if (on_send) on_send();
  }
  std::vector<int> values;
  std::function<void()> on_send;
};

class ModelDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::reset_app_folders_for_tests();
    ASSERT_TRUE(shell::set_model_folder(dir.at("data/models")));
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7 % 251);
  }
  void TearDown() override { shell::reset_app_folders_for_tests(); }
  // The test server speaks plain HTTP on the loopback address, which the record must allow.
  ModelSpec spec(const std::string& url) const {
    return ModelSpec{"dinov2Small", "dinov2_small.onnx", url, sha256_hex(body), body.size(), true};
  }
  Result<std::string> download(const ModelSpec& s) { return download_model(s, cancel, channel); }
  bool part_left() const { return testing::exists(dir.at("data/models/dinov2_small.onnx.part")); }

  testing::TempDir dir;
  std::string body = std::string(300000, '\0');
  shell::CancelFlag cancel = shell::make_cancel_flag();
  std::shared_ptr<Percentages> channel = std::make_shared<Percentages>();
};

TEST_F(ModelDownload, InstallsAVerifiedFileWithRisingProgressAndThenSkipsTheServer) {
  testing::HttpServer server;
  server.route("/model.onnx", {200, body});
  auto installed = download(spec(server.url("/model.onnx")));
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(*installed, dir.at("data/models/dinov2_small.onnx"));
  EXPECT_EQ(testing::read_all(*installed), body);
  EXPECT_FALSE(part_left());
  ASSERT_FALSE(channel->values.empty());
  EXPECT_GT(channel->values.front(), 0);
  EXPECT_EQ(channel->values.back(), 100);
  EXPECT_TRUE(std::is_sorted(channel->values.begin(), channel->values.end(), std::less_equal<>()));
  EXPECT_TRUE(installed_model_path(spec(server.url("/model.onnx"))).has_value());

  channel->values.clear();
  EXPECT_TRUE(download(spec(server.url("/model.onnx"))).ok());
  EXPECT_TRUE(channel->values.empty());
  EXPECT_EQ(server.requests(), 1);
}

TEST_F(ModelDownload, RefusesWrongSizesAndContentAndRemovesThePartFile) {
  struct Case { const char* name; std::string served; std::string digest; const char* message; };
  std::string altered = body;
  altered[1000] ^= 1;
  for (const auto& c : std::vector<Case>{{"one byte more", body + "x", "", kModelSizeMismatch},
                                         {"one byte short", body.substr(0, body.size() - 1), "", kModelVerifyFailed},
                                         {"other content", altered, "", kModelVerifyFailed},
                                         {"no digest known", body, "none", kModelVerifyFailed}}) {
    SCOPED_TRACE(c.name);
    testing::HttpServer server;
    server.route("/model.onnx", {200, c.served});
    auto s = spec(server.url("/model.onnx"));
    if (!c.digest.empty()) s.expected_sha256.clear();
    auto outcome = download(s);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), c.message);
    EXPECT_FALSE(part_left());
    EXPECT_FALSE(testing::exists(dir.at("data/models/dinov2_small.onnx")));
  }
}

TEST_F(ModelDownload, ServerErrorsCancelAndAMissingFolder) {
  {
    testing::HttpServer server;
    server.route("/model.onnx", {404, "gone"});
    auto outcome = download(spec(server.url("/model.onnx")));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().rfind(kDownloadFailed, 0), 0u) << outcome.error();
    EXPECT_NE(outcome.error().find("404"), std::string::npos) << outcome.error();
    EXPECT_FALSE(part_left());
  }
  {
    testing::HttpServer server;
    server.route("/model.onnx", {200, body});
    channel->on_send = [this] { cancel->store(true); };
    auto outcome = download(spec(server.url("/model.onnx")));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), kDownloadCancelled);
    EXPECT_EQ(channel->values.size(), 1u);  // stopped after the chunk that first reported
    EXPECT_FALSE(part_left());
  }
  shell::reset_app_folders_for_tests();
  EXPECT_EQ(download(spec("http://127.0.0.1:1/")).error(), kNoModelFolder);
}

// A redirect leads to HTTPS only, never to plain HTTP (even on this machine)
// nor FTP; plain HTTP is spoken only to the loopback test server the record
// allows, and anything else is refused before any request.
TEST_F(ModelDownload, FollowsRedirectsToHttpsOnly) {
  testing::HttpServer server;
  ClosingListener ftp;
  server.route("/plain.onnx", {200, body});
  server.redirect("/to-http", 302, server.url("/plain.onnx"));
  server.redirect("/to-ftp", 302, "ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/model.onnx");
  for (const char* path : {"/to-http", "/to-ftp"}) {
    SCOPED_TRACE(path);
    auto outcome = download(spec(server.url(path)));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().rfind(kDownloadFailed, 0), 0u) << outcome.error();
    EXPECT_TRUE(server.requested(path));
    EXPECT_FALSE(part_left());
    EXPECT_FALSE(testing::exists(dir.at("data/models/dinov2_small.onnx")));
  }
  EXPECT_FALSE(server.requested("/plain.onnx"));
  EXPECT_EQ(ftp.connections(), 0);

  auto not_allowed = spec(server.url("/plain.onnx"));
  not_allowed.allow_loopback_http = false;
  const std::string ftp_url = "ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/model.onnx";
  for (const auto& s : {not_allowed, spec("http://orbisk.local.dev/model.onnx"),
                        spec("http://127.0.0.1@orbisk.local.dev/model.onnx"), spec(ftp_url)}) {
    SCOPED_TRACE(s.download_url);
    EXPECT_EQ(download(s).error(), std::string(kDownloadFailed) + "the address must use HTTPS: " + s.download_url);
  }
  EXPECT_FALSE(server.requested("/plain.onnx"));
  EXPECT_EQ(ftp.connections(), 0);
  EXPECT_TRUE(channel->values.empty());
}

// Only the file of the expected length and digest is installed: one of that
// length with other content, or one damaged after its download, is absent, and
// the next download replaces it.
TEST_F(ModelDownload, AFileOfTheRightLengthButOtherContentIsReplaced) {
  testing::HttpServer server;
  server.route("/model.onnx", {200, body});
  const auto s = spec(server.url("/model.onnx"));
  std::string other = body;
  other[body.size() / 2] ^= 1;
  dir.write("data/models/dinov2_small.onnx", other);
  EXPECT_FALSE(installed_model_path(s).has_value());
  ASSERT_TRUE(download(s).ok());
  EXPECT_EQ(server.requests(), 1);
  EXPECT_TRUE(testing::read_all(dir.at("data/models/dinov2_small.onnx")) == body);
  EXPECT_TRUE(installed_model_path(s).has_value());

  // Damaged in place: the same file, written to (at a time of its own, which
  // a write within the clock tick of the download would not get).
  const auto installed = dir.at("data/models/dinov2_small.onnx");
  {
    std::fstream file(installed, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(10);
    file.put(char(body[10] ^ 0x40));
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, installed.c_str(), times, 0), 0);
  EXPECT_FALSE(installed_model_path(s).has_value());
  ASSERT_TRUE(download(s).ok());
  EXPECT_EQ(server.requests(), 2);
  EXPECT_TRUE(testing::read_all(dir.at("data/models/dinov2_small.onnx")) == body);
}

TEST(ModelSpec, PinsTheRevisionSizeAndDigestOfTheServedFile) {
  ::unsetenv("ORBISK_MODEL_URL");
  ::unsetenv("ORBISK_MODEL_SHA256");
  const auto spec = dinov2_small_spec();
  const std::string path = "/onnx-community/dinov2-small/resolve/8b1f705a3a7f6f062f6bdd21986c1583d3ef105d/onnx/model.onnx";
  ASSERT_GT(spec.download_url.size(), path.size());
  EXPECT_EQ(spec.download_url.substr(spec.download_url.size() - path.size()), path);
  EXPECT_EQ(spec.expected_size, 88532934u);
  EXPECT_EQ(spec.expected_sha256, "f22797eabf810a75e41de68d378541ebea372122b25c4ce3ef25ff618250c20a");
  EXPECT_FALSE(spec.allow_loopback_http);
}

// ---- commands ---------------------------------------------------------------

struct Commands : ::testing::Test {
  void SetUp() override {
    shell::reset_app_folders_for_tests();
    shell::reset_cache_root_for_tests();
    ASSERT_TRUE(shell::fix_cache_root(dir.at("cache")).ok());
    ASSERT_TRUE(shell::set_model_folder(dir.at("models")));
    host.open_window("main");
    states.manage(std::make_shared<shell::ModelDownloadSlot>());
    app::register_shell_commands(registry);
    app::register_focus_commands(registry);
    app::register_model_commands(registry);
  }
  void TearDown() override {
    shell::update_coordinator()->clear_preparation();
    shell::reset_app_folders_for_tests();
    shell::reset_cache_root_for_tests();
    reset_focus_cache_for_tests();
  }
  Result<Json> call(const std::string& command, const std::string& args = "{}") {
    return app::call_command(registry, command, *parse_json(args));
  }
  testing::TempDir dir;
  std::vector<Json> sent;
  platform::HeadlessHost host{[this](std::string_view, const Json& message) { sent.push_back(message); }};
  app::StateStore states;
  BlockingPool pool{4};
  app::Registry registry{app::Services{&host, &states, &pool}};
};

TEST_F(Commands, ModelStatusDownloadPermitAndCancel) {
  auto status = call("get_ai_model_status", R"({"model":"dinov2Small"})");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, (Json{{"downloaded", false}, {"sizeBytes", 88532934}}));
  EXPECT_EQ(call("get_ai_model_status", R"({"model":"dinov2small"})").error(), kUnknownModel);
  EXPECT_EQ(call("download_ai_model", R"({"model":"other","onProgress":1})").error(), kUnknownModel);
  EXPECT_TRUE(call("cancel_ai_model_download").ok());

  ASSERT_TRUE(shell::update_coordinator()->try_begin_preparation("main", host).ok());
  EXPECT_EQ(call("download_ai_model", R"({"model":"dinov2Small","onProgress":1})").error(),
            shell::kUpdatePreparing);
  EXPECT_TRUE(sent.empty());
  // The focus cache is still flushed while an update is being prepared.
  EXPECT_TRUE(call("flush_focus_cache").ok());
}

// Random bytes of exactly the pinned length are not the installed model: the
// status says so, and a download goes to the server (which here has nothing
// to give) instead of answering success at once. The repair itself is
// ModelDownload.AFileOfTheRightLengthButOtherContentIsReplaced.
TEST_F(Commands, RandomBytesOfThePinnedLengthAreNotTheInstalledModel) {
  std::string random_bytes(88532934, '\0');
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i + 8 <= random_bytes.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(random_bytes.data() + i, &word, 8);
  }
  dir.write("models/dinov2_small.onnx", random_bytes);
  testing::HttpServer server;
  server.route("/model.onnx", {404, "gone"});
  ::setenv("ORBISK_MODEL_URL", server.url("/model.onnx").c_str(), 1);

  EXPECT_EQ(*call("get_ai_model_status", R"({"model":"dinov2Small"})"),
            (Json{{"downloaded", false}, {"sizeBytes", 88532934}}));
  auto downloaded = call("download_ai_model", R"({"model":"dinov2Small","onProgress":1})");
  ::unsetenv("ORBISK_MODEL_URL");
  ASSERT_FALSE(downloaded.ok());
  EXPECT_EQ(downloaded.error().rfind(kDownloadFailed, 0), 0u) << downloaded.error();
  EXPECT_TRUE(server.requested("/model.onnx"));
  // A failed download leaves the file it found.
  EXPECT_TRUE(testing::read_all(dir.at("models/dinov2_small.onnx")) == random_bytes);
}

TEST_F(Commands, ACancelReachesTheNewestDownloadAfterAnOlderOneEnded) {
  // The server answers each request only when released, with a body that is
  // far too short, so the older download fails its check.
  testing::HttpServer server;
  server.route("/model.onnx", {200, "short"});
  server.hold_replies();
  ::setenv("ORBISK_MODEL_URL", server.url("/model.onnx").c_str(), 1);
  auto wait_for = [](const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  Result<Json> older = Json(), newer = Json();
  std::thread first([&] { older = call("download_ai_model", R"({"model":"dinov2Small","onProgress":1})"); });
  wait_for([&] { return server.requests() == 1; });
  // The newer download puts its flag into the slot, then waits for the older
  // one's download lock.
  std::thread second([&] { newer = call("download_ai_model", R"({"model":"dinov2Small","onProgress":2})"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server.release_one();
  first.join();
  wait_for([&] { return server.requests() == 2; });
  EXPECT_TRUE(call("cancel_ai_model_download").ok());
  server.release_one();
  second.join();
  ::unsetenv("ORBISK_MODEL_URL");
  EXPECT_EQ(older.error(), kModelVerifyFailed);
  EXPECT_EQ(newer.error(), kDownloadCancelled);
}

TEST_F(Commands, FocusWarningsNeedTheirArguments) {
  auto answer = call("get_focus_warnings", R"({"paths":[],"cachedOnly":true})");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, Json::object());
  EXPECT_FALSE(call("get_focus_warnings", R"({"paths":"a.jpg","cachedOnly":true})").ok());
}

}  // namespace
}  // namespace quorvel::analysis
