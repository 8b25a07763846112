// develop_generic_preview, compute_histogram, detect_horizon and the
// transformed branch of decode_raw_for_display through the registry, and
// through orbisk-call for the generated fixtures.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/json.h"
#include "fixtures/fixtures.h"
#include "line_pictures.h"
#include "pipeline/previews/generic_preview.h"
#include "pipeline/previews/histogram.h"
#include "pipeline/codecs/png_codec.h"
#include "pipeline_commands.h"
#include "pipeline_support.h"

namespace quorvel::pipeline {
namespace {

// Drives the rendering commands by name with JSON arguments and checks their JSON replies, first
// inside the process through the registry, then by starting the command-line program. Rendering
// commands answer with the path of a cached file, so equal edits are recognised by equal paths and
// changed edits by different ones. The other two answer with values: 256 counts per channel, and
// an angle or null. The in-process tests start with the development and histogram memos emptied,
// so no result remembered from an earlier test can stand in for new work.
class RenderCommands : public pipeline_testing::RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    forget_development_memo_for_tests();
    forget_histogram_memo_for_tests();
  }
};

// Every adjustment is zero, so the tests can copy this object and change a single key to get a
// different edit.
const Json kNeutralDevelop = {{"exposure", 0}, {"contrast", 0}, {"highlights", 0}, {"shadows", 0},
                              {"saturation", 0}, {"highlightProtection", 0}, {"toneProfile", "standard"}};

TEST_F(RenderCommands, DevelopGenericPreviewAnswersACachedPath) {
  const std::string raw = write("photos/IMG_1.dng", fixtures::make_dng({}));
  auto first = call("develop_generic_preview", {{"imagePath", raw}, {"develop", kNeutralDevelop}, {"transform", nullptr}});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->is_string());
  EXPECT_EQ(first->get<std::string>().rfind(cache_dir() + "/generic-preview-", 0), 0u);
  // Leaving out the transform must equal passing null; if the two led to separate paths, the same
  // picture would be rendered twice.
  auto without = call("develop_generic_preview", {{"imagePath", raw}, {"develop", kNeutralDevelop}});
  EXPECT_EQ(*without, *first);
  Json darker = kNeutralDevelop;
  darker["exposure"] = -1.5;
  auto other = call("develop_generic_preview", {{"imagePath", raw}, {"develop", darker}, {"transform", {{"rotation", 2.5}}}});
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_NE(*other, *first);

  auto missing = call("develop_generic_preview", {{"imagePath", raw}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "invalid argument `develop` for command develop_generic_preview: missing required key");
  // Only the start of the message is compared, up to the name of the argument; the rest depends on
  // how the value fails to parse.
  auto wrong = call("develop_generic_preview", {{"imagePath", raw}, {"develop", "bright"}});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().rfind("invalid argument `develop` for command develop_generic_preview: ", 0), 0u);
  auto jpeg = call("develop_generic_preview", {{"imagePath", write("a.jpg", fixtures::make_jpeg({}))}, {"develop", kNeutralDevelop}});
  ASSERT_FALSE(jpeg.ok());
  EXPECT_EQ(jpeg.error(), "汎用現像の対象外です。");
}

TEST_F(RenderCommands, DecodeRawForDisplayRendersAGivenTransform) {
  const std::string raw = write("IMG_1.dng", fixtures::make_dng({}));
  auto display = call("decode_raw_for_display", {{"imagePath", raw}, {"transform", nullptr}});
  ASSERT_TRUE(display.ok()) << display.error();
  // A full turn of 360 with no crop changes nothing, so this must return the plain display path
  // and not render a transformed copy.
  Json identity = {{"rotation", 0.0}, {"orientationRotation", 360}, {"crop", nullptr}, {"fillRotation", false}};
  EXPECT_EQ(*call("decode_raw_for_display", {{"imagePath", raw}, {"transform", identity}}), *display);
  // A quarter turn swaps the sides, which the width and height read from the PNG confirm below.
  Json turned = {{"rotation", 0.0}, {"orientationRotation", 90}};
  auto transformed = call("decode_raw_for_display", {{"imagePath", raw}, {"transform", turned}});
  ASSERT_TRUE(transformed.ok()) << transformed.error();
  EXPECT_EQ(transformed->get<std::string>().rfind(cache_dir() + "/transformed-", 0), 0u);
  auto png = decode_png(testing::read_all(transformed->get<std::string>()));
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(png->width(), 48u);  // the 64 × 48 preview, turned
  EXPECT_EQ(png->height(), 64u);
}

