// Decoders, encoders, the scaler and orientation, over fixtures of every
// format (these tests also run under AddressSanitizer).

#include <gtest/gtest.h>

#include "fixtures/fixtures.h"
#include "pipeline/codecs/avif_codec.h"
#include "pipeline/codecs/decode.h"
#include "container/exif_orientation.h"
#include "container/format.h"
#include "pipeline/codecs/heif.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/render/orientation.h"
#include "pipeline/codecs/png_codec.h"
#include "pipeline/render/scaler.h"
#include "pipeline/codecs/tiff_codec.h"
#include "pipeline/codecs/webp_codec.h"
#include "pipeline_support.h"

namespace quorvel::pipeline {
namespace {

using fixtures::kBottomLeft;
using fixtures::kBottomRight;
using fixtures::kTopLeft;
using fixtures::kTopRight;
using pipeline_testing::near;
using pipeline_testing::pixel;

// The four quadrant colours, sampled away from the edges.
void expect_quadrants(const Raster& r, int tolerance = 40) {
  const std::uint32_t w = r.width(), h = r.height();
  EXPECT_TRUE(near(pixel(r, w / 4, h / 4), kTopLeft, tolerance));
  EXPECT_TRUE(near(pixel(r, 3 * w / 4, h / 4), kTopRight, tolerance));
  EXPECT_TRUE(near(pixel(r, w / 4, 3 * h / 4), kBottomLeft, tolerance));
  EXPECT_TRUE(near(pixel(r, 3 * w / 4, 3 * h / 4), kBottomRight, tolerance));
}

TEST(FormatGuess, RecognisesEveryFixtureByItsFirstBytes) {
  const std::pair<std::string, std::optional<ImageFormat>> cases[] = {
      {fixtures::make_jpeg({}), ImageFormat::jpeg},
      {fixtures::make_png({}), ImageFormat::png},
      {fixtures::make_webp({}), ImageFormat::webp},
      {fixtures::make_tiff({}), ImageFormat::tiff},
      {fixtures::make_avif({}), ImageFormat::avif},
      {fixtures::make_heic({}), ImageFormat::heif},
      {fixtures::make_dng({}), ImageFormat::tiff},
      {"GIF89a......", std::nullopt},
      {"", std::nullopt},
      {std::string("\xFF\xD8", 2), std::nullopt},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(guess_format(bytes), expected) << bytes.substr(0, 12);
  EXPECT_EQ(require_format("nothing").error(), kUndeterminedFormat);
}

TEST(JpegDecoding, ColourGreyCmykAndProgressive) {
  auto rgb = decode_jpeg(fixtures::make_jpeg({.width = 64, .height = 48}));
  ASSERT_TRUE(rgb.ok()) << rgb.error();
  EXPECT_EQ(rgb->channels(), Channels::rgb);
  EXPECT_EQ(rgb->width(), 64u);
  expect_quadrants(*rgb);

  auto grey = decode_jpeg(fixtures::make_jpeg({.colour = fixtures::JpegSpec::grey}));
  ASSERT_TRUE(grey.ok()) << grey.error();
  EXPECT_EQ(grey->channels(), Channels::grey);

  auto cmyk = decode_jpeg(fixtures::make_jpeg({.colour = fixtures::JpegSpec::cmyk}));
  ASSERT_TRUE(cmyk.ok()) << cmyk.error();
  EXPECT_EQ(cmyk->channels(), Channels::rgb);
  expect_quadrants(*cmyk, 60);

  auto progressive = decode_jpeg(fixtures::make_jpeg({.width = 200, .height = 100, .progressive = true}));
  ASSERT_TRUE(progressive.ok()) << progressive.error();
  expect_quadrants(*progressive);
}

TEST(JpegDecoding, ScaledDecodePicksTheCoarsestScaleThatReachesTheRequest) {
  struct Case {
    std::uint32_t width, height, requested, out_width, out_height;
  } cases[] = {
      {6000, 4000, 640, 750, 500},   // 6000 >> 3 = 750 >= 640
      {5000, 3000, 640, 1250, 750},  // 5000 >> 3 = 625 < 640, 5000 >> 2 = 1250
      {600, 400, 640, 600, 400},     // full size
      {2000, 1500, 1024, 2000, 1500},  // 2000 >> 1 = 1000 < 1024: full size
      {2000, 1500, 1000, 1000, 750},   // 2000 >> 1 = 1000 reaches 1000
  };
  for (const auto& c : cases) {
    auto decoded = decode_jpeg_scaled(fixtures::make_jpeg({.width = c.width, .height = c.height, .quality = 50}),
                                      c.requested);
    ASSERT_TRUE(decoded.has_value()) << c.width;
    EXPECT_EQ(decoded->width(), c.out_width) << c.width;
    EXPECT_EQ(decoded->height(), c.out_height) << c.width;
    EXPECT_EQ(decoded->channels(), Channels::rgb);
    expect_quadrants(*decoded);
  }
}

TEST(JpegDecoding, ScaledDecodeGivesNoneForAnythingButAWholeJpeg) {
  const std::string jpeg = fixtures::make_jpeg({.width = 300, .height = 200});
  EXPECT_FALSE(decode_jpeg_scaled(fixtures::make_png({}), 640).has_value());
  EXPECT_FALSE(decode_jpeg_scaled(std::string(1, '\xFF'), 640).has_value());
  EXPECT_FALSE(decode_jpeg_scaled("", 640).has_value());
  EXPECT_FALSE(decode_jpeg_scaled(fixtures::truncated(jpeg, jpeg.size() * 2 / 3), 640).has_value());
  EXPECT_EQ(decode_jpeg(fixtures::truncated(jpeg, jpeg.size() * 2 / 3)).error(), "Premature end of JPEG file");
}

TEST(PngDecoding, LayoutsFollowTheFile) {
  struct Case {
    fixtures::PngSpec::Kind kind;
    Channels channels;
    Sample sample;
  } cases[] = {
      {fixtures::PngSpec::rgb8, Channels::rgb, Sample::u8},
      {fixtures::PngSpec::rgb16, Channels::rgb, Sample::u16},
      {fixtures::PngSpec::rgba8, Channels::rgba, Sample::u8},
      {fixtures::PngSpec::grey8, Channels::grey, Sample::u8},
      {fixtures::PngSpec::grey16, Channels::grey, Sample::u16},
      {fixtures::PngSpec::palette, Channels::rgb, Sample::u8},
  };
  for (const auto& c : cases) {
    auto decoded = decode_png(fixtures::make_png({.kind = c.kind}));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->channels(), c.channels) << c.kind;
    EXPECT_EQ(decoded->sample(), c.sample) << c.kind;
    if (c.channels != Channels::grey) expect_quadrants(*decoded, 2);
  }
}

TEST(WebpDecoding, StillImagesAndTheFirstFrameOfAnAnimation) {
  auto lossy = decode_webp(fixtures::make_webp({}));
  ASSERT_TRUE(lossy.ok()) << lossy.error();
  EXPECT_EQ(lossy->channels(), Channels::rgb);
  expect_quadrants(*lossy);
  auto alpha = decode_webp(fixtures::make_webp({.alpha = true}));
  ASSERT_TRUE(alpha.ok()) << alpha.error();
  EXPECT_EQ(alpha->channels(), Channels::rgba);
  // The animation's second frame is the inverted picture; the first one shows.
  auto animated = decode_webp(fixtures::make_webp({.lossless = true, .frames = 3}));
  ASSERT_TRUE(animated.ok()) << animated.error();
  EXPECT_EQ(animated->width(), 64u);
  expect_quadrants(*animated, 2);
}

TEST(TiffDecoding, DepthsOrientationAndProfile) {
  const std::string icc = fixtures::icc_profile();
  const std::string turned = fixtures::make_tiff({.orientation = 6, .icc = icc});
  auto eight = decode_tiff_memory(turned);
  ASSERT_TRUE(eight.ok()) << eight.error();
  EXPECT_EQ(eight->raster.sample(), Sample::u8);
  EXPECT_EQ(*orientation_of_container(turned, kShownOrientation), 6u);  // rows as stored, the EXIF says how they stand
  EXPECT_EQ(eight->icc, icc);
  expect_quadrants(eight->raster, 0);

  const std::string deep = fixtures::make_tiff({.sample = fixtures::TiffSpec::u16});
  auto sixteen = decode_tiff_memory(deep);
  ASSERT_TRUE(sixteen.ok()) << sixteen.error();
  EXPECT_EQ(sixteen->raster.sample(), Sample::u16);
  EXPECT_EQ(*orientation_of_container(deep, kShownOrientation), 1u);
  expect_quadrants(sixteen->raster, 1);

  auto floats = decode_tiff_memory(fixtures::make_tiff({.sample = fixtures::TiffSpec::f32}));
  ASSERT_TRUE(floats.ok()) << floats.error();
  EXPECT_EQ(floats->raster.sample(), Sample::f32);
  auto as_rgb = to_rgb8(floats->raster);
  ASSERT_TRUE(as_rgb.ok());
  expect_quadrants(*as_rgb, 1);

  auto grey = decode_tiff_memory(fixtures::make_tiff({.grey = true}));
  ASSERT_TRUE(grey.ok()) << grey.error();
  EXPECT_EQ(grey->raster.channels(), Channels::grey);
}

TEST(AvifDecoding, DepthColourAndOrientation) {
  auto eight = decode_avif(fixtures::make_avif({}));
  ASSERT_TRUE(eight.ok()) << eight.error();
  EXPECT_EQ(eight->raster.sample(), Sample::u8);
  expect_quadrants(eight->raster);
  ASSERT_TRUE(eight->colour.coded.has_value());
  EXPECT_EQ(eight->colour.coded->primaries, 1);

  auto ten = decode_avif(fixtures::make_avif({.depth = 10, .primaries = 12}));
  ASSERT_TRUE(ten.ok()) << ten.error();
  EXPECT_EQ(ten->raster.sample(), Sample::u16);
  expect_quadrants(ten->raster);  // widened to the 16-bit range
  EXPECT_EQ(ten->colour.coded->primaries, 12);

  const std::string icc = fixtures::icc_profile();
  auto with_icc = decode_avif(fixtures::make_avif({.icc = icc}));
  ASSERT_TRUE(with_icc.ok()) << with_icc.error();
  EXPECT_EQ(with_icc->colour.icc, icc);

  auto rotated = decode_avif(fixtures::make_avif({.width = 96, .height = 64, .quarter_turns = 3}));
  ASSERT_TRUE(rotated.ok()) << rotated.error();
  EXPECT_EQ(rotated->orientation, 6u);
  EXPECT_EQ(rotated->raster.width(), 96u);  // as coded; the orientation travels separately
}

TEST(AvifDecoding, IrotAndImirMapToExifOrientations) {
  EXPECT_EQ(orientation_from_irot_imir(0, -1), 1u);
  EXPECT_EQ(orientation_from_irot_imir(0, 1), 2u);
  EXPECT_EQ(orientation_from_irot_imir(2, -1), 3u);
  EXPECT_EQ(orientation_from_irot_imir(0, 0), 4u);
  EXPECT_EQ(orientation_from_irot_imir(1, 0), 5u);
  EXPECT_EQ(orientation_from_irot_imir(3, -1), 6u);
  EXPECT_EQ(orientation_from_irot_imir(3, 0), 7u);
  EXPECT_EQ(orientation_from_irot_imir(1, -1), 8u);
}

TEST(HeifDecoding, UprightPixelsDeepContentAndColour) {
  auto eight = decode_heif(fixtures::make_heic({}));
  ASSERT_TRUE(eight.ok()) << eight.error();
  EXPECT_EQ(eight->raster.sample(), Sample::u8);
  EXPECT_EQ(eight->raster.channels(), Channels::rgb);
  expect_quadrants(eight->raster);

  auto ten = decode_heif(fixtures::make_heic({.depth = 10, .primaries = 12}));
  ASSERT_TRUE(ten.ok()) << ten.error();
  EXPECT_EQ(ten->raster.sample(), Sample::u16);
  expect_quadrants(ten->raster);  // 10-bit samples widened to 16 bits
  ASSERT_TRUE(ten->colour.coded.has_value());
  EXPECT_EQ(ten->colour.coded->primaries, 12);

  const std::string icc = fixtures::icc_profile();
  auto with_icc = decode_heif(fixtures::make_heic({.icc = icc}));
  ASSERT_TRUE(with_icc.ok()) << with_icc.error();
  EXPECT_EQ(with_icc->colour.icc, icc);

  // Stored 96 × 64 with a quarter turn clockwise: decoded upright, 64 × 96,
  // the stored bottom-left quadrant now at the top left.
  auto rotated = decode_heif(fixtures::make_heic({.width = 96, .height = 64, .orientation = 6}));
  ASSERT_TRUE(rotated.ok()) << rotated.error();
  EXPECT_EQ(rotated->raster.width(), 64u);
  EXPECT_EQ(rotated->raster.height(), 96u);
  EXPECT_TRUE(near(pixel(rotated->raster, 16, 24), kBottomLeft));
}

TEST(Conversions, ToRgb8FollowsTheCodecRules) {
  auto grey16 = Raster::allocate(2, 1, Channels::grey_alpha, Sample::u16);
  ASSERT_TRUE(grey16.ok());
  auto* s = grey16->samples<std::uint16_t>();
  s[0] = 65535; s[1] = 0; s[2] = 128 * 257 - 129; s[3] = 7;
  auto rgb = to_rgb8(*grey16);
  ASSERT_TRUE(rgb.ok());
  const std::uint8_t* p = rgb->data();
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(p[1], 255);
  EXPECT_EQ(p[2], 255);
  EXPECT_EQ(p[3], (128 * 257 - 129 + 128) / 257);
  EXPECT_EQ(p[3], p[5]);

  auto floats = Raster::allocate(1, 1, Channels::rgb, Sample::f32);
  ASSERT_TRUE(floats.ok());
  floats->samples<float>()[0] = -1.0f;
  floats->samples<float>()[1] = 0.5f;
  floats->samples<float>()[2] = 7.0f;
  auto clamped = to_rgb8(*floats);
  ASSERT_TRUE(clamped.ok());
  EXPECT_EQ(clamped->data()[0], 0);
  EXPECT_EQ(clamped->data()[1], 128);
  EXPECT_EQ(clamped->data()[2], 255);
}

TEST(Encoders, PngRoundTripsEveryIntegerLayoutAndRefusesFloats) {
  for (Channels channels : {Channels::grey, Channels::grey_alpha, Channels::rgb, Channels::rgba})
    for (Sample sample : {Sample::u8, Sample::u16}) {
      auto raster = Raster::allocate(5, 3, channels, sample);
      ASSERT_TRUE(raster.ok());
      for (std::size_t i = 0; i < raster->size_bytes(); ++i) raster->data()[i] = static_cast<std::uint8_t>(i * 37);
      auto png = encode_png(*raster);
      ASSERT_TRUE(png.ok()) << png.error();
      auto back = decode_png(*png);
      ASSERT_TRUE(back.ok()) << back.error();
      EXPECT_EQ(back->channels(), channels);
      EXPECT_EQ(back->sample(), sample);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(back->data()), back->size_bytes()),
                std::string(reinterpret_cast<const char*>(raster->data()), raster->size_bytes()));
    }
  auto floats = Raster::allocate(2, 2, Channels::rgb, Sample::f32);
  ASSERT_TRUE(floats.ok());
  EXPECT_EQ(encode_png(*floats).error(), "The PNG encoder does not support the color type Rgb32F");
}

