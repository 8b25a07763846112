// Decoders, encoders, the scaler and orientation, over fixtures of every
// format (these tests also run under AddressSanitizer).

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "fixtures/fixtures.h"
#include "pipeline/codecs/avif_codec.h"
#include "pipeline/codecs/decode.h"
#include "container/exif_orientation.h"
#include "container/format.h"
#include "pipeline/codecs/heif.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/codecs/jpeg_eighth.h"
#include "pipeline/render/orientation.h"
#include "pipeline/codecs/png_codec.h"
#include "pipeline/render/scaler.h"
#include "pipeline/codecs/tiff_codec.h"
#include "pipeline/codecs/webp_codec.h"
#include "pipeline_support.h"
#include "support/temp_dir.h"

namespace quorvel::pipeline {
namespace {

using fixtures::kBottomLeft;
using fixtures::kBottomRight;
using fixtures::kTopLeft;
using fixtures::kTopRight;
using pipeline_testing::djpeg_picture;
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

// A photograph's worth of detail (gradients, hard edges, noise), so that the
// blocks carry AC codes of every length and runs of every kind.
std::string textured_ppm(std::uint32_t width, std::uint32_t height) {
  std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::uint32_t seed = 2463534242u;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
      const int noise = static_cast<int>(seed & 63) - 32;
      const bool check = ((x / 7) ^ (y / 5)) & 1;
      ppm += static_cast<char>(std::clamp(int(x * 255 / width) + noise, 0, 255));
      ppm += static_cast<char>(std::clamp((check ? 210 : 35) + noise / 2, 0, 255));
      ppm += static_cast<char>(std::clamp(int(y * 255 / height) - noise, 0, 255));
    }
  return ppm;
}

std::string rgb_of(const Raster& raster) {
  std::string rgb;
  for (std::uint32_t y = 0; y < raster.height(); ++y)
    rgb.append(reinterpret_cast<const char*>(raster.row(y)), std::size_t(raster.width()) * 3);
  return rgb;
}

class JpegEighth : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pipeline_testing::have_tool("cjpeg") || !pipeline_testing::have_tool("djpeg"))
      GTEST_SKIP() << "cjpeg and djpeg make and read the files";
  }
  // cjpeg's JPEG of the textured picture.
  std::string encode(const std::string& options, std::uint32_t width = 1037, std::uint32_t height = 683) {
    const std::string ppm = dir.write("in.ppm", textured_ppm(width, height));
    return *pipeline_testing::run("cjpeg " + options + " '" + ppm + "'");
  }
  // Whether the fast road decodes `jpeg`; when it does, its picture must be
  // djpeg's exactly.
  bool fast_road_gives_libjpegs_pixels(const std::string& jpeg, const std::string& label) {
    const auto decoded = decode_jpeg_eighth(jpeg, 1);
    if (!decoded) return false;
    const auto expected = djpeg_picture(dir.write("case.jpg", jpeg), "-scale 1/8");
    EXPECT_TRUE(expected.has_value()) << label;
    if (!expected) return true;
    EXPECT_EQ(decoded->width(), expected->width) << label;
    EXPECT_EQ(decoded->height(), expected->height) << label;
    EXPECT_TRUE(rgb_of(*decoded) == expected->rgb) << label << ": pixels differ from djpeg's";
    return true;
  }
  testing::TempDir dir;
};

TEST_F(JpegEighth, EveryBaselineLayoutGivesLibjpegsOwnPixels) {
  const std::string layouts[] = {
      "-quality 90",                     // 4:2:0: chroma through the 2×2 reduced DCT
      "-quality 100 -sample 1x1",        // 4:4:4, the largest coefficients
      "-quality 85 -sample 2x1",         // 4:2:2: chroma replicated across
      "-quality 85 -sample 1x2",         // 4:4:0: replicated down
      "-quality 85 -sample 4x2",         // 2×2 DCT and replication together
      "-quality 80 -grayscale",          // one non-interleaved component
      "-quality 95 -restart 1",          // a restart marker after every MCU row
      "-quality 95 -restart 5B",         // ... and in the middle of rows
      "-quality 75 -optimize",           // the file's own Huffman tables
      "-quality 3",                      // 16-bit quantisation tables (SOF1)
  };
  for (const auto& options : layouts)
    EXPECT_TRUE(fast_road_gives_libjpegs_pixels(encode(options), options)) << options << ": not decoded";
  // Sides that are no multiple of the blocks or of the MCUs.
  for (auto [width, height] : {std::pair{9u, 17u}, {8u, 1u}, {250u, 8u}, {15u, 300u}}) {
    const std::string label = std::to_string(width) + "x" + std::to_string(height);
    EXPECT_TRUE(fast_road_gives_libjpegs_pixels(encode("-quality 90", width, height), label)) << label;
  }
  // Megabytes of codes without restart markers, which a machine of two or
  // more cores decodes in pieces at once.
  EXPECT_TRUE(fast_road_gives_libjpegs_pixels(encode("-quality 92", 2600, 1800), "2600x1800"));
  // And through the scaled decode every caller uses.
  const std::string jpeg = encode("-quality 90");
  const auto scaled = decode_jpeg_scaled(jpeg, 120);
  ASSERT_TRUE(scaled.has_value());
  EXPECT_TRUE(rgb_of(*scaled) == djpeg_picture(dir.write("scaled.jpg", jpeg), "-scale 1/8")->rgb);
}

