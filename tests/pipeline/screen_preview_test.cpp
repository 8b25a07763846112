// The viewer's screen-sized stand-ins: size, orientation, colour profile, the
// cache, the files that are their own stand-in, and the command's `size`.

#include <gtest/gtest.h>

#include "core/file_ops.h"
#include "fixtures/fixtures.h"
#include "container/containers.h"
#include "container/exif.h"
#include "container/exif_orientation.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/previews/screen_preview.h"
#include "pipeline_commands.h"
#include "pipeline_support.h"

namespace quorvel::pipeline {
namespace {

using pipeline_testing::have_tool;
using pipeline_testing::near;
using pipeline_testing::pixel;
using pipeline_testing::run;
using pipeline_testing::stat_of;

class ScreenPreviewTest : public pipeline_testing::RegistryTest {
 protected:
  Result<Thumbnail> stand_in(const std::string& path, std::uint32_t side = 1024) {
    return get_screen_preview(path, side, false, shell::CacheConfig{});
  }
  Raster jpeg_of(const Thumbnail& t) {
    auto decoded = decode_jpeg(testing::read_all(t.path));
    EXPECT_TRUE(decoded.ok()) << t.path;
    return std::move(*decoded);
  }
};

TEST_F(ScreenPreviewTest, ATurnedPhotoGetsAnUprightJpegOfTheSideWithItsProfileAndReportsItsShownSize) {
  const std::string icc = fixtures::icc_profile();
  const std::string path =
      write("portrait.jpg", fixtures::make_jpeg({.width = 3000, .height = 2000, .quality = 40, .orientation = 6, .icc = icc}));
  auto t = stand_in(path);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->path.rfind(cache_dir() + "/screen-", 0), 0u);
  EXPECT_EQ(t->path.substr(t->path.size() - 4), ".jpg");
  EXPECT_EQ(t->width, 2000u);
  EXPECT_EQ(t->height, 3000u);
  const std::string bytes = testing::read_all(t->path);
  Raster picture = jpeg_of(*t);
  EXPECT_EQ(picture.width(), 683u);
  EXPECT_EQ(picture.height(), 1024u);
  // Turned in its pixels: the stored bottom left is now the top left, and no orientation is left to apply.
  EXPECT_TRUE(near(pixel(picture, 100, 100), fixtures::kBottomLeft));
  EXPECT_EQ(*orientation_of_container(bytes, kShownOrientation), 1u);
  EXPECT_EQ(JpegFile::parse_headers(bytes)->icc_profile(), icc);
  if (have_tool("exiftool")) {
    EXPECT_EQ(*run("exiftool -s3 -ImageSize -ProfileDescription " + t->path), "683x1024\nFixture Display P3\n");
  }
  EXPECT_EQ(testing::read_all(thumbnail_record_path(t->path)),
            "{\"path\":\"" + t->path + "\",\"width\":2000,\"height\":3000}");
}

TEST_F(ScreenPreviewTest, ASecondRequestReadsNothingAndEachSideHasItsOwnFile) {
  const std::string path = write("again.jpg", fixtures::make_jpeg({.width = 3000, .height = 2000, .quality = 40}));
  auto first = stand_in(path);
  ASSERT_TRUE(first.ok()) << first.error();
  {
    fs::ScopedFault no_reads([&](fs::Op op, std::string_view p) { return op == fs::Op::read && p == path ? EIO : 0; });
    auto second = stand_in(path);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(*second, *first);
  }
  auto larger = stand_in(path, 1536);
  ASSERT_TRUE(larger.ok());
  EXPECT_NE(larger->path, first->path);
  EXPECT_EQ(jpeg_of(*larger).width(), 1536u);
  const auto before = stat_of(first->path);
  auto again = get_screen_preview(path, 1024, true, shell::CacheConfig{});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->path, first->path);
  EXPECT_NE(stat_of(first->path).st_ino, before.st_ino);
}

