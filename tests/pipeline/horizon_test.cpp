// Horizon detection on drawn pictures: tilted poles and horizons are measured
// to a tenth of a degree with the sign that levels them, weak or steep lines
// give none, and the file's orientation is honoured.

#include <gtest/gtest.h>
#include <math.h>

#include <cmath>
#include <optional>

#include "fixtures/fixtures.h"
#include "container/containers.h"
#include "pipeline/render/edits.h"
#include "pipeline/previews/horizon.h"
#include "pipeline/render/orientation.h"
#include "pipeline/codecs/png_codec.h"
#include "line_pictures.h"
#include "pipeline_support.h"

namespace quorvel::pipeline {
namespace {

using pipeline_testing::draw;
using pipeline_testing::Scene;

std::optional<float> measure(const Raster& picture) {
  return measure_horizon(*horizon_analysis_image(*picture.clone(), 1));
}

TEST(Horizon, TiltedLinesAreMeasuredWithTheLevellingSign) {
  struct Case {
    const char* what;
    Scene scene;
    std::optional<float> expected;
  };
  const Case cases[] = {
      {"poles leaning right", {.poles = 8, .pole_tilt = 1.7}, -1.7f},
      {"poles leaning left", {.poles = 8, .pole_tilt = -1.7}, 1.7f},
      {"horizon falling to the right", {.horizon = true, .horizon_tilt = 1.0}, -1.0f},
      {"horizon rising to the right", {.horizon = true, .horizon_tilt = -2.3}, 2.3f},
      {"poles win over a horizon", {.poles = 6, .horizon = true, .pole_tilt = 1.2, .horizon_tilt = -2.0}, -1.2f},
      {"poles tilted 5°", {.poles = 8, .pole_tilt = 5}, std::nullopt},
      {"horizon tilted 5°", {.horizon = true, .horizon_tilt = 5}, std::nullopt},
      {"horizon too short", {.horizon = true, .horizon_tilt = 1.0, .horizon_length = 0.45}, std::nullopt},
      {"edges too weak", {.poles = 8, .pole_tilt = 1.0, .contrast = 10}, std::nullopt},
      {"flat", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const Raster picture = draw(c.scene);
    const auto got = measure(picture);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what << ": " << got.value_or(99);
    if (!got) continue;
    EXPECT_NEAR(*got, *c.expected, 0.1001) << c.what;
    // The reply is one decimal and levels the picture when applied as its
    // rotation.
    EXPECT_EQ(*got, std::round(*got * 10) / 10) << c.what;
    records::Sidecar record;
    record.transform.rotation = *got;
    const Raster levelled = *apply_edits(*picture.clone(), record);
    const auto again = measure(levelled);
    ASSERT_TRUE(again.has_value()) << c.what;
    EXPECT_LE(std::fabs(*again), 0.1001f) << c.what;
  }
}

TEST(Horizon, TiesGoToTheHigherBinAndSmallPicturesGiveNone) {
  // One edge pixel votes once in every bin of its ±3° range: all tie, the
  // highest bin wins, and the centroid of its lower neighbours is 2.85°,
  // which rounds away from zero.
  Raster step = *Raster::allocate(3, 3, Channels::grey, Sample::u8);
  for (std::uint32_t y = 0; y < 3; ++y) step.row(y)[0] = step.row(y)[1] = 0, step.row(y)[2] = 255;
  const auto tie = measure_horizon(step);
  ASSERT_TRUE(tie.has_value());
  EXPECT_EQ(*tie, -2.9f);

  EXPECT_FALSE(measure_horizon(*Raster::allocate(2, 50, Channels::grey, Sample::u8)).has_value());
  const Raster thin = *horizon_analysis_image(draw({.width = 2048, .height = 4, .poles = 30}), 1);
  EXPECT_EQ(thin.width(), 1024u);
  EXPECT_EQ(thin.height(), 2u);
  EXPECT_FALSE(measure_horizon(thin).has_value());
  // Small pictures are enlarged to the analysis size.
  EXPECT_EQ(horizon_analysis_image(draw({.width = 300, .height = 200}), 1)->width(), 1024u);
}

TEST(Horizon, ReplyIsTheShortestTextOfTheSingleValue) {
  EXPECT_EQ(to_json_text(horizon_json(1.2f)), "1.2");
  EXPECT_EQ(to_json_text(horizon_json(-2.9f)), "-2.9");
  EXPECT_EQ(to_json_text(horizon_json(0.0f)), "0.0");
  EXPECT_EQ(to_json_text(horizon_json(std::nullopt)), "null");
}

class HorizonFiles : public pipeline_testing::CacheTest {
 protected:
  std::string png(const std::string& name, const Raster& picture, std::uint16_t orientation) {
    std::string bytes = *encode_png(picture);
    if (orientation) {
      PngFile file = *PngFile::parse(bytes);
      file.insert_after_header(PngFile::make_chunk("eXIf", fixtures::exif_block(orientation)));
      bytes = file.serialize();
    }
    return write(name, bytes);
  }
};

TEST_F(HorizonFiles, TheFileOrientationIsAppliedFirst) {
  // One short pole: enough for a near-vertical line, too little for a horizon.
  const Raster upright = draw({.poles = 1, .pole_tilt = 1.7, .pole_length = 0.25});
  // Stored lying on its side, as a camera held upright writes it with
  // Orientation 6 (turn 90° clockwise to show).
  const Raster lying = *apply_orientation(*upright.clone(), 8);
  const shell::CacheConfig config;
  const auto straight = detect_horizon(png("upright.png", upright, 0), config);
  const auto turned = detect_horizon(png("turned.png", lying, 6), config);
  const auto sideways = detect_horizon(png("sideways.png", lying, 0), config);
  ASSERT_TRUE(straight.ok()) << straight.error();
  ASSERT_TRUE(turned.ok()) << turned.error();
  ASSERT_TRUE(sideways.ok()) << sideways.error();
  ASSERT_TRUE(straight->has_value());
  EXPECT_NEAR(**straight, -1.7f, 0.1001f);
  EXPECT_EQ(*turned, *straight);
  EXPECT_FALSE(sideways->has_value()) << sideways->value_or(99);

  // The edit record plays no part; failures of the source come back as they are.
  auto missing = detect_horizon(dir.at("nothing.jpg"), config);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto broken = detect_horizon(write("broken.png", fixtures::truncated(fixtures::make_png({}), 60)), config);
  EXPECT_FALSE(broken.ok());
}

}  // namespace
}  // namespace quorvel::pipeline