TEST_F(JpegEighth, OtherFilesAndDamageAreLeftToLibjpeg) {
  const std::string baseline = encode("-quality 90 -restart 2");
  const std::pair<std::string, std::string> declined[] = {
      {"progressive", encode("-progressive")},
      {"arithmetic", encode("-arithmetic")},
      {"CMYK", fixtures::make_jpeg({.width = 640, .height = 480, .colour = fixtures::JpegSpec::cmyk})},
      {"cut short", fixtures::truncated(baseline, baseline.size() / 2)},
      {"no end marker", fixtures::truncated(baseline, baseline.size() - 2)},
  };
  for (const auto& [label, jpeg] : declined)
    EXPECT_FALSE(fast_road_gives_libjpegs_pixels(jpeg, label)) << label << ": should be left to libjpeg";
  EXPECT_FALSE(decode_jpeg_eighth(baseline, 200).has_value()) << "1037 / 8 does not reach 200";
  // libjpeg still decodes the progressive file at 1/8.
  EXPECT_TRUE(decode_jpeg_scaled(declined[0].second, 100).has_value());

  // Damage inside the coded data, read in order (restart markers) and in
  // pieces (none, megabytes): the fast road either gives libjpeg's picture
  // of it or leaves the file to libjpeg, which warns and goes on.
  for (const std::string& whole : {baseline, encode("-quality 92", 2600, 1800)})
    for (std::size_t at : {whole.size() / 3, whole.size() / 2, whole.size() - 40})
      for (const char value : {'\x00', '\xFF', '\x5A'}) {
        std::string damaged = whole;
        damaged[at] = value;
        damaged[at + 1] = static_cast<char>(damaged[at + 1] ^ 0x24);
        fast_road_gives_libjpegs_pixels(damaged, "damaged at " + std::to_string(at));
      }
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
  // libheif turns a still picture upright itself: nothing is left to the orientation.
  EXPECT_EQ(rotated->orientation, 1u);
  EXPECT_EQ(rotated->raster.width(), 64u);
  EXPECT_EQ(rotated->raster.height(), 96u);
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

// Integer pictures are reduced with every run of taps widened to one length by
// zero weights; float pictures are not. An integer picture therefore has to come
// out as the rounding of its float copy, sample for sample.
TEST(Scaling, IntegerPicturesAverageLikeTheirFloatCopies) {
  struct Case {
    Channels channels;
    Sample sample;
    std::uint32_t width, height, new_width, new_height;
  } cases[] = {
      {Channels::rgb, Sample::u8, 1999, 37, 512, 9},   // runs of 4 and 5, the last ones at the edge
      {Channels::rgba, Sample::u8, 701, 5, 640, 4},    // runs of 2 and 3
      {Channels::rgb, Sample::u16, 30, 3, 7, 1},
      {Channels::rgb, Sample::u8, 5, 2, 9, 3},         // enlarged
      {Channels::rgb, Sample::u8, 3, 1, 1, 1},         // one run as wide as the picture
  };
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " to " + std::to_string(c.new_width));
    auto whole = Raster::allocate(c.width, c.height, c.channels, c.sample);
    auto floats = Raster::allocate(c.width, c.height, c.channels, Sample::f32);
    ASSERT_TRUE(whole.ok() && floats.ok());
    const std::size_t n = std::size_t(c.width) * c.height * whole->channel_count();
    const std::uint32_t top = c.sample == Sample::u8 ? 255 : 65535;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t v = (next() >> 8) % (top + 1);
      if (c.sample == Sample::u8) whole->data()[i] = static_cast<std::uint8_t>(v);
      else whole->samples<std::uint16_t>()[i] = static_cast<std::uint16_t>(v);
      floats->samples<float>()[i] = static_cast<float>(v);
    }
    auto reduced = resize_area(*whole, c.new_width, c.new_height);
    auto reference = resize_area(*floats, c.new_width, c.new_height);
    ASSERT_TRUE(reduced.ok() && reference.ok());
    const std::size_t m = std::size_t(c.new_width) * c.new_height * whole->channel_count();
    for (std::size_t i = 0; i < m; ++i) {
      const auto expected = static_cast<std::uint32_t>(std::clamp(reference->samples<float>()[i] + 0.5f, 0.0f, float(top)));
      const std::uint32_t got = c.sample == Sample::u8 ? reduced->data()[i] : reduced->samples<std::uint16_t>()[i];
      ASSERT_EQ(got, expected) << "sample " << i;
    }
  }
}

