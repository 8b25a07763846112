// The model download against a local HTTP server, and the focus and model
// commands through the registry.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <openssl/sha.h>

#include "analysis/focus.h"
#include "analysis/model_store.h"
#include "app/commands.h"
#include "platform/headless/headless_host.h"
#include "shell/app_folders.h"
#include "shell/cache_root.h"
#include "shell/update_coordination.h"
#include "support/temp_dir.h"

namespace quorvel::analysis {
namespace {

// Answers every request with one status and body, then closes the connection.
class HttpServer {
 public:
  HttpServer(std::string status, std::string body, std::size_t declared_length)
      : status_(std::move(status)), body_(std::move(body)), declared_(declared_length) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/model.onnx"; }
  int requests() const { return requests_; }
  // From now on, the reply to request n waits until n requests were released.
  void hold_replies() { held_ = true; }
  void release_one() { ++released_; }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      ++requests_;
      char buffer[4096];
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, std::size_t(n));
      }
      while (held_ && released_ < requests_ && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const std::string head = "HTTP/1.1 " + status_ + "\r\nContent-Length: " + std::to_string(declared_) +
                               "\r\nConnection: close\r\n\r\n";
      send_all(client, head);
      send_all(client, body_);
      ::shutdown(client, SHUT_WR);
      while (::recv(client, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(client);
    }
  }
  static void send_all(int socket, const std::string& data) {
    for (std::size_t sent = 0; sent < data.size();) {
      const ssize_t n = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += std::size_t(n);
    }
  }
  std::string status_, body_;
  std::size_t declared_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::atomic<bool> held_{false};
  std::atomic<int> released_{0};
  std::thread thread_;
};

std::string sha256_hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  std::string hex;
  char pair[3];
  for (auto b : digest) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    hex += pair;
  }
  return hex;
}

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
  ModelSpec spec(const std::string& url) const {
    return ModelSpec{"dinov2Small", "dinov2_small.onnx", url, sha256_hex(body), body.size()};
  }
  Result<std::string> download(const ModelSpec& s) { return download_model(s, cancel, channel); }
  bool part_left() const { return testing::exists(dir.at("data/models/dinov2_small.onnx.part")); }

  testing::TempDir dir;
  std::string body = std::string(300000, '\0');
  shell::CancelFlag cancel = shell::make_cancel_flag();
  std::shared_ptr<Percentages> channel = std::make_shared<Percentages>();
};

TEST_F(ModelDownload, InstallsAVerifiedFileWithRisingProgressAndThenSkipsTheServer) {
  HttpServer server("200 OK", body, body.size());
  auto installed = download(spec(server.url()));
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(*installed, dir.at("data/models/dinov2_small.onnx"));
  EXPECT_EQ(testing::read_all(*installed), body);
  EXPECT_FALSE(part_left());
  ASSERT_FALSE(channel->values.empty());
  EXPECT_GT(channel->values.front(), 0);
  EXPECT_EQ(channel->values.back(), 100);
  EXPECT_TRUE(std::is_sorted(channel->values.begin(), channel->values.end(), std::less_equal<>()));
  EXPECT_TRUE(installed_model_path(spec(server.url())).has_value());

  channel->values.clear();
  EXPECT_TRUE(download(spec(server.url())).ok());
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
    HttpServer server("200 OK", c.served, c.served.size());
    auto s = spec(server.url());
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
    HttpServer server("404 Not Found", "gone", 4);
    auto outcome = download(spec(server.url()));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().rfind(kDownloadFailed, 0), 0u) << outcome.error();
    EXPECT_NE(outcome.error().find("404"), std::string::npos) << outcome.error();
    EXPECT_FALSE(part_left());
  }
  {
    HttpServer server("200 OK", body, body.size());
    channel->on_send = [this] { cancel->store(true); };
    auto outcome = download(spec(server.url()));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), kDownloadCancelled);
    EXPECT_EQ(channel->values.size(), 1u);  // stopped after the chunk that first reported
    EXPECT_FALSE(part_left());
  }
  shell::reset_app_folders_for_tests();
  EXPECT_EQ(download(spec("http://127.0.0.1:1/")).error(), kNoModelFolder);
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

TEST_F(Commands, ACancelReachesTheNewestDownloadAfterAnOlderOneEnded) {
  // The server answers each request only when released, with a body that is
  // far too short, so the older download fails its check.
  HttpServer server("200 OK", "short", 5);
  server.hold_replies();
  ::setenv("ORBISK_MODEL_URL", server.url().c_str(), 1);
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
