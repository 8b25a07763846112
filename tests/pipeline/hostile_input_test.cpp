// Damaged, oversized and decompression-bomb inputs end in messages, never in
// a crash, an unbounded allocation or a read outside the data (these tests
// also run under AddressSanitizer).

#include <gtest/gtest.h>

#include "fixtures/fixtures.h"
#include "pipeline/codecs/avif_codec.h"
#include "container/containers.h"
#include "pipeline/codecs/decode.h"
#include "container/exif.h"
#include "container/exif_orientation.h"
#include "container/format.h"
#include "pipeline/codecs/heif.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/image/limits.h"
#include "pipeline/codecs/png_codec.h"
#include "pipeline/raw/raw.h"
#include "pipeline/codecs/tiff_codec.h"
#include "pipeline/codecs/webp_codec.h"
#include "pipeline_support.h"

namespace quorvel::pipeline {
namespace {

TEST(HostileInput, TruncatedFilesOfEveryFormatGiveMessages) {
  for (const auto& [name, bytes] : fixtures::every_format()) {
    for (double fraction : {0.02, 0.3, 0.6, 0.95}) {
      const std::string cut = fixtures::truncated(bytes, static_cast<std::size_t>(bytes.size() * fraction));
      SCOPED_TRACE(name + " cut to " + std::to_string(cut.size()));
      // Each reader either answers or fails with a message; none may crash.
      if (auto format = guess_format(cut)) {
        auto decoded = decode_image(cut, *format);
        if (!decoded) {
          EXPECT_FALSE(decoded.error().empty());
        }
      }
      (void)decode_jpeg_scaled(cut, 640);
      (void)orientation_of_container(cut, kWrittenOrientation);
      (void)find_embedded_jpeg(cut);
      (void)dng_preview_jpeg(cut);
      if (auto jpeg = JpegFile::parse(cut)) (void)jpeg->icc_profile();
      if (auto png = PngFile::parse(cut)) (void)png->icc_profile();
      (void)WebpFile::parse(cut);
    }
  }
}

TEST(HostileInput, TruncatedJpegIsAMessageNotAGreyPicture) {
  const std::string jpeg = fixtures::make_jpeg({.width = 400, .height = 300});
  auto decoded = decode_jpeg(fixtures::truncated(jpeg, jpeg.size() / 2));
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), "Premature end of JPEG file");
}

TEST(HostileInput, OversizedHeadersAreRefusedBeforeAllocating) {
  auto jpeg = decode_jpeg(fixtures::jpeg_declaring(65000, 65000));
  ASSERT_FALSE(jpeg.ok());
  EXPECT_EQ(jpeg.error(), image_too_large_text(65000, 65000));
  EXPECT_FALSE(decode_jpeg_scaled(fixtures::jpeg_declaring(65000, 65000), 640).has_value());

  auto png = decode_png(fixtures::png_bomb(30000, 30000));
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.error(), image_too_large_text(30000, 30000));

  auto tiff = decode_tiff_memory(fixtures::tiff_declaring(200000, 200000));
  ASSERT_FALSE(tiff.ok());
  EXPECT_EQ(tiff.error(), image_too_large_text(200000, 200000));
}

TEST(HostileInput, DecompressionBombsStopAtTheByteBudget) {
  // Within the pixel budget, but more decoded bytes than the caller allows.
  const DecodeLimits small{kMaxImagePixels, 16u << 20};
  EXPECT_EQ(decode_png(fixtures::png_bomb(8000, 8000), small).error(), image_too_large_text(8000, 8000));
  EXPECT_EQ(decode_jpeg(fixtures::jpeg_declaring(8000, 8000), small).error(), image_too_large_text(8000, 8000));
  EXPECT_EQ(decode_webp(fixtures::make_webp({.width = 3000, .height = 3000}), small).error(),
            image_too_large_text(3000, 3000));
  EXPECT_EQ(decode_tiff_memory(fixtures::make_tiff({.width = 3000, .height = 3000}), small).error(),
            image_too_large_text(3000, 3000));
  EXPECT_EQ(decode_heif(fixtures::make_heic({.width = 3000, .height = 2000}), small).error(),
            image_too_large_text(3000, 2000));
  EXPECT_FALSE(decode_avif(fixtures::make_avif({.width = 3000, .height = 2000}), small).ok());

  // A bomb that passes the budget still ends in libpng's message, not a crash.
  auto partial = decode_png(fixtures::png_bomb(4000, 4000));
  ASSERT_FALSE(partial.ok());
  EXPECT_FALSE(partial.error().empty());
}

TEST(HostileInput, AnAllocationThatCannotBeMetIsAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's operator new reports an impossible allocation itself
  // instead of throwing.
  GTEST_SKIP();
#endif
  auto huge = Raster::allocate(1u << 20, 1u << 20, Channels::rgba, Sample::f32);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), kOutOfMemory);
}

TEST(HostileInput, ProgressiveJpegWithTooManyScansIsRefused) {
  // A progressive file whose scans are repeated far beyond any real encoder's.
  const std::string jpeg = fixtures::make_jpeg({.width = 32, .height = 32, .progressive = true});
  auto file = JpegFile::parse(jpeg);
  ASSERT_TRUE(file.ok());
  // The tail after the first scan header holds that scan's data and the rest;
  // repeat the last refinement scan (from its DHT/SOS to before EOI) many times.
  const std::size_t last_sos = jpeg.rfind("\xFF\xDA");
  const std::size_t eoi = jpeg.rfind("\xFF\xD9");
  ASSERT_NE(last_sos, std::string::npos);
  std::string scan = jpeg.substr(last_sos, eoi - last_sos);
  std::string bomb = jpeg.substr(0, eoi);
  for (int i = 0; i < 400; ++i) bomb += scan;
  bomb += "\xFF\xD9";
  auto decoded = decode_jpeg(bomb);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), "JPEG has more than 256 scans");
}

TEST(HostileInput, EmbeddedPreviewSearchStaysLinearOnAdversarialData) {
  // Thousands of candidate starts whose scans never end: each one would scan
  // to the end of the data again if the search did not remember the answer.
  std::string data(16, '\0');
  const std::string start("\xFF\xD8\xFF\xDA\x00\x02", 6);
  for (int i = 0; i < 200000; ++i) data += start;
  data += std::string(1 << 20, '\0');
  EXPECT_FALSE(find_embedded_jpeg(data).has_value());
}

TEST(HostileInput, DamagedRawDataIsAMessageFromLibRaw) {
  testing::TempDir dir;
  const std::string dng = fixtures::make_dng({});
  for (std::size_t keep : {std::size_t(8), std::size_t(300), dng.size() / 2, dng.size() - 10}) {
    const std::string path = dir.write("cut-" + std::to_string(keep) + ".dng", fixtures::truncated(dng, keep));
    auto developed = libraw_develop_locked(path, false);
    if (!developed) {
      EXPECT_EQ(developed.error().rfind("このRAWの現像には対応できません: ", 0), 0u) << keep;
    }
  }
  const std::string text = dir.write("photo.cr3", fixtures::make_jpeg({}));
  auto refused = libraw_develop_locked(text, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "このRAWの現像には対応できません: Unsupported file format or not RAW file");
  auto decoded = quick_develop(fixtures::truncated(dng, 100));
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().rfind("RAW decode: ", 0), 0u);
}

}  // namespace
}  // namespace quorvel::pipeline