TEST_F(RenderCommands, HistogramAndHorizonReplies) {
  const std::string jpeg = write("p.jpg", fixtures::make_jpeg({}));
  auto plain = call("compute_histogram", {{"imagePath", jpeg}, {"sidecar", nullptr}});
  ASSERT_TRUE(plain.ok()) << plain.error();
  ASSERT_EQ((*plain)["r"].size(), 256u);
  // The crop is given in fractions of the picture: half of each side keeps a quarter of the area.
  Json sidecar = {{"rating", 3}, {"transform", {{"crop", {{"x", 0}, {"y", 0}, {"width", 0.5}, {"height", 0.5}}}}}};
  auto cropped = call("compute_histogram", {{"imagePath", jpeg}, {"sidecar", sidecar}});
  ASSERT_TRUE(cropped.ok()) << cropped.error();
  std::uint64_t n = 0;
  for (const auto& v : (*cropped)["g"]) n += v.get<std::uint64_t>();
  // Each pixel adds one to a single green bin, so the bins sum to the number of pixels counted.
  // The expected 256 × 192 is half of 512 × 384 on each side.
  EXPECT_EQ(n, 256u * 192u);
  auto bad = call("compute_histogram", {{"imagePath", jpeg}, {"sidecar", "none"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("invalid argument `sidecar` for command compute_histogram: ", 0), 0u);

  const std::string poles = write("poles.png", *encode_png(pipeline_testing::draw({.poles = 8, .pole_tilt = -1.7})));
  auto level = call("detect_horizon", {{"imagePath", poles}});
  ASSERT_TRUE(level.ok()) << level.error();
  // The answer is the rotation that corrects the tilt, so poles drawn at -1.7 give 1.7.
  EXPECT_EQ(to_json_text(*level), "1.7");
  // The quadrants' edges are already level; a flat picture has no line.
  auto quadrants = call("detect_horizon", {{"imagePath", jpeg}});
  ASSERT_TRUE(quadrants.ok() && quadrants->is_number());
  EXPECT_LE(std::abs(quadrants->get<double>()), 0.1);
  const std::string flat = write("flat.png", fixtures::make_png({.width = 1, .height = 1}));
  auto none = call("detect_horizon", {{"imagePath", flat}});
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->is_null());
  // The command reads this configuration under its lock and must report the poisoning as an error.
  // It comes last because the earlier calls need the lock intact.
  limits->config.poison_for_tests();
  auto poisoned = call("detect_horizon", {{"imagePath", poles}});
  ASSERT_FALSE(poisoned.ok());
  EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");
}

// The command-line door answers for every generated fixture.
TEST(OrbiskCallRender, CommandsAnswerForTheFixtures) {
  testing::TempDir home;
  const std::string photos = home.mkdir("photos");
  auto paths = fixtures::write_every_format(photos);
  const std::string dng = home.write("photos/IMG_9.dng", fixtures::make_dng({}));
  paths.push_back(dng);
  const std::string poles = home.write("photos/poles.png", *encode_png(pipeline_testing::draw({.poles = 8, .pole_tilt = 1.7})));
  // Home, configuration, data and cache all point into the temporary directory, and two inherited
  // variables are removed, so the program neither depends on nor touches the user's own files.
  const std::string env = "env -u XDG_RUNTIME_DIR -u ORBISK_RESOURCE_DIR HOME=" + home.path() +
                          " XDG_CONFIG_HOME=" + home.at("config") + " XDG_DATA_HOME=" + home.at("data") +
                          " XDG_CACHE_HOME=" + home.at("cache") + " ";
  auto run = [&](const std::string& command, const Json& args) {
    // The single quotes keep the shell from taking JSON's double quotes apart. Arguments must
    // therefore not contain a single quote themselves.
    return pipeline_testing::run(env + ORBISK_CALL + " " + command + " '" + to_json_text(args) + "'");
  };
  for (const auto& path : paths) {
    auto histogram = run("compute_histogram", {{"imagePath", path}, {"sidecar", {{"develop", {{"exposure", 0.5}}}}}});
    ASSERT_TRUE(histogram.has_value()) << path;
    auto h = parse_json(*histogram);
    ASSERT_TRUE(h.ok()) << *histogram;
    for (const char* key : {"r", "g", "b"}) ASSERT_EQ((*h)[key].size(), 256u) << path;
    auto horizon = run("detect_horizon", {{"imagePath", path}});
    ASSERT_TRUE(horizon.has_value()) << path;
    auto value = parse_json(*horizon);
    ASSERT_TRUE(value.ok()) << *horizon;
    // The fixtures differ in content, so only the kind of answer is checked here; the picture of
    // poles gets an exact value below.
    EXPECT_TRUE(value->is_null() || value->is_number()) << path;
  }
  // The tilt is positive this time and the correction negative. The newline is part of what the
  // program prints.
  EXPECT_EQ(run("detect_horizon", {{"imagePath", poles}}).value_or(""), "-1.7\n");

  // The same edit is a hit; a changed one writes a new file.
  const Json args = {{"imagePath", dng}, {"develop", kNeutralDevelop}, {"transform", {{"rotation", 1.5}}}};
  auto first = run("develop_generic_preview", args);
  ASSERT_TRUE(first.has_value());
  const std::string path = parse_json(*first)->get<std::string>();
  // Every run is a process of its own, so a hit has to come from the file on disk. The same inode
  // afterwards shows that the file was not replaced by a new one.
  const struct stat before = pipeline_testing::stat_of(path);
  EXPECT_EQ(run("develop_generic_preview", args), first);
  EXPECT_EQ(pipeline_testing::stat_of(path).st_ino, before.st_ino);
  Json changed = args;
  // A tenth of a degree is enough to count as another edit and must not be served from the file of
  // the first.
  changed["transform"]["rotation"] = 1.6;
  auto second = run("develop_generic_preview", changed);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second, first);
  EXPECT_TRUE(testing::exists(parse_json(*second)->get<std::string>()));
  // A JPEG is no generic RAW file: the failure exits with an error.
  EXPECT_FALSE(run("develop_generic_preview", {{"imagePath", paths.front()}, {"develop", kNeutralDevelop}}).has_value());
}

}  // namespace
}  // namespace quorvel::pipeline
