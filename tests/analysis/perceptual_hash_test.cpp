// The four hash methods on generated pictures, and the analysis loader's file
// choices.

#include <gtest/gtest.h>

#include <cstring>

#include "analysis/hashing/perceptual_hash.h"
#include "similarity_support.h"
#include "support/temp_dir.h"

namespace quorvel::analysis {
namespace {

using testing::grey_picture;

// Counts the set bits over the whole hash, so tests can state how many comparisons came out true
// without fixing where in a byte a given bit sits.
std::size_t ones(const Hash& hash) {
  std::size_t n = 0;
  for (auto b : hash) n += static_cast<std::size_t>(__builtin_popcount(b));
  return n;
}

TEST(PerceptualHash, LengthsFollowTheMethodAndHashSize) {
  struct Case {
    SimilarityAlgorithm method;
    std::uint32_t g;
    std::size_t bytes;
  };
  // The plain methods give g*g bits rounded up to whole bytes: g = 9 is 81 bits, so 11 bytes. The
  // double gradient lengths fit 2*h*(h+1) bits with h = g/2 rounded up: g = 8 gives 2*4*5 = 40
  // bits or 5 bytes, g = 9 gives 2*5*6 = 60 bits or 8 bytes, g = 32 gives 2*16*17 = 544 bits or 68
  // bytes.
  const Case cases[] = {
      {SimilarityAlgorithm::DHash, 8, 8},           {SimilarityAlgorithm::VertGradient, 8, 8},
      {SimilarityAlgorithm::AHash, 8, 8},           {SimilarityAlgorithm::DoubleGradient, 8, 5},
      {SimilarityAlgorithm::DHash, 9, 11},          {SimilarityAlgorithm::DoubleGradient, 9, 8},
      {SimilarityAlgorithm::DHash, 16, 32},         {SimilarityAlgorithm::DoubleGradient, 16, 18},
      {SimilarityAlgorithm::AHash, 32, 128},        {SimilarityAlgorithm::DoubleGradient, 32, 68},
      {SimilarityAlgorithm::ExifGps, 8, 8},  // any other method hashes as the difference hash
  };
  const auto picture = testing::pattern_picture(3, 100, 80);
  for (const auto& c : cases) {
    auto hash = hash_picture(picture, c.method, c.g);
    ASSERT_TRUE(hash) << int(c.method) << " " << c.g;
    EXPECT_EQ(hash->size(), c.bytes) << int(c.method) << " " << c.g;
  }
}

TEST(PerceptualHash, FlatAndGradientPicturesGiveTheirKnownBits) {
  // One value everywhere makes each comparison a tie, so this picture pins how ties are decided.
  // The gradient methods need a strict rise and leave the bit clear, while the average hash sets
  // the bit of a pixel equal to the mean, which gives 64 bits for g = 8 and 81 for g = 9.
  const auto flat = grey_picture(40, 30, [](auto, auto) { return std::uint8_t(128); });
  for (auto g : {8u, 9u}) {
    EXPECT_EQ(ones(*hash_picture(flat, SimilarityAlgorithm::DHash, g)), 0u);
    EXPECT_EQ(ones(*hash_picture(flat, SimilarityAlgorithm::VertGradient, g)), 0u);
    EXPECT_EQ(ones(*hash_picture(flat, SimilarityAlgorithm::DoubleGradient, g)), 0u);
    EXPECT_EQ(ones(*hash_picture(flat, SimilarityAlgorithm::AHash, g)), std::size_t(g) * g);
  }
  // Brightening from left to right: every horizontal step rises, no vertical one does.
  const auto ramp = grey_picture(200, 50, [](std::uint32_t x, auto) { return static_cast<std::uint8_t>(x); });
  // The ramp is 200 pixels wide, so its values run from 0 to 199 and do not wrap in a byte; a wrap
  // would add a falling step and lose bits from the full 64.
  EXPECT_EQ(ones(*hash_picture(ramp, SimilarityAlgorithm::DHash, 8)), 64u);
  EXPECT_EQ(ones(*hash_picture(ramp, SimilarityAlgorithm::VertGradient, 8)), 0u);
  // g = 9: 60 bits of the double gradient, the horizontal 30 set, the last byte's high nibble zero.
  auto dg = *hash_picture(ramp, SimilarityAlgorithm::DoubleGradient, 9);
  EXPECT_EQ(ones(dg), 30u);
  // 60 bits in 8 bytes leave 4 spare. Finding them in the high nibble of the last byte shows that
  // bytes are filled from the low bit upwards.
  EXPECT_EQ(dg.back() & 0xF0, 0);
  // The first eight bits are all set although no vertical step rises, so the horizontal half is
  // stored ahead of the vertical one. Changing that order would make hashes incomparable with ones
  // computed before.
  EXPECT_EQ(dg[0], 0xFF);
}

TEST(PerceptualHash, LargePicturesAreFittedInto512) {
  struct Case {
    std::uint32_t w, h, fw, fh;
  };
  // The longer side becomes 512 and the other is scaled by the same factor and rounded to nearest:
  // 4000*512/6000 = 341.3 gives 341, 100*512/513 = 99.8 gives 100, and 100*512/9000 = 5.7 gives 6.
  // A picture of exactly 512 by 512 keeps its size.
  const Case cases[] = {{512, 512, 512, 512}, {513, 100, 512, 100}, {6000, 4000, 512, 341}, {100, 9000, 6, 512},
                        {10, 5000, 1, 512}};
  for (const auto& c : cases) {
    EXPECT_EQ(analysis_fit(c.w, c.h), (pipeline::Size{c.fw, c.fh})) << c.w << "x" << c.h;
  }
}

TEST(PerceptualHash, LanczosKeepsFlatImagesAndAveragesReductions) {
  std::vector<std::uint8_t> flat(30 * 20, 77);
  // Neither 30 to 9 nor 20 to 8 is a whole ratio, so the filter weights differ from one output
  // pixel to the next and are cut off at the borders. A flat input stays at exactly 77 only if the
  // weights are normalised for each output pixel.
  for (auto v : lanczos3_grey(flat, 30, 20, 9, 8)) EXPECT_EQ(v, 77);
  // Two columns 0 and 200 reduced to one: the mean.
  std::vector<std::uint8_t> pair{0, 200};
  EXPECT_EQ(lanczos3_grey(pair, 2, 1, 1, 1), std::vector<std::uint8_t>{100});
}

TEST(PerceptualHash, ImageFilesDecodeByTheirExtension) {
  testing::TempDir dir;
  // x * 4 reaches 252 at x = 63, so the ramp rises over the full width without wrapping.
  const auto ramp = grey_picture(64, 32, [](std::uint32_t x, auto) { return static_cast<std::uint8_t>(x * 4); });
  const std::string upper = dir.write("IMG_1.JPG", testing::jpeg_bytes(ramp));
  const std::string png = dir.write("img.png", testing::png_bytes(ramp));
  // These are valid PNG bytes under an extension that has no decoder. The refusal below shows that
  // the choice rests on the name and that the content is not probed.
  const std::string unknown = dir.write("img.xyz", testing::png_bytes(ramp));
  const std::string damaged = dir.write("broken.jpg", "not a jpeg");
  AnalysisContext context = AnalysisContext::for_images({upper, png, unknown, damaged});
  auto jpeg_hash = hash_image(context, upper, SimilarityAlgorithm::DHash, 8);
  ASSERT_TRUE(jpeg_hash);
  EXPECT_EQ(ones(*jpeg_hash), 64u);
  // JPEG is lossy, but its small errors do not turn a rising step into a falling one here, so both
  // formats give the same hash.
  EXPECT_EQ(hash_image(context, png, SimilarityAlgorithm::DHash, 8), jpeg_hash);
  EXPECT_FALSE(hash_image(context, unknown, SimilarityAlgorithm::DHash, 8));
  EXPECT_FALSE(hash_image(context, damaged, SimilarityAlgorithm::DHash, 8));
  EXPECT_FALSE(context.throttle.dirty.load());
}

// Colour JPEGs are reduced row by row as they are decoded, grey ones whole;
// either way the fitted picture is the whole decode's reduction, and a file cut
// short fails as its whole decode does.
TEST(PerceptualHash, FittedFilesAreTheReductionOfTheirWholeDecode) {
  testing::TempDir dir;
  // The values change quickly and wrap at 256, so a reduction that takes a different set of source
  // pixels would show up in the byte comparison below. At 1300 by 700 the picture exceeds the 512
  // box and really has to be reduced.
  const auto neutral = grey_picture(1300, 700, [](std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint8_t>((x * 7 + y * 3 + (x * y) % 17) % 256);
  });
  auto tinted_picture = pipeline::Raster::allocate(1300, 700, pipeline::Channels::rgb, pipeline::Sample::u8);
  ASSERT_TRUE(tinted_picture.ok());
  for (std::uint32_t y = 0; y < 700; ++y)
    for (std::uint32_t x = 0; x < 1300; ++x) {
      // Three interleaved bytes per pixel, addressed from the start of the row. The channels
      // follow x, y and their sum, so swapped channels or swapped axes would change the result.
      std::uint8_t* p = tinted_picture->row(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(x % 256);
      p[1] = static_cast<std::uint8_t>(y % 256);
      p[2] = static_cast<std::uint8_t>((x + y) % 256);
    }
  const std::string tinted = testing::jpeg_bytes(*tinted_picture);
  auto grey = pipeline::Raster::allocate(900, 600, pipeline::Channels::grey, pipeline::Sample::u8);
  ASSERT_TRUE(grey.ok());
  // 251 does not divide the row width of 900, so the pattern shifts from row to row instead of
  // forming plain vertical stripes.
  for (std::size_t i = 0; i < grey->size_bytes(); ++i) grey->data()[i] = static_cast<std::uint8_t>(i % 251);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"colour.jpg", tinted}, {"grey.jpg", testing::jpeg_bytes(*grey)}, {"neutral.jpg", testing::jpeg_bytes(neutral)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, c.bytes);
    auto whole = decode_file_by_extension(path);
    ASSERT_TRUE(whole);
    const pipeline::Size fit = analysis_fit(whole->width(), whole->height());
    // The reference takes the long way: decode everything, then reduce by area to the size
    // analysis_fit names. The fitted decode has to match it byte for byte, so a change to either
    // path's rounding breaks this test.
    auto expected = pipeline::resize_area(*whole, fit.width, fit.height);
    auto fitted = decode_file_fitted(path, analysis_fit);
    ASSERT_TRUE(expected.ok() && fitted);
    // Size and channels are asserted before memcmp because it reads the expected picture's byte
    // count from both buffers; a smaller fitted picture would be read past its end.
    ASSERT_EQ(fitted->width(), fit.width);
    ASSERT_EQ(fitted->height(), fit.height);
    ASSERT_EQ(fitted->channels(), expected->channels());
    EXPECT_EQ(std::memcmp(fitted->data(), expected->data(), expected->size_bytes()), 0);

    // Two thirds of the file keeps the header and part of the image data, so decoding gets under
    // way and fails when the data runs out. A partly filled picture must not be returned as a
    // success.
    const std::string cut = dir.write(std::string("cut-") + c.name, c.bytes.substr(0, c.bytes.size() * 2 / 3));
    EXPECT_FALSE(decode_file_by_extension(cut));
    EXPECT_FALSE(decode_file_fitted(cut, analysis_fit));
  }
  // A picture already inside the box is the decode itself.
  const std::string small = dir.write("tiny.jpg", testing::jpeg_bytes(testing::pattern_picture(1, 64, 48)));
  auto kept = decode_file_fitted(small, analysis_fit);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->width(), 64u);
  EXPECT_EQ(std::memcmp(kept->data(), decode_file_by_extension(small)->data(), kept->size_bytes()), 0);
}

TEST(PerceptualHash, RawWithJpegSiblingIsHashedFromTheJpeg) {
  testing::TempDir dir;
  // Falls from 255 to 3 from left to right, the reverse of the other ramps, so the expected hash
  // has no bits set.
  const auto ramp = grey_picture(64, 32, [](std::uint32_t x, auto) { return static_cast<std::uint8_t>(255 - x * 4); });
  const std::string raw = dir.write("DSC_0001.NEF", "raw sensor data that no decoder reads");
  dir.write("DSC_0001.jpg", testing::jpeg_bytes(ramp));
  AnalysisContext context = AnalysisContext::for_images({raw});
  // The context was given the raw path alone, so the JPEG beside it was found by looking in the
  // folder. The map is keyed by the raw file's path.
  ASSERT_EQ(context.siblings.count(raw), 1u);
  auto hash = hash_image(context, raw, SimilarityAlgorithm::DHash, 8);
  // The raw file holds plain text, so a hash can come only from the sibling.
  ASSERT_TRUE(hash);
  EXPECT_EQ(ones(*hash), 0u);  // darkening to the right
  EXPECT_FALSE(context.throttle.dirty.load());
}

}  // namespace
}  // namespace quorvel::analysis
