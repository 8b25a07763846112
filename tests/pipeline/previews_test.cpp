// Edited previews in the cache: content keys that follow every edit value,
// hits that touch nothing, the development kept in memory, the layouts the
// two producers write, and failures that leave nothing behind.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "core/file_ops.h"
#include "fixtures/fixtures.h"
#include "pipeline/codecs/decode.h"
#include "pipeline/render/edits.h"
#include "container/format.h"
#include "pipeline/previews/generic_preview.h"
#include "pipeline/render/geometry.h"
#include "pipeline/image/layouts.h"
#include "pipeline/image/limits.h"
#include "pipeline/render/orientation.h"
#include "pipeline/codecs/png_codec.h"
#include "pipeline/raw/raw.h"
#include "pipeline_support.h"

namespace quorvel::pipeline {
namespace {

using pipeline_testing::stat_of;

Raster read_png(const std::string& path) {
  auto bytes = read_image_file(path);
  EXPECT_TRUE(bytes.ok()) << path;
  auto raster = decode_png(*bytes);
  EXPECT_TRUE(raster.ok()) << raster.error();
  return std::move(*raster);
}

bool same_pixels(const Raster& a, const Raster& b) {
  return a.width() == b.width() && a.height() == b.height() && a.channels() == b.channels() &&
         a.sample() == b.sample() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

Result<Raster> convert_rgb8(const Raster& r) { return convert_layout(r, Channels::rgb, Sample::u8); }

void set_mtime(const std::string& path, struct timespec when) {
  const struct timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}
// Seconds since 1970.
void set_mtime(const std::string& path, time_t seconds) { set_mtime(path, timespec{seconds, 0}); }

bool has_temporary(const std::vector<std::string>& names) {
  for (const auto& n : names)
    if (n.size() >= 4 && n.compare(n.size() - 4, 4, ".tmp") == 0) return true;
  return false;
}

class Previews : public pipeline_testing::CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    forget_development_memo_for_tests();
    shell::forget_last_prune_for_tests();
  }
  std::string raw() { return write("photos/IMG_1.dng", fixtures::make_dng({})); }
  Result<std::string> preview(const std::string& path, const records::Develop& d,
                              const std::optional<records::Transform>& t = std::nullopt) {
    return develop_generic_preview(path, d, t, shell::CacheConfig{});
  }
};

TEST_F(Previews, GenericPreviewIsKeyedByEveryEditValue) {
  const std::string path = raw();
  const std::string development = *develop_generic_raw(path);
  auto first = preview(path, {});
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->rfind(cache_dir() + "/generic-preview-", 0), 0u);
  EXPECT_EQ(first->substr(first->size() - 4), ".png");
  const Raster pixels = read_png(*first);
  EXPECT_EQ(pixels.channels(), Channels::rgb);
  EXPECT_EQ(pixels.sample(), Sample::u8);
  const Raster source = read_png(development);
  EXPECT_EQ(pixels.width(), source.width());
  EXPECT_EQ(pixels.height(), source.height());

