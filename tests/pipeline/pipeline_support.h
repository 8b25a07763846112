#pragma once
// What the pipeline tests share: a fresh folder per test with the cache root
// fixed inside it, and small readers for what the pipeline writes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/file_ops.h"
#include "fixtures/fixtures.h"
#include "pipeline/image/raster.h"
#include "shell/cache_root.h"
#include "support/temp_dir.h"

namespace quorvel::pipeline_testing {

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::reset_cache_root_for_tests();
    ASSERT_TRUE(shell::fix_cache_root(dir.at("cache")).ok());
  }
  void TearDown() override { shell::reset_cache_root_for_tests(); }

  std::string cache_dir() const { return dir.at("cache"); }
  // Names of the entries of the cache folder, sorted.
  std::vector<std::string> cache_entries() const;
  std::string write(const std::string& name, const std::string& bytes) const { return dir.write(name, bytes); }

  testing::TempDir dir;
};

// The colour of pixel (x, y) of an 8-bit RGB(A) or grey raster.
fixtures::Rgb pixel(const pipeline::Raster& raster, std::uint32_t x, std::uint32_t y);
// Within `tolerance` in every channel.
bool near(fixtures::Rgb a, fixtures::Rgb b, int tolerance = 40);

// The standard output of a shell command, or none when it could not run or
// failed (exit status not 0).
std::optional<std::string> run(const std::string& command);
bool have_tool(const std::string& name);

// What djpeg (libjpeg's own decoder) makes of a JPEG, with `options` such as
// "-scale 1/8": its size and 8-bit RGB (grey spread to RGB). djpeg also
// writes what it could decode of a damaged file; none when it wrote nothing.
struct DjpegPicture {
  std::uint32_t width = 0, height = 0;
  std::string rgb;
};
std::optional<DjpegPicture> djpeg_picture(const std::string& path, const std::string& options = "");

struct stat stat_of(const std::string& path);

// TIFF-structured bytes (a TIFF or RAW file, or an EXIF block) whose IFD0
// Orientation entry holds one value of `type` (any type, BYTE, SHORT or
// LONG placing the value as such a field would); throws without the entry.
std::string with_orientation_entry(std::string tiff, std::uint16_t type, std::uint32_t value);

}  // namespace quorvel::pipeline_testing
