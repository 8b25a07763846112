// Public sample files (tests/corpus) that showed a fault, each through the
// road that showed it: orbisk-call as its own process, so that its peak memory
// is the road's, and the answer judged by an independent reader.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "container/file_reads.h"
#include "pipeline/codecs/avif_codec.h"
#include "pipeline/codecs/tiff_codec.h"
#include "pipeline_support.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quorvel::pipeline {
namespace {

std::string corpus_file(const std::string& relative) { return std::string(QUORVEL_CORPUS_FILES) + "/" + relative; }

struct CallResult {
  int status = -1;             // exit status; -1 when a signal ended it
  std::uint64_t peak_mib = 0;  // peak resident memory
  std::string out, err;
};

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One command through orbisk-call with per-user folders of its own.
CallResult call(const testing::TempDir& home, const std::string& command, const Json& args) {
  testing::ChildOptions options;
  options.environment = {"XDG_CACHE_HOME=" + home.at("cache"), "XDG_CONFIG_HOME=" + home.at("config"),
                         "XDG_DATA_HOME=" + home.at("data")};
  options.stdout_path = home.at("out.txt");
  options.stderr_path = home.at("err.txt");
  const testing::Child child = testing::start_child({ORBISK_CALL, command, args.dump()}, options);
  CallResult result;
  if (child.pid < 0) return result;
  int status = 0;
  rusage usage{};
  if (::wait4(child.pid, &status, 0, &usage) != child.pid) return result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.peak_mib = static_cast<std::uint64_t>(usage.ru_maxrss) / 1024;
  result.out = read_text(home.at("out.txt"));
  result.err = read_text(home.at("err.txt"));
  return result;
}

Json thumbnail_args(const std::string& path) { return Json{{"imagePath", path}, {"regenerate", false}}; }

// A PNG of 57 bytes whose one text chunk declares about a gigabyte: libpng
// was left to read that chunk, and a thumbnail took over 1 GiB before it failed.
TEST(PublicFiles, PngChunkDeclaringAGigabyteStaysSmall) {
  for (const char* file : {"png/1598_contrib_testpngs_crashers_huge_iTXt_chunk.png",
                           "png/1601_contrib_testpngs_crashers_huge_pCAL_chunk.png",
                           "png/1603_contrib_testpngs_crashers_huge_sCAL_chunk.png",
                           "png/1604_contrib_testpngs_crashers_huge_sPLT_chunk.png",
                           "png/1607_contrib_testpngs_crashers_huge_tEXt_chunk.png",
                           "png/1609_contrib_testpngs_crashers_huge_zTXt_chunk.png"}) {
    SCOPED_TRACE(file);
    testing::TempDir home;
    const CallResult r = call(home, "get_thumbnail", thumbnail_args(corpus_file(file)));
    EXPECT_EQ(r.status, 1);  // the file ends inside the chunk: a refusal, not a crash
    EXPECT_LT(r.peak_mib, 100u);
  }
}

// AVIF files that libavif refused or drew wrong: cropped to their clean
// aperture, animated (the first frame), grids, repeated property
// associations, a 10-bit picture with HDR metadata. The full size reported is
// the one libheif's own tool writes.
TEST(PublicFiles, AvifFilesShowTheirPictureAtItsSize) {
  struct Case {
    const char* file;
    std::uint32_t width, height;
  };
  for (const Case& c : {Case{"avif/1914_testFiles_Microsoft_Chimera_8bit_cropped_480x256.avif", 480, 256},
                        Case{"avif/2057_kimono.crop.avif", 385, 330},
                        Case{"avif/2061_kimono.mirror-vertical.rotate270.crop.avif", 385, 330},
                        Case{"avif/1913_testFiles_Microsoft_Chimera_10bit_cropped_to_1920x1008_with_HDR_metadata.avif",
                             1920, 1008},
                        Case{"avif/2096_plum-blossom-small.profile0.8bpc.yuv420.alpha-full.avif", 128, 128},
                        Case{"avif/2138_tests_data_color_grid_alpha_grid_tile_shared_in_dimg.avif", 80, 80},
                        Case{"avif/2146_tests_data_colors-animated-8bpc.avif", 150, 150},
                        Case{"avif/1984_testFiles_Netflix_avis_alpha_video.avif", 640, 480}}) {
    SCOPED_TRACE(c.file);
    testing::TempDir home;
    const CallResult r = call(home, "get_thumbnail", thumbnail_args(corpus_file(c.file)));
    ASSERT_EQ(r.status, 0) << r.err;
    const Json reply = Json::parse(r.out);
    EXPECT_EQ(reply["width"].get<std::uint32_t>(), c.width);
    EXPECT_EQ(reply["height"].get<std::uint32_t>(), c.height);
  }
}

// AVIF files whose boxes the EXIF library's reader refuses: the details and
// the capture time come from the EXIF item that libheif finds.
TEST(PublicFiles, AvifExifIsReadWhereTheLibraryStops) {
  testing::TempDir home;
  const std::string path = corpus_file("avif/2172_tests_data_seine_hdr_rec2020.avif");
  const CallResult r = call(home, "read_exif_index", Json{{"paths", Json::array({path})}});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json summary = Json::parse(r.out)[path];
  EXPECT_EQ(summary["camera"], "\"Google\" \"Pixel 4a\"");
  EXPECT_EQ(summary["takenAt"], "2023-08-05 17:16:53");
}

// The RGBA samples ImageMagick reads from a file, 8 bits each.
std::optional<std::string> magick_rgba(const std::string& path) {
  return pipeline_testing::run("/usr/bin/convert '" + path + "' -depth 8 rgba:-");
}

// TIFF files libtiff's own layouts do not cover: colours stored multiplied by
// their opacity (associated alpha), 64-bit floating-point samples. Judged
// against ImageMagick where the picture is not transparent.
TEST(PublicFiles, TiffSamplesOfEveryKindReadAsImageMagickReadsThem) {
  if (!pipeline_testing::have_tool("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick is not installed";
  for (const char* file : {"tiff/1386_tests_images_tiff_testsuite_hpredict.tiff",
                           "tiff/2330_test_images_test_float64_predictor2_le_lzw.tif"}) {
    SCOPED_TRACE(file);
    auto decoded = decode_tiff_file(corpus_file(file));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    Raster rgb = *to_rgb8(decoded->raster);
    const auto reference = magick_rgba(corpus_file(file));
    ASSERT_TRUE(reference);
    ASSERT_EQ(reference->size(), std::size_t(rgb.width()) * rgb.height() * 4);
    double total = 0;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < std::size_t(rgb.width()) * rgb.height(); ++i) {
      if (std::uint8_t((*reference)[i * 4 + 3]) < 16) continue;  // colours under (nearly) no opacity are not seen
      for (int c = 0; c < 3; ++c) total += std::abs(int(rgb.data()[i * 3 + c]) - int(std::uint8_t((*reference)[i * 4 + c])));
      counted += 3;
    }
    ASSERT_GT(counted, 0u);
    EXPECT_LE(total / counted, 2.0);
  }
}

// No HEIF file is among the public ones: these are made by libheif's own
// encoder (heif-enc) from a picture that libvips makes.
std::optional<std::string> encoded_heif(const testing::TempDir& dir, const std::string& name, std::uint32_t width,
                                        std::uint32_t height, const std::string& heif_enc_options, bool deep) {
  const std::string png = dir.at(name + ".png");
  const std::string picture = dir.at(name + ".v");
  const std::string level = deep ? "30000" : "120";
  std::string make = "vips black " + dir.at(name + "-black.v") + " " + std::to_string(width) + " " +
                     std::to_string(height) + " --bands 3 && vips linear " + dir.at(name + "-black.v") + " " +
                     picture + " 1 " + level + " && vips cast " + picture + " " + dir.at(name + "-cast.v") +
                     (deep ? " ushort && vips copy " + dir.at(name + "-cast.v") + " " + png + " --interpretation rgb16"
                           : " uchar && vips copy " + dir.at(name + "-cast.v") + " " + png);
  const std::string heif = dir.at(name + ".heic");
  if (!pipeline_testing::run(make + " && heif-enc -q 30 " + heif_enc_options + " " + png + " -o " + heif)) return {};
  return heif;
}

// A HEIF file with a thumbnail item: the primary picture is the one shown and
// measured, not the thumbnail.
TEST(PublicFiles, HeifWithAThumbnailItemShowsItsPrimaryPicture) {
  if (!pipeline_testing::have_tool("heif-enc") || !pipeline_testing::have_tool("vips")) GTEST_SKIP();
  testing::TempDir dir;
  const auto heif = encoded_heif(dir, "thumbnailed", 1280, 720, "-t 128", false);
  ASSERT_TRUE(heif);
  testing::TempDir home;
  const CallResult r = call(home, "get_thumbnail", thumbnail_args(*heif));
  ASSERT_EQ(r.status, 0) << r.err;
  const Json reply = Json::parse(r.out);
  EXPECT_EQ(reply["width"].get<std::uint32_t>(), 1280u);
  EXPECT_EQ(reply["height"].get<std::uint32_t>(), 720u);
}

// A deep (10-bit) HEIF picture is converted for the display from 8-bit
// samples that the decoder narrows, held once: not from 16-bit samples held
// by the decoder and copied again (about 20 bytes a pixel at the peak, 240 MiB
// for these 12 megapixels, where it now takes about 14).
TEST(PublicFiles, DeepHeifPictureIsConvertedWithinItsSize) {
  if (!pipeline_testing::have_tool("heif-enc") || !pipeline_testing::have_tool("vips")) GTEST_SKIP();
  testing::TempDir dir;
  const auto heif = encoded_heif(dir, "deep", 4000, 3000, "-b 10", true);
  ASSERT_TRUE(heif);
  testing::TempDir home;
  const CallResult r = call(home, "get_thumbnail", thumbnail_args(*heif));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(r.peak_mib, 200u);
}

}  // namespace
}  // namespace quorvel::pipeline