TEST_F(ScreenPreviewTest, RawTiffAndHeifPhotosGetTheirStandInFromTheirDisplayFile) {
  const std::string preview = fixtures::make_jpeg({.width = 3000, .height = 2000, .quality = 40});
  struct Case {
    std::string name, bytes;
    std::uint32_t width, height;
  } cases[] = {
      {"camera.dng", fixtures::make_dng_with_jpeg_preview(3000, 2000, preview, 3000, 2000), 3000, 2000},
      {"scan.tif", fixtures::make_tiff({.width = 1200, .height = 1800}), 1200, 1800},
      {"phone.heic", fixtures::make_heic({.width = 1600, .height = 1200}), 1600, 1200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = stand_in(write(c.name, c.bytes));
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(t->width, c.width);
    EXPECT_EQ(t->height, c.height);
    EXPECT_EQ(t->path.rfind(cache_dir() + "/screen-", 0), 0u);
    Raster picture = jpeg_of(*t);
    EXPECT_EQ(std::max(picture.width(), picture.height()), 1024u);
    EXPECT_NEAR(double(picture.width()) / picture.height(), double(c.width) / c.height, 0.01);
  }
}

TEST_F(ScreenPreviewTest, SmallPngAndCmykFilesAreTheirOwnStandIn) {
  const std::string small = write("small.jpg", fixtures::make_jpeg({.width = 1000, .height = 700, .orientation = 8}));
  const std::string png = write("large.png", fixtures::make_png({.width = 2000, .height = 1000}));
  const std::string cmyk =
      write("cmyk.jpg", fixtures::make_jpeg({.width = 2000, .height = 1500, .colour = fixtures::JpegSpec::cmyk}));
  EXPECT_EQ(*stand_in(small), (Thumbnail{small, 700, 1000}));
  EXPECT_EQ(*stand_in(png), (Thumbnail{png, 2000, 1000}));
  EXPECT_EQ(*stand_in(cmyk), (Thumbnail{cmyk, 2000, 1500}));
  EXPECT_TRUE(cache_entries().empty());
}

TEST_F(ScreenPreviewTest, TheThumbnailCommandAnswersAStandInForASize) {
  const std::string path = write("wide.jpg", fixtures::make_jpeg({.width = 4000, .height = 2000, .quality = 40}));
  auto reply = call("get_thumbnail", {{"imagePath", path}, {"regenerate", false}, {"size", 2048}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["width"], 4000);
  EXPECT_EQ((*reply)["height"], 2000);
  EXPECT_EQ((*reply)["path"].get<std::string>().rfind(cache_dir() + "/screen-", 0), 0u);
  // Without a size (or with null) it is the grid's thumbnail, as before.
  auto thumbnail = call("get_thumbnail", {{"imagePath", path}, {"regenerate", false}, {"size", nullptr}});
  ASSERT_TRUE(thumbnail.ok());
  EXPECT_EQ((*thumbnail)["path"].get<std::string>().rfind(cache_dir() + "/thumb-", 0), 0u);
  for (Json size : {Json(100), Json(9000)}) {
    auto refused = call("get_thumbnail", {{"imagePath", path}, {"regenerate", false}, {"size", size}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "invalid argument `size` for command get_thumbnail: expected a long side between 256 and 8192");
  }
  auto wrong = call("get_thumbnail", {{"imagePath", path}, {"regenerate", false}, {"size", "big"}});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "invalid argument `size` for command get_thumbnail: expected an unsigned integer, found a string");
}

TEST_F(ScreenPreviewTest, FailuresAreTheFailingStepsTexts) {
  EXPECT_EQ(stand_in(dir.at("missing.jpg")).error(), "No such file or directory (os error 2)");
  // Cut short: one larger than the side, and one small enough to be its own stand-in.
  for (const auto& [width, height] : {std::pair{3000u, 2000u}, std::pair{800u, 600u}}) {
    const std::string jpeg = fixtures::make_jpeg({.width = width, .height = height});
    const std::string name = "cut-" + std::to_string(width) + ".jpg";
    auto cut = stand_in(write(name, fixtures::truncated(jpeg, jpeg.size() / 2)));
    ASSERT_FALSE(cut.ok()) << name;
    EXPECT_EQ(cut.error(), "Premature end of JPEG file") << name;
  }
  for (const auto& name : cache_entries()) EXPECT_EQ(name.find(".json"), std::string::npos) << name;
}

}  // namespace
}  // namespace quorvel::pipeline