// The row decoder writes some rows through a staging row of its own (where
// the library would write them around the caches); wherever a row lands, and
// however many are asked for at once, it holds what the whole decode gives.
TEST(JpegRows, EveryRowHoldsTheWholeDecodesRowWhereverItLands) {
  for (std::uint32_t width : {64u, 37u}) {  // rows of 192 bytes (a multiple of 16) and of 111
    SCOPED_TRACE(width);
    const std::string jpeg = fixtures::make_jpeg({.width = width, .height = 23});
    auto whole = decode_jpeg(jpeg);
    ASSERT_TRUE(whole.ok());
    const std::size_t row_bytes = std::size_t(width) * 3;
    std::vector<std::uint8_t> buffer(row_bytes * 23 + 16);
    for (std::size_t shift = 0; shift < 16; ++shift) {
      JpegRowDecoder decoder;
      ASSERT_TRUE(decoder.open(jpeg).ok());
      std::uint8_t* rows = buffer.data() + shift;
      for (std::uint32_t y = 0, group = 1; y < 23; y += group, group = group % 5 + 1) {
        group = std::min(group, 23 - y);
        ASSERT_TRUE(decoder.read_rows(rows + y * row_bytes, group).ok());
      }
      for (std::uint32_t y = 0; y < 23; ++y)
        ASSERT_EQ(std::memcmp(rows + y * row_bytes, whole->row(y), row_bytes), 0) << "shift " << shift << ", row " << y;
    }
    JpegRowDecoder decoder;
    ASSERT_TRUE(decoder.open(jpeg).ok());
    for (std::uint32_t y = 0; y < 23; y += 4) {
      const std::uint32_t group = std::min(4u, 23 - y);
      auto rows = decoder.next_rows(group);
      ASSERT_TRUE(rows.ok());
      for (std::uint32_t r = 0; r < group; ++r)
        ASSERT_EQ(std::memcmp(*rows + r * row_bytes, whole->row(y + r), row_bytes), 0) << "row " << y + r;
    }
    EXPECT_FALSE(decoder.read_rows(buffer.data()).ok()) << "a row past the end";
  }
}

// A decoder's rows reduced as they come must give the whole picture's
// reduction, sample for sample: hashes and thumbnails are made either way.
TEST(Scaling, RowsReducedAsTheyComeGiveTheWholePicturesSamples) {
  struct Case {
    std::uint32_t width, height, new_width, new_height;
  } cases[] = {
      {2000, 1334, 512, 342},  // the analysis fit of a 2.7 MP photo
      {1999, 37, 512, 9},      // runs of 4 and 5 across, the last ones at the edge
      {701, 5, 640, 4},        // runs of 2 and 3
      {5, 2, 9, 3},            // enlarged
      {3, 1, 1, 1},            // one run as wide as the picture
      {1, 40, 1, 7},           // a column
  };
  std::uint32_t seed = 777;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " to " + std::to_string(c.new_width) +
                 " x " + std::to_string(c.new_height));
    auto whole = Raster::allocate(c.width, c.height, Channels::rgb, Sample::u8);
    ASSERT_TRUE(whole.ok());
    for (std::size_t i = 0; i < whole->size_bytes(); ++i) whole->data()[i] = static_cast<std::uint8_t>(next() >> 13);
    auto reference = resize_area(*whole, c.new_width, c.new_height);
    auto reducer = AreaRowReducer::create(c.width, c.height, c.new_width, c.new_height);
    ASSERT_TRUE(reference.ok() && reducer.ok());
    // Rows pushed one, two, ... five at a time.
    for (std::uint32_t y = 0, group = 1; y < c.height; y += group, group = group % 5 + 1) {
      group = std::min(group, c.height - y);
      if (y + group == c.height) {
        EXPECT_FALSE(reducer->finish().ok()) << "rows are missing";
      }
      ASSERT_TRUE(reducer->push(whole->row(y), group).ok());
    }
    auto reduced = reducer->finish();
    ASSERT_TRUE(reduced.ok());
    ASSERT_EQ(reduced->width(), c.new_width);
    ASSERT_EQ(reduced->height(), c.new_height);
    ASSERT_EQ(std::memcmp(reduced->data(), reference->data(), reference->size_bytes()), 0);
  }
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