TEST(Encoders, JpegOfRgbAndGreyDecodesBack) {
  auto source = decode_png(fixtures::make_png({.width = 80, .height = 60}));
  ASSERT_TRUE(source.ok());
  auto jpeg = encode_jpeg(*source, 75);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  auto back = decode_jpeg(*jpeg);
  ASSERT_TRUE(back.ok());
  expect_quadrants(*back);
  auto rgba = decode_png(fixtures::make_png({.kind = fixtures::PngSpec::rgba8}));
  ASSERT_TRUE(rgba.ok());
  EXPECT_FALSE(encode_jpeg(*rgba, 75).ok());
}

TEST(Scaling, AreaAveragingKeepsTheQuadrantsAndAveragesBlocks) {
  auto source = decode_png(fixtures::make_png({.width = 700, .height = 500}));
  ASSERT_TRUE(source.ok());
  const Size size = fit_within(700, 500, 640);
  EXPECT_EQ(size, (Size{640, 457}));
  auto small = resize_area(*source, size.width, size.height);
  ASSERT_TRUE(small.ok());
  expect_quadrants(*small, 1);

  auto block = Raster::allocate(2, 2, Channels::grey, Sample::u8);
  ASSERT_TRUE(block.ok());
  block->data()[0] = 0; block->data()[1] = 100; block->data()[2] = 200; block->data()[3] = 100;
  auto one = resize_area(*block, 1, 1);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->data()[0], 100);

  auto wide = Raster::allocate(4, 1, Channels::grey, Sample::u16);
  ASSERT_TRUE(wide.ok());
  const std::uint16_t values[4] = {0, 30000, 60000, 65535};
  std::memcpy(wide->data(), values, sizeof values);
  auto three = resize_area(*wide, 3, 1);  // each output covers 4/3 source pixels
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(three->samples<std::uint16_t>()[0], 7500);  // (0 + 30000/3) * 3/4
}

