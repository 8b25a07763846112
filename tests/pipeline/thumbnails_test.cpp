// Thumbnails: size, orientation, colour, the cache and its records.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/file_ops.h"
#include "core/json.h"
#include "fixtures/fixtures.h"
#include "container/containers.h"
#include "pipeline/codecs/png_codec.h"
#include "pipeline/previews/thumbnails.h"
#include "pipeline_support.h"
#include "support/shell_run.h"

namespace quorvel::pipeline {
namespace {

using pipeline_testing::have_tool;
using pipeline_testing::near;
using pipeline_testing::pixel;
using pipeline_testing::run;
using pipeline_testing::stat_of;

class ThumbnailTest : public pipeline_testing::CacheTest {
 protected:
  Result<Thumbnail> thumbnail(const std::string& path, bool regenerate = false) {
    return get_thumbnail(path, regenerate, shell::CacheConfig{});
  }
  Raster png_of(const Thumbnail& t) {
    auto decoded = decode_png(testing::read_all(t.path));
    EXPECT_TRUE(decoded.ok()) << t.path;
    return std::move(*decoded);
  }
};

TEST_F(ThumbnailTest, EveryFormatGetsAnUprightThumbnailOfItsShownSize) {
  const auto paths = fixtures::write_every_format(dir.mkdir("photos"));
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    auto t = thumbnail(path);
    ASSERT_TRUE(t.ok()) << t.error();
    if (path.find("jpeg-cmyk") != std::string::npos) {
      EXPECT_EQ(t->path, path);
      continue;
    }
    EXPECT_EQ(t->path.rfind(cache_dir() + "/thumb-", 0), 0u);
    Raster png = png_of(*t);
    EXPECT_LE(std::max(png.width(), png.height()), kThumbnailSide);
    // Same aspect as the reported size, so the same orientation.
    EXPECT_NEAR(double(png.width()) / png.height(), double(t->width) / t->height, 0.02);
    if (path.find("grey") == std::string::npos) {
      EXPECT_TRUE(near(pixel(png, png.width() / 4, png.height() / 4),
                       t->width < t->height ? fixtures::kBottomLeft : fixtures::kTopLeft, 70));
    }
  }
}

TEST_F(ThumbnailTest, APortraitJpegIsTurnedAndReportsItsShownSize) {
  const std::string path = write("portrait.jpg", fixtures::make_jpeg({.width = 6000, .height = 4000, .quality = 30,
                                                                      .orientation = 6}));
  auto t = thumbnail(path);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->width, 4000u);
  EXPECT_EQ(t->height, 6000u);
  Raster png = png_of(*t);
  EXPECT_EQ(png.width(), 427u);
  EXPECT_EQ(png.height(), 640u);
  EXPECT_TRUE(near(pixel(png, 100, 100), fixtures::kBottomLeft));
  const std::string record = testing::read_all(thumbnail_record_path(t->path));
  EXPECT_EQ(record, "{\"path\":\"" + t->path + "\",\"width\":4000,\"height\":6000}");
}

TEST_F(ThumbnailTest, ASmallPngKeepsItsSizeAndItsColourChunks) {
  const std::string icc = fixtures::icc_profile();
  const std::string path =
      write("small.png", fixtures::make_png({.width = 500, .height = 300, .gama = true, .chrm = true, .srgb = true,
                                             .cicp = true, .icc = icc}));
  auto t = thumbnail(path);
  ASSERT_TRUE(t.ok()) << t.error();
  auto file = PngFile::parse(testing::read_all(t->path));
  ASSERT_TRUE(file.ok());
  std::vector<std::string> order;
  for (const auto& c : file->chunks()) order.push_back(c.type);
  ASSERT_GE(order.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 6),
            (std::vector<std::string>{"IHDR", "iCCP", "cICP", "sRGB", "cHRM", "gAMA"}));
  EXPECT_EQ(file->icc_profile(), icc);
  Raster png = png_of(*t);
  EXPECT_EQ(png.width(), 500u);
  EXPECT_EQ(png.height(), 300u);
  if (have_tool("exiftool")) {
    EXPECT_EQ(*run("exiftool -s3 -ProfileDescription " + t->path), "Fixture Display P3\n");
  }
}

