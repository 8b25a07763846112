// get_thumbnail and decode_raw_for_display through the registry, and through
// orbisk-call for every fixture.

#include <gtest/gtest.h>

#include "core/json.h"
#include "fixtures/fixtures.h"
#include "pipeline_commands.h"
#include "pipeline_support.h"

namespace quorvel::pipeline {
namespace {

using CommandTest = pipeline_testing::RegistryTest;

// Calls the thumbnail and display commands by name with JSON arguments and checks the reply or the
// exact error text. Most tests go through the fixture's registry, one builds a registry with an
// empty state store, and the last runs the command-line program in a shell. Here a 96 × 64 JPEG
// with orientation 6 must be reported as it is shown, 64 wide and 96 high.
TEST_F(CommandTest, GetThumbnailAnswersPathAndShownSize) {
  const std::string path = write("p.jpg", fixtures::make_jpeg({.width = 96, .height = 64, .orientation = 6}));
  auto reply = call("get_thumbnail", {{"imagePath", path}, {"regenerate", false}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  ASSERT_TRUE(reply->is_object());
  std::vector<std::string> keys;
  // Keys are collected in the reply's own order, so the comparison fixes that order as well as the
  // names.
  for (const auto& [key, value] : reply->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "width", "height"}));
  EXPECT_EQ((*reply)["width"], 64);
  EXPECT_EQ((*reply)["height"], 96);
  EXPECT_EQ((*reply)["path"].get<std::string>().rfind(cache_dir() + "/thumb-", 0), 0u);
}

TEST_F(CommandTest, ArgumentsAndStateAreCheckedFirst) {
  // The path need not exist: the missing argument is reported before the command gets as far as
  // opening a file.
  auto missing = call("get_thumbnail", {{"imagePath", "/x.jpg"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "invalid argument `regenerate` for command get_thumbnail: missing required key");
  auto wrong = call("get_thumbnail", {{"imagePath", 3}, {"regenerate", false}});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "invalid argument `imagePath` for command get_thumbnail: expected a string, found an integer");
  // The explicit length 8 keeps the NUL and what follows it; built from the bare literal, the
  // string would end at "/a".
  auto nul = call("decode_raw_for_display", {{"imagePath", std::string("/a\0b.nef", 8)}, {"transform", nullptr}});
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(),
            "invalid argument `imagePath` for command decode_raw_for_display: a path cannot contain a NUL character");
  // Poisoned only after the argument checks, because this call has valid arguments and must fail
  // on the state alone.
  limits->config.poison_for_tests();
  auto poisoned = call("get_thumbnail", {{"imagePath", "/x.jpg"}, {"regenerate", false}});
  ASSERT_FALSE(poisoned.ok());
  EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");
}

TEST_F(CommandTest, DecodeRawForDisplayAnswersTheDisplayableFile) {
  const std::string png = write("a.png", fixtures::make_png({}));
  auto same = call("decode_raw_for_display", {{"imagePath", png}, {"transform", nullptr}});
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_EQ(*same, png);
  auto not_passed = call("decode_raw_for_display", {{"imagePath", png}});
  ASSERT_TRUE(not_passed.ok());
  EXPECT_EQ(*not_passed, png);

  const std::string raw = write("IMG_1.dng", fixtures::make_dng({}));
  auto converted = call("decode_raw_for_display", {{"imagePath", raw}, {"transform", nullptr}});
  ASSERT_TRUE(converted.ok()) << converted.error();
  EXPECT_EQ(converted->get<std::string>().rfind(cache_dir() + "/", 0), 0u);

  // The identity transform needs no rendering; another one gives a rendered
  // preview of the display file.
  Json identity = {{"rotation", 0.0}, {"orientationRotation", 360}, {"crop", nullptr}, {"fillRotation", false}};
  // An orientationRotation of 360 is a full turn and counts as none, so the answer is the same
  // file as without a transform.
  auto plain = call("decode_raw_for_display", {{"imagePath", raw}, {"transform", identity}});
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(*plain, *converted);
  // crop and fillRotation are left out here, and the call still has to succeed, so both are
  // optional.
  Json turned = {{"rotation", 0.0}, {"orientationRotation", 90}};
  auto rendered = call("decode_raw_for_display", {{"imagePath", raw}, {"transform", turned}});
  ASSERT_TRUE(rendered.ok()) << rendered.error();
  EXPECT_NE(*rendered, *converted);
  auto bad = call("decode_raw_for_display", {{"imagePath", raw}, {"transform", "sideways"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("invalid argument `transform` for command decode_raw_for_display: ", 0), 0u);
}

TEST_F(CommandTest, WithoutTheCacheLimitsStateTheCommandFails) {
  // The store is declared before the registry that points to it, so it is destroyed after it.
  // Registering works without the state; the lack shows only when the command is called.
  app::StateStore empty;
  app::Registry bare{app::Services{&commands.host, &empty, &commands.pool}};
  app::register_pipeline_commands(bare);
  auto reply = app::call_command(bare, "get_thumbnail", {{"imagePath", "/x.jpg"}, {"regenerate", false}});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "state CacheLimits is not registered for command get_thumbnail");
}

// The command-line door answers every fixture with {path, width, height}.
TEST(OrbiskCall, GetThumbnailForEveryFixture) {
  testing::TempDir home;
  const auto paths = fixtures::write_every_format(home.mkdir("photos"));
  // The home and XDG folders all point into the temporary folder, so the program's cache and
  // settings stay apart from those of the user running the tests.
  const std::string env = "env -u XDG_RUNTIME_DIR -u ORBISK_RESOURCE_DIR HOME=" + home.path() +
                          " XDG_CONFIG_HOME=" + home.at("config") + " XDG_DATA_HOME=" + home.at("data") +
                          " XDG_CACHE_HOME=" + home.at("cache") + " ";
  for (const auto& path : paths) {
    // The JSON is passed inside single quotes, so a fixture path must not contain one, or the
    // shell would end the argument there.
    const std::string args = to_json_text(Json{{"imagePath", path}, {"regenerate", false}});
    auto out = pipeline_testing::run(env + ORBISK_CALL + " get_thumbnail '" + args + "'");
    ASSERT_TRUE(out.has_value()) << path;
    auto reply = parse_json(*out);
    ASSERT_TRUE(reply.ok()) << *out;
    ASSERT_TRUE(reply->is_object()) << *out;
    ASSERT_EQ(reply->size(), 3u) << *out;
    EXPECT_TRUE((*reply)["path"].is_string());
    EXPECT_GT((*reply)["width"].get<std::uint32_t>(), 0u) << path;
    EXPECT_GT((*reply)["height"].get<std::uint32_t>(), 0u) << path;
    // Checked after the program has exited: the thumbnail must outlive the process that made it.
    EXPECT_TRUE(pipeline_testing::run("test -f " + (*reply)["path"].get<std::string>()).has_value());
  }
}

}  // namespace
}  // namespace quorvel::pipeline