TEST(Scaling, FitWithinKeepsTheAspectAndAtLeastOnePixel) {
  EXPECT_EQ(fit_within(6000, 4000, 640), (Size{640, 427}));
  EXPECT_EQ(fit_within(4000, 6000, 640), (Size{427, 640}));
  EXPECT_EQ(fit_within(10000, 1, 640), (Size{640, 1}));
  EXPECT_EQ(fit_within(750, 500, 640), (Size{640, 427}));
}

TEST(Orientation, EveryExifValueMovesPixelsWhereItSays) {
  // A 3 × 2 picture with the pixels numbered 0..5 row by row.
  auto source = Raster::allocate(3, 2, Channels::grey, Sample::u8);
  ASSERT_TRUE(source.ok());
  for (int i = 0; i < 6; ++i) source->data()[i] = static_cast<std::uint8_t>(i);
  struct Case {
    std::uint32_t orientation, width, height;
    std::vector<int> pixels;
  } cases[] = {
      {1, 3, 2, {0, 1, 2, 3, 4, 5}},
      {2, 3, 2, {2, 1, 0, 5, 4, 3}},
      {3, 3, 2, {5, 4, 3, 2, 1, 0}},
      {4, 3, 2, {3, 4, 5, 0, 1, 2}},
      {5, 2, 3, {0, 3, 1, 4, 2, 5}},
      {6, 2, 3, {3, 0, 4, 1, 5, 2}},
      {7, 2, 3, {5, 2, 4, 1, 3, 0}},
      {8, 2, 3, {2, 5, 1, 4, 0, 3}},
      {9, 3, 2, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    auto copy = source->clone();
    ASSERT_TRUE(copy.ok());
    auto turned = apply_orientation(std::move(*copy), c.orientation);
    ASSERT_TRUE(turned.ok());
    EXPECT_EQ(turned->width(), c.width) << c.orientation;
    EXPECT_EQ(turned->height(), c.height) << c.orientation;
    std::vector<int> got(turned->data(), turned->data() + 6);
    EXPECT_EQ(got, c.pixels) << c.orientation;
  }
}

TEST(DecodeImage, EveryFormatThroughOneDoor) {
  for (const auto& [name, bytes] : fixtures::every_format()) {
    if (name.find("raw-") == 0) continue;
    auto format = guess_format(bytes);
    ASSERT_TRUE(format.has_value()) << name;
    auto decoded = decode_image(bytes, *format);
    EXPECT_TRUE(decoded.ok()) << name << ": " << (decoded ? "" : decoded.error());
  }
}

}  // namespace
}  // namespace quorvel::pipeline