// A damaged colour chunk of the source (wrong CRC, wrong length, a value out
// of range, a profile that does not inflate) is left out of the thumbnail, and
// the intact ones are written anew, so that the thumbnail is a valid PNG to a
// strict reader.
TEST_F(ThumbnailTest, DamagedColourChunksOfAPngAreNotCopied) {
  auto source = PngFile::parse(fixtures::make_png({.width = 40, .height = 30, .gama = true, .chrm = true,
                                                   .srgb = true, .cicp = true, .icc = fixtures::icc_profile()}));
  ASSERT_TRUE(source.ok());
  for (auto& c : source->chunks()) {
    if (c.type == "gAMA") c.crc ^= 1;                       // damaged on the way
    if (c.type == "cHRM") c = PngFile::make_chunk("cHRM", c.data.substr(0, 31));  // one byte short
    if (c.type == "sRGB") c = PngFile::make_chunk("sRGB", std::string(1, '\x09'));  // no rendering intent
    if (c.type == "iCCP") c = PngFile::make_chunk("iCCP", std::string("ICC Profile\0\0not zlib", 21));
  }
  auto t = thumbnail(write("damaged.png", source->serialize()));
  ASSERT_TRUE(t.ok()) << t.error();
  auto file = PngFile::parse(testing::read_all(t->path));
  ASSERT_TRUE(file.ok());
  std::vector<std::string> order;
  for (const auto& c : file->chunks()) order.push_back(c.type);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 2), (std::vector<std::string>{"IHDR", "cICP"}));
  for (const char* damaged : {"gAMA", "cHRM", "sRGB", "iCCP"}) EXPECT_EQ(file->find(damaged), nullptr) << damaged;
  // pngfix: 0 only for a file without errors or warnings.
  if (have_tool("pngfix")) EXPECT_EQ(testing::run_shell("pngfix " + t->path + " 2>&1").status, 0);
}

TEST_F(ThumbnailTest, JpegAndWebpProfilesAreCarried) {
  const std::string big = fixtures::icc_profile(150000);
  auto from_jpeg = thumbnail(write("icc.jpg", fixtures::make_jpeg({.icc = big})));
  ASSERT_TRUE(from_jpeg.ok());
  EXPECT_EQ(PngFile::parse(testing::read_all(from_jpeg->path))->icc_profile(), big);
  const std::string icc = fixtures::icc_profile();
  auto from_webp = thumbnail(write("icc.webp", fixtures::make_webp({.icc = icc})));
  ASSERT_TRUE(from_webp.ok());
  EXPECT_EQ(PngFile::parse(testing::read_all(from_webp->path))->icc_profile(), icc);
  auto plain = thumbnail(write("plain.webp", fixtures::make_webp({})));
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(PngFile::parse(testing::read_all(plain->path))->icc_profile().has_value());
}

TEST_F(ThumbnailTest, ASecondPassDecodesNothingAndRegenerateRewrites) {
  const std::string path = write("again.jpg", fixtures::make_jpeg({.width = 1000, .height = 700}));
  auto first = thumbnail(path);
  ASSERT_TRUE(first.ok());
  const auto before = stat_of(first->path);
  {
    fs::ScopedFault no_reads([&](fs::Op op, std::string_view p) { return op == fs::Op::read && p == path ? EIO : 0; });
    auto second = thumbnail(path);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(*second, *first);
  }
  auto again = thumbnail(path, true);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->path, first->path);
  EXPECT_NE(stat_of(first->path).st_ino, before.st_ino);
}