  // The same edit is a hit that writes nothing.
  const struct stat before = stat_of(*first);
  auto again = preview(path, {});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(stat_of(*again).st_ino, before.st_ino);
  EXPECT_EQ(stat_of(*again).st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // A value that changes no pixel still changes the key.
  records::Transform no_fill;
  no_fill.fill_rotation = false;
  auto unfilled = preview(path, {}, no_fill);
  ASSERT_TRUE(unfilled.ok());
  EXPECT_NE(*unfilled, *first);
  EXPECT_TRUE(same_pixels(read_png(*unfilled), pixels));

  records::Develop brighter;
  brighter.exposure = 1;
  auto bright = preview(path, brighter);
  ASSERT_TRUE(bright.ok());
  EXPECT_NE(*bright, *first);
  EXPECT_FALSE(same_pixels(read_png(*bright), pixels));

  // Orientation, crop and develop all reach the pixels, as apply_edits makes them.
  records::Transform cropped;
  cropped.orientation_rotation = 90;
  cropped.crop = records::CropRect{0.1f, 0.2f, 0.5f, 0.6f};
  auto edited = preview(path, brighter, cropped);
  ASSERT_TRUE(edited.ok());
  records::Sidecar record;
  record.develop = brighter;
  record.transform = cropped;
  const Raster expected = *convert_rgb8(*apply_edits(*source.clone(), records::normalize_sidecar(record)));
  EXPECT_TRUE(same_pixels(read_png(*edited), expected));
}

TEST_F(Previews, TheLastDevelopmentIsKeptInMemoryUntilItsFileChanges) {
  const std::string path = raw();
  const std::string development = *develop_generic_raw(path);
  ASSERT_TRUE(preview(path, {}).ok());
  const Raster original = read_png(development);

  // Other pixels under the same modification time: the memory copy is used.
  struct stat st = stat_of(development);
  Raster other = *original.clone();
  for (std::size_t i = 0; i < other.size_bytes(); ++i) other.data()[i] = std::uint8_t(~other.data()[i]);
  ASSERT_TRUE(fs::atomic_write(development, *encode_png(other)).ok());
  set_mtime(development, st.st_mtim);
  records::Develop d;
  d.contrast = 20;
  records::Sidecar record;
  record.develop = d;
  auto remembered = preview(path, d);
  ASSERT_TRUE(remembered.ok());
  EXPECT_TRUE(same_pixels(read_png(*remembered), *convert_rgb8(*apply_edits(*original.clone(), record))));

  // A new modification time decodes the file again.
  set_mtime(development, st.st_mtim.tv_sec + 10);
  d.contrast = 21;
  record.develop = d;
  auto fresh = preview(path, d);
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(same_pixels(read_png(*fresh), *convert_rgb8(*apply_edits(*other.clone(), record))));
}

TEST_F(Previews, RotationWithoutFillGivesBlackCornersHereAndTransparentOnesInTransformedPreviews) {
  const std::string path = raw();
  records::Transform t;
  t.rotation = 20;
  t.fill_rotation = false;
  auto generic = preview(path, {}, t);
  ASSERT_TRUE(generic.ok()) << generic.error();
  const Raster opaque = read_png(*generic);
  EXPECT_EQ(opaque.channels(), Channels::rgb);
  EXPECT_EQ(std::vector<int>(opaque.data(), opaque.data() + 3), (std::vector<int>{0, 0, 0}));

  const std::string development = *develop_generic_raw(path);
  auto transformed = render_transformed_preview(development, t);
  ASSERT_TRUE(transformed.ok()) << transformed.error();
  EXPECT_EQ(transformed->rfind(cache_dir() + "/transformed-", 0), 0u);
  const Raster clear = read_png(*transformed);
  EXPECT_EQ(clear.channels(), Channels::rgba);
  EXPECT_EQ(clear.sample(), Sample::u16);  // the development's own depth
  EXPECT_EQ(clear.width(), opaque.width());
  const auto* corner = clear.samples<std::uint16_t>();
  EXPECT_EQ(corner[3], 0);
}

TEST_F(Previews, RefusalsAndFailuresReplyAndLeaveNothingBehind) {
  // Not a generic RAW file: the development's message, and the cache is still pruned.
  const std::string stale = write("cache/0123456789abcdef.jpg", "old");
  set_mtime(stale, ::time(nullptr) - 40 * 86400);
  const std::string nef = write("photos/DSC_1.NEF", fixtures::make_nef_like({}));
  auto refused = preview(nef, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "汎用現像の対象外です。");
  EXPECT_FALSE(testing::exists(stale));

  // A crop that normalises to nothing is a message, not an empty PNG.
  const std::string path = raw();
  records::Transform edge;
  edge.crop = records::CropRect{1.0f, 0.0f, 0.3f, 0.3f};
  auto empty = preview(path, {}, edge);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), kCropOutside);

  // A rename that fails removes its temporary file.
  {
    fs::ScopedFault fault([](fs::Op op, std::string_view p) {
      return op == fs::Op::rename && p.find("generic-preview-") != std::string_view::npos ? EXDEV : 0;
    });
    auto failed = preview(path, {});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Invalid cross-device link (os error 18)");
  }
  {
    fs::ScopedFault fault([](fs::Op op, std::string_view p) {
      return op == fs::Op::rename && p.find("transformed-") != std::string_view::npos ? ENOSPC : 0;
    });
    records::Transform turned;
    turned.orientation_rotation = 180;
    auto failed = render_transformed_preview(write("a.png", fixtures::make_png({})), turned);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "No space left on device (os error 28)");
  }
  for (const auto& name : cache_entries()) {
    EXPECT_EQ(name.find("generic-preview-"), std::string::npos) << name;
    EXPECT_EQ(name.find("transformed-"), std::string::npos) << name;
  }
  EXPECT_FALSE(has_temporary(cache_entries()));
}

