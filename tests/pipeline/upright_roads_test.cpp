// What the viewer shows is what every road writes: a JPEG stored in each of
// the eight EXIF orientations, with no edit, a quarter turn, a crop and both,
// goes through the JPEG, PNG, WebP and both TIFF exports and the overwrite.
// The reference is made by ImageMagick from the same file (-auto-orient, then
// the same turn and crop); lossless roads must match it exactly, lossy ones
// at 35 dB or better, and the histogram of the record must count the same
// picture.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/json.h"
#include "container/containers.h"
#include "pipeline/codecs/decode.h"
#include "container/exif.h"
#include "container/exif_orientation.h"
#include "container/format.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/image/layouts.h"
#include "pipeline_commands.h"
#include "pipeline_support.h"
#include "support/psnr.h"

namespace quorvel::pipeline {
namespace {

using pipeline_testing::have_tool;
using pipeline_testing::run;
using testing::read_all;

constexpr std::uint32_t kWidth = 48, kHeight = 32;

// Ramps running in three directions, so that every orientation and every
// misplaced row or column shows, and smooth enough for a JPEG at quality 100
// with subsampled chroma to stay close to it.
Raster test_picture() {
  Raster r = *Raster::allocate(kWidth, kHeight, Channels::rgb, Sample::u8);
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* p = r.row(y) + x * 3;
      p[0] = static_cast<std::uint8_t>(30 + 4 * x);
      p[1] = static_cast<std::uint8_t>(30 + 6 * y);
      p[2] = static_cast<std::uint8_t>(220 - 2 * x - 3 * y);
    }
  return r;
}

std::string jpeg_stored_with(std::uint16_t orientation) {
  JpegFile file = *JpegFile::parse(*encode_jpeg(test_picture(), 95));
  file.segments().insert(file.segments().begin() + 1, JpegFile::exif_segment(fixtures::exif_block(orientation)));
  return *file.serialize();
}

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::string rgb;  // 8-bit RGB rows
};

Picture rgb8_of(const std::string& file) {
  const Raster decoded = *decode_image(file, *guess_format(file));
  const Raster rgb = *convert_layout(decoded, Channels::rgb, Sample::u8);
  return {rgb.width(), rgb.height(), std::string(reinterpret_cast<const char*>(rgb.data()), rgb.size_bytes())};
}

std::size_t differing_samples(const Picture& a, const Picture& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) n += a.rgb[i] != b.rgb[i];
  return n;
}

double psnr(const Picture& a, const Picture& b) { return testing::psnr8(a.rgb, b.rgb); }

struct Edit {
  const char* name;
  bool turn, crop;
};
constexpr Edit kEdits[] = {{"no edit", false, false}, {"quarter turn", true, false}, {"crop", false, true},
                           {"quarter turn and crop", true, true}};
// Off-centre, so that a mirrored picture gives other pixels.
constexpr double kCropX = 0.125, kCropY = 0.125, kCropSide = 0.5;

Json sidecar_for(const Edit& e) {
  Json transform = {{"orientationRotation", e.turn ? 90 : 0}, {"rotation", 0.0}};
  if (e.crop) transform["crop"] = {{"x", kCropX}, {"y", kCropY}, {"width", kCropSide}, {"height", kCropSide}};
  return {{"transform", transform}};
}

// ImageMagick's rendering of the same file and edit.
Picture reference(const std::string& source, std::uint16_t orientation, const Edit& e, const std::string& out) {
  std::uint32_t w = orientation >= 5 ? kHeight : kWidth, h = orientation >= 5 ? kWidth : kHeight;
  // +repage: transposing leaves an offset canvas that -crop would count from.
  std::string command = "convert " + source + " -auto-orient +repage";
  if (e.turn) {
    command += " -rotate 90 +repage";
    std::swap(w, h);
  }
  if (e.crop) {
    const auto x = std::uint32_t(std::lround(kCropX * w)), y = std::uint32_t(std::lround(kCropY * h));
    const auto cw = std::uint32_t(std::lround(kCropSide * w)), ch = std::uint32_t(std::lround(kCropSide * h));
    command += " -crop " + std::to_string(cw) + "x" + std::to_string(ch) + "+" + std::to_string(x) + "+" +
               std::to_string(y) + " +repage";
    w = cw;
    h = ch;
  }
  command += " -depth 8 rgb:" + out;
  EXPECT_TRUE(run(command)) << command;
  Picture p{w, h, read_all(out)};
  EXPECT_EQ(p.rgb.size(), std::size_t(w) * h * 3) << command;
  return p;
}

// Mean and coarse distribution of each channel: the histogram counts a
// 512-pixel fit of the picture, not its own pixels one by one.
struct Spread {
  double mean[3] = {};
  double share[3][16] = {};
};

Spread spread_of(const Json& histogram) {
  Spread s;
  const char* keys[3] = {"r", "g", "b"};
  for (int c = 0; c < 3; ++c) {
    double total = 0;
    for (int v = 0; v < 256; ++v) {
      const double n = histogram[keys[c]][v].get<double>();
      total += n;
      s.mean[c] += n * v;
      s.share[c][v / 16] += n;
    }
    s.mean[c] /= total;
    for (double& share : s.share[c]) share /= total;
  }
  return s;
}

Json histogram_of(const Picture& p) {
  Json h = {{"r", std::vector<int>(256)}, {"g", std::vector<int>(256)}, {"b", std::vector<int>(256)}};
  for (std::size_t i = 0; i < p.rgb.size(); i += 3) {
    h["r"][std::uint8_t(p.rgb[i])] = h["r"][std::uint8_t(p.rgb[i])].get<int>() + 1;
    h["g"][std::uint8_t(p.rgb[i + 1])] = h["g"][std::uint8_t(p.rgb[i + 1])].get<int>() + 1;
    h["b"][std::uint8_t(p.rgb[i + 2])] = h["b"][std::uint8_t(p.rgb[i + 2])].get<int>() + 1;
  }
  return h;
}