TEST_F(ThumbnailTest, ARecordThatDoesNotMatchIsRebuilt) {
  const std::string path = write("stale.png", fixtures::make_png({}));
  auto first = thumbnail(path);
  ASSERT_TRUE(first.ok());
  const std::string record = thumbnail_record_path(first->path);
  for (const std::string& stale :
       {std::string("{\"path\":\"/moved/cache/thumb.png\",\"width\":64,\"height\":48}"),
        "{\"path\":\"" + first->path + "\",\"width\":0,\"height\":48}", std::string("not json")}) {
    ASSERT_TRUE(fs::atomic_write(record, stale).ok());
    auto rebuilt = thumbnail(path);
    ASSERT_TRUE(rebuilt.ok());
    EXPECT_EQ(*rebuilt, *first);
    EXPECT_EQ(testing::read_all(record), to_json_text(thumbnail_json(*first)));
  }
  // The array form is accepted as a hit.
  ASSERT_TRUE(fs::atomic_write(record, "[\"" + first->path + "\",64,48]").ok());
  fs::ScopedFault no_reads([&](fs::Op op, std::string_view p) { return op == fs::Op::read && p == path ? EIO : 0; });
  EXPECT_TRUE(thumbnail(path).ok());
}

TEST_F(ThumbnailTest, CmykJpegIsShownAsItIs) {
  const std::string path = write("cmyk.jpg", fixtures::make_jpeg({.width = 80, .height = 60,
                                                                  .colour = fixtures::JpegSpec::cmyk}));
  auto t = thumbnail(path);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, (Thumbnail{path, 80, 60}));
  EXPECT_TRUE(cache_entries().empty());
}

TEST_F(ThumbnailTest, AFloatTiffFailsInTheEncoderAndLeavesNoRecord) {
  const std::string path = write("float.tif", fixtures::make_tiff({.sample = fixtures::TiffSpec::f32}));
  const std::string target = cache_dir() + "/thumb-0000000000000000.png";
  ASSERT_TRUE(fs::create_dirs(cache_dir()).ok());
  auto t = build_thumbnail(target, false, path);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), "The PNG encoder does not support the color type Rgb32F");
  EXPECT_TRUE(cache_entries().empty());
}

TEST_F(ThumbnailTest, TwoRequestsAtOnceBuildOnceAndAgree) {
  const std::string path = write("shared.jpg", fixtures::make_jpeg({.width = 2000, .height = 1500}));
  std::atomic<int> png_writes{0};
  fs::ScopedFault count([&](fs::Op op, std::string_view p) {
    if (op == fs::Op::write && p.size() > 4 && p.substr(p.size() - 4) == ".png") ++png_writes;
    return 0;
  });
  Result<Thumbnail> a = fail(""), b = fail("");
  std::thread one([&] { a = thumbnail(path); });
  std::thread two([&] { b = thumbnail(path); });
  one.join();
  two.join();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(png_writes.load(), 1);
}

TEST_F(ThumbnailTest, FailuresAreTheFailingStepsTexts) {
  EXPECT_EQ(thumbnail(dir.at("missing.jpg")).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(thumbnail(write("junk.png", "definitely not an image")).error(), "The image format could not be determined");
  const std::string jpeg = fixtures::make_jpeg({.width = 300, .height = 200});
  auto cut = thumbnail(write("cut.jpg", fixtures::truncated(jpeg, jpeg.size() / 2)));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error(), "Premature end of JPEG file");
  // No record may point at a PNG that is not there.
  for (const auto& name : cache_entries()) EXPECT_EQ(name.find(".json"), std::string::npos) << name;
}

TEST(ThumbnailRecord, ObjectAndArrayFormsRead) {
  auto object = thumbnail_from_json(*parse_json(R"({"path":"/c/thumb-1.png","width":4,"height":3})"));
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(*object, (Thumbnail{"/c/thumb-1.png", 4, 3}));
  auto array = thumbnail_from_json(*parse_json(R"(["/c/thumb-1.png",4,3])"));
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(*array, *object);
  EXPECT_FALSE(thumbnail_from_json(*parse_json(R"({"path":"/c","width":-1,"height":3})")).ok());
  EXPECT_FALSE(thumbnail_from_json(*parse_json(R"(["/c",4])")).ok());
  EXPECT_EQ(to_json_text(thumbnail_json(*object)), R"({"path":"/c/thumb-1.png","width":4,"height":3})");
}

}  // namespace
}  // namespace quorvel::pipeline