TEST_F(Previews, TransformedPreviewsFollowTheSourceAndItsOrientation) {
  const std::string png = write("a.png", fixtures::make_png({.width = 64, .height = 48}));
  // Identity transforms need no file.
  records::Transform identity;
  identity.orientation_rotation = 360;
  identity.fill_rotation = false;
  EXPECT_EQ(*render_transformed_preview(png, identity), png);
  EXPECT_EQ(*render_transformed_preview(png, records::Transform{}), png);
  EXPECT_TRUE(cache_entries().empty());

  // A tiny angle is not the identity, but turns nothing.
  records::Transform tiny;
  tiny.rotation = 0.005f;
  auto rendered = render_transformed_preview(png, tiny);
  ASSERT_TRUE(rendered.ok()) << rendered.error();
  EXPECT_NE(*rendered, png);
  EXPECT_TRUE(same_pixels(read_png(*rendered), read_png(png)));
  EXPECT_EQ(*render_transformed_preview(png, tiny), *rendered);
  for (auto kind : {fixtures::PngSpec::rgb16, fixtures::PngSpec::rgba8, fixtures::PngSpec::grey16}) {
    const std::string deep = write("deep" + std::to_string(int(kind)) + ".png", fixtures::make_png({.kind = kind}));
    auto copy = render_transformed_preview(deep, tiny);
    ASSERT_TRUE(copy.ok()) << copy.error();
    EXPECT_TRUE(same_pixels(read_png(*copy), read_png(deep))) << int(kind);
  }

  // A touched source gets a new file; the old one stays for the pruning.
  set_mtime(png, ::time(nullptr) - 3600);
  auto touched = render_transformed_preview(png, tiny);
  ASSERT_TRUE(touched.ok());
  EXPECT_NE(*touched, *rendered);
  EXPECT_TRUE(testing::exists(*rendered));

  // A display JPEG shown turned by its EXIF orientation is cropped as shown.
  const std::string jpeg = write("p.jpg", fixtures::make_jpeg({.width = 96, .height = 64, .orientation = 6}));
  records::Transform left_half;
  left_half.crop = records::CropRect{0.0f, 0.0f, 0.5f, 1.0f};
  auto cropped = render_transformed_preview(jpeg, left_half);
  ASSERT_TRUE(cropped.ok()) << cropped.error();
  const Raster out = read_png(*cropped);
  EXPECT_EQ(out.width(), 32u);
  EXPECT_EQ(out.height(), 96u);
  const std::string bytes = *read_image_file(jpeg);
  Raster upright = *apply_orientation(*decode_image(bytes, ImageFormat::jpeg), 6);
  records::Sidecar record;
  record.transform = left_half;
  EXPECT_TRUE(same_pixels(out, *apply_edits(std::move(upright), record)));
  // Shown upright, the left half is the stored picture's bottom: blue above white.
  EXPECT_TRUE(pipeline_testing::near(pipeline_testing::pixel(out, 16, 20), fixtures::kBottomLeft));
  EXPECT_TRUE(pipeline_testing::near(pipeline_testing::pixel(out, 16, 76), fixtures::kBottomRight));
}

}  // namespace
}  // namespace quorvel::pipeline
