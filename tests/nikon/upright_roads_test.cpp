// A NEF shows upright once on every road: the viewer (as shot from the
// display file, developed from the Nikon render), the thumbnail, the histogram
// and every export. Each road's answer for a NEF stored in EXIF orientation o
// must be ImageMagick's turn by o of its answer for the same NEF stored
// upright (orientation 1).

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/commands.h"
#include "nikon/nikon_support.h"
#include "shell/cache_root.h"
#include "shell/update_coordination.h"
#include "support/command_harness.h"
#include "support/psnr.h"
#include "support/shell_run.h"

namespace quorvel::nikon::testing {
namespace {

using quorvel::testing::run_shell;

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::string rgb;  // 8-bit RGB rows
};

bool have_imagemagick() { return run_shell("convert -version").status == 0; }

// The file's pixels as an independent reader sees them, shown by their own
// EXIF orientation when `auto_orient`, then turned by `turn` (ImageMagick's
// name of an EXIF orientation) unless it is empty.
Picture read_picture(const std::string& path, const std::string& turn, bool auto_orient = false) {
  // The file's own orientation first: ImageMagick applies a second
  // -auto-orient again after an -orient.
  std::string operators = auto_orient ? " -auto-orient" : "";
  if (!turn.empty()) operators += " -orient " + turn + " -auto-orient";
  const auto size = run_shell("convert " + path + operators + " -format '%w %h' info:");
  Picture p;
  if (std::sscanf(size.out.c_str(), "%u %u", &p.width, &p.height) != 2) return p;
  p.rgb = run_shell("convert " + path + operators + " -depth 8 rgb:-").out;
  return p;
}


// ImageMagick's names of the EXIF orientations 1 to 8.
const char* const kTurns[] = {"", "TopLeft", "TopRight", "BottomRight", "BottomLeft",
                              "LeftTop", "RightTop", "RightBottom", "LeftBottom"};

class NikonUprightRoadsTest : public NikonTest {
 protected:
  void SetUp() override {
    NikonTest::SetUp();
    shell::reset_update_coordinator_for_tests();
    commands.states.manage(limits);
    app::register_pipeline_commands(commands.registry);
    app::register_nikon_commands(commands.registry);
  }
  void TearDown() override {
    shell::reset_update_coordinator_for_tests();
    NikonTest::TearDown();
  }
  Result<Json> call(const std::string& name, Json args) { return commands.call(name, std::move(args)); }

  quorvel::testing::CommandHarness commands{2};
  std::shared_ptr<shell::CacheLimits> limits = std::make_shared<shell::CacheLimits>();
};

const Json kDeveloped = {{"exposure", 0.3}, {"whiteBalance", 1}, {"pictureControl", 1}, {"noiseReduction", 1},
                         {"activeDLighting", 1}};
// The top-left quarter of the upright picture: the stored top-left corner,
// which the fixture marks red, lies in it for orientations 1 and 5 only.
const Json kQuarterCrop = {{"x", 0.0}, {"y", 0.0}, {"width", 0.5}, {"height", 0.5}};

struct Road {
  const char* name;
  bool lossless;
  bool auto_orient;  // the picture is shown by its EXIF orientation (the display file)
};

TEST_F(NikonUprightRoadsTest, EveryRoadShowsEveryOrientationUprightOnce) {
  if (!have_imagemagick()) GTEST_SKIP() << "ImageMagick (convert) is not installed";
  const std::string out = dir.mkdir("out");
  const Road roads[] = {{"viewer as shot", false, true}, {"viewer developed", true, false},
                        {"viewer developed preview", false, false}, {"thumbnail", true, false},
                        {"jpeg", false, false}, {"png", true, false}, {"webp", true, false},
                        {"tiff8", true, false}, {"tiff16", true, false}};

  // The file each road answers with, for the NEF stored in `orientation`.
  auto answer = [&](const Road& road, std::uint16_t orientation) -> Result<std::string> {
    quorvel::testing::NefFixture shape;
    shape.orientation = orientation;
    const std::string raw = nef("o" + std::to_string(orientation) + ".nef", shape);
    const std::string name = road.name;
    Result<Json> reply = fail("no road");
    if (name == "viewer as shot") {
      reply = call("decode_raw_for_display", {{"imagePath", raw}, {"transform", nullptr}});
    } else if (name.starts_with("viewer developed")) {
      reply = call("develop_nikon_preview", {{"imagePath", raw}, {"settings", kDeveloped}, {"transform", nullptr},
                                             {"fullResolution", name == "viewer developed"}});
    } else if (name == "thumbnail") {
      reply = call("get_thumbnail", {{"imagePath", raw}, {"regenerate", true}});
      if (reply) reply = Json((*reply)["path"]);
    } else {
      reply = call("export_image", {{"imagePath", raw}, {"sidecar", Json::object()}, {"outputDir", out},
                                    {"format", road.name}, {"quality", 100}, {"resize", nullptr},
                                    {"appendIfExists", true}, {"metadata", nullptr}});
    }
    if (!reply) return reply.failure();
    return reply->get<std::string>();
  };

  for (const Road& road : roads) {
    auto stored_upright = answer(road, 1);
    ASSERT_TRUE(stored_upright.ok()) << road.name << ": " << stored_upright.error();
    for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
      const std::string label = std::string(road.name) + ", orientation " + std::to_string(orientation);
      auto got = answer(road, orientation);
      ASSERT_TRUE(got.ok()) << label << ": " << got.error();
      const Picture expected = read_picture(*stored_upright, kTurns[orientation], road.auto_orient);
      const Picture shown = read_picture(*got, "", road.auto_orient);
      ASSERT_EQ(shown.width, expected.width) << label;
      ASSERT_EQ(shown.height, expected.height) << label;
      if (road.lossless) EXPECT_TRUE(shown.rgb == expected.rgb) << label;
      else EXPECT_GE(quorvel::testing::psnr8(shown.rgb, expected.rgb), 30.0) << label;
    }
  }

  // The histogram of a crop counts the upright picture's top-left corner:
  // red beyond green where the marked corner lies in it, grey elsewhere.
  auto mean = [](const Json& counts) {
    double total = 0, sum = 0;
    for (int v = 0; v < 256; ++v) {
      total += counts[v].get<double>();
      sum += counts[v].get<double>() * v;
    }
    return sum / total;
  };
  for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
    quorvel::testing::NefFixture shape;
    shape.orientation = orientation;
    const std::string raw = nef("h" + std::to_string(orientation) + ".nef", shape);
    const Json sidecar = {{"develop", {{"nikon", kDeveloped}}}, {"transform", {{"crop", kQuarterCrop}}}};
    auto histogram = call("compute_histogram", {{"imagePath", raw}, {"sidecar", sidecar}});
    ASSERT_TRUE(histogram.ok()) << orientation << ": " << histogram.error();
    const double redder = mean((*histogram)["r"]) - mean((*histogram)["g"]);
    if (orientation == 1 || orientation == 5) EXPECT_GT(redder, 20.0) << "histogram, orientation " << orientation;
    else EXPECT_LT(redder, 8.0) << "histogram, orientation " << orientation;
  }
}

}  // namespace
}  // namespace quorvel::nikon::testing