class UprightRoadsTest : public pipeline_testing::RegistryTest {};

TEST_F(UprightRoadsTest, EveryRoadWritesWhatTheViewerShows) {
  if (!have_tool("convert") || !run("convert -version")) GTEST_SKIP() << "ImageMagick (convert) is not installed";
  const std::string out = dir.mkdir("out");
  struct Road {
    const char* format;  // nullptr: the overwrite
    bool lossless;
  } roads[] = {{"jpeg", false}, {"png", true}, {"webp", true}, {"tiff8", true}, {"tiff16", true}, {nullptr, false}};

  for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
    const std::string stored = jpeg_stored_with(orientation);
    const std::string source = write("o" + std::to_string(orientation) + ".jpg", stored);
    for (const Edit& edit : kEdits) {
      const std::string label = "orientation " + std::to_string(orientation) + ", " + edit.name;
      const Picture expected = reference(source, orientation, edit, dir.at("reference.rgb"));
      for (const Road& road : roads) {
        std::string written;
        if (road.format) {
          auto reply = call("export_image", {{"imagePath", source}, {"sidecar", sidecar_for(edit)}, {"outputDir", out},
                                             {"format", road.format}, {"quality", 100}, {"resize", nullptr},
                                             {"appendIfExists", false}, {"metadata", nullptr}});
          ASSERT_TRUE(reply.ok()) << label << ", " << road.format << ": " << reply.error();
          written = reply->get<std::string>();
        } else {
          written = write("overwritten.jpg", stored);
          auto reply = call("overwrite_image", {{"imagePath", written}, {"sidecar", sidecar_for(edit)}});
          ASSERT_TRUE(reply.ok()) << label << ", overwrite: " << reply.error();
        }
        const std::string name = std::string(road.format ? road.format : "overwrite") + " (" + label + ")";
        const std::string file = read_all(written);
        const Picture got = rgb8_of(file);
        ASSERT_EQ(got.width, expected.width) << name;
        ASSERT_EQ(got.height, expected.height) << name;
        if (road.lossless) EXPECT_EQ(differing_samples(got, expected), 0u) << name;
        else EXPECT_GE(psnr(got, expected), 35.0) << name;
        EXPECT_EQ(*orientation_of_container(file, kShownOrientation), 1u) << name;  // upright pixels say so
      }

      auto histogram = call("compute_histogram", {{"imagePath", source}, {"sidecar", sidecar_for(edit)}});
      ASSERT_TRUE(histogram.ok()) << label << ": " << histogram.error();
      const Spread counted = spread_of(*histogram), shown = spread_of(histogram_of(expected));
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(counted.mean[c], shown.mean[c], 3.0) << "histogram, " << label;
        double apart = 0;
        for (int b = 0; b < 16; ++b) apart += std::fabs(counted.share[c][b] - shown.share[c][b]);
        EXPECT_LT(apart, 0.25) << "histogram, " << label;
      }
    }
  }
}

// A file whose orientation cannot be told gets one answer from every road
// that writes: each export, in rows or whole, and the overwrite refuse it
// alike and leave nothing behind. A TIFF file, whose decoder drops such a
// value, is read the same way.
TEST_F(UprightRoadsTest, AnOrientationThatCannotBeToldGetsOneAnswerOnEveryRoad) {
  const std::string out = dir.mkdir("refused");
  struct Source {
    std::string name, bytes;
  };
  std::vector<Source> sources;
  for (std::uint32_t value : {0u, 9u, 65535u}) {
    const std::string exif = pipeline_testing::with_orientation_entry(fixtures::exif_block(1), kShort, value);
    sources.push_back({"o" + std::to_string(value) + ".jpg", fixtures::make_jpeg({.exif = exif})});
  }
  sources.push_back({"o9.tif", pipeline_testing::with_orientation_entry(fixtures::make_tiff({.orientation = 1}),
                                                                       kShort, 9)});
  for (const Source& s : sources) {
    const std::string source = write(s.name, s.bytes);
    for (const char* format : {"jpeg", "png", "webp", "tiff8", "tiff16"}) {
      for (const Edit& edit : {kEdits[0], kEdits[2]}) {  // the JPEG road goes in rows for these
        auto reply = call("export_image", {{"imagePath", source}, {"sidecar", sidecar_for(edit)}, {"outputDir", out},
                                           {"format", format}, {"quality", 90}, {"resize", nullptr},
                                           {"appendIfExists", false}, {"metadata", nullptr}});
        ASSERT_FALSE(reply.ok()) << s.name << " as " << format << ", " << edit.name;
        EXPECT_EQ(reply.error(), "画像の向き情報が不正です。") << s.name << " as " << format << ", " << edit.name;
      }
    }
    if (s.name.ends_with(".jpg")) {
      const std::string photo = write("kept-" + s.name, s.bytes);
      auto reply = call("overwrite_image", {{"imagePath", photo}, {"sidecar", sidecar_for(kEdits[1])}});
      ASSERT_FALSE(reply.ok()) << s.name << ", overwrite";
      EXPECT_EQ(reply.error(), "画像の向き情報が不正です。") << s.name << ", overwrite";
      EXPECT_TRUE(read_all(photo) == s.bytes) << s.name << ", overwrite";
    }
  }
  EXPECT_EQ(run("ls -A " + out).value_or("<failed>"), "");
}

}  // namespace
}  // namespace quorvel::pipeline
