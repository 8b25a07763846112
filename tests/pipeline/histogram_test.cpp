// compute_histogram: the fitted source and its counts, the memo of decoded
// sources, the Nikon files, and the crop taken as the picture is shown.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <numeric>

#include "core/file_ops.h"
#include "fixtures/fixtures.h"
#include "pipeline/previews/histogram.h"
#include "pipeline/sdk/nikon_renderer.h"
#include "pipeline/codecs/png_codec.h"
#include "pipeline_support.h"

namespace quorvel::pipeline {
namespace {

std::uint64_t total(const std::array<std::uint32_t, 256>& counts) {
  return std::accumulate(counts.begin(), counts.end(), std::uint64_t(0));
}

std::uint64_t in_range(const std::array<std::uint32_t, 256>& counts, int lo, int hi) {
  std::uint64_t n = 0;
  for (int i = lo; i <= hi; ++i) n += counts[i];
  return n;
}

std::string flat_png(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
  Raster r = *Raster::allocate(w, h, Channels::rgb, Sample::u8);
  std::memset(r.data(), value, r.size_bytes());
  return *encode_png(r);
}

class HistogramTest : public pipeline_testing::CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    forget_histogram_memo_for_tests();
  }
};

TEST_F(HistogramTest, TheSourceIsFittedInto512AndCountedWhole) {
  const std::string small = write("small.png", fixtures::make_png({.width = 100, .height = 50}));
  auto h = compute_histogram(small, std::nullopt);
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(total(h->r), 512u * 256u);
  EXPECT_EQ(total(h->g), 512u * 256u);
  // Quadrants, each a quarter of the pixels.
  EXPECT_EQ(h->r[fixtures::kTopLeft.r], 512u * 256u / 4);
  EXPECT_EQ(h->g[fixtures::kTopRight.g], 512u * 256u / 4);
  EXPECT_EQ(h->b[fixtures::kBottomLeft.b], 512u * 256u / 4);

  const Json reply = histogram_json(*h);
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"r", "g", "b"}));
  EXPECT_EQ(reply["b"].size(), 256u);

  const std::string exact = write("exact.png", flat_png(512, 512, 7));
  EXPECT_EQ(compute_histogram(exact, std::nullopt)->r[7], 512u * 512u);
  const std::string deep = write("deep.png", fixtures::make_png({.width = 1024, .height = 300, .kind = fixtures::PngSpec::grey16}));
  auto grey = compute_histogram(deep, std::nullopt);
  ASSERT_TRUE(grey.ok()) << grey.error();
  EXPECT_EQ(total(grey->r), 512u * 150u);
  EXPECT_EQ(grey->r, grey->b);
}

TEST_F(HistogramTest, EditsApplyToTheMemoAndANewFileTimeDecodesAgain) {
  const std::string path = write("p.png", flat_png(64, 48, 100));
  auto plain = compute_histogram(path, std::nullopt);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->g[100], 512u * 384u);

  // Other pixels with the same modification time: the memo answers.
  struct stat st {};
  ::stat(path.c_str(), &st);
  ASSERT_TRUE(fs::atomic_write(path, flat_png(64, 48, 200)).ok());
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  records::Sidecar brighter;
  brighter.develop.exposure = 1;
  auto edited = compute_histogram(path, brighter);
  ASSERT_TRUE(edited.ok());
  EXPECT_EQ(edited->g[100], 0u);
  EXPECT_EQ(total(edited->g), 512u * 384u);
  auto same_source = compute_histogram(path, std::nullopt);
  EXPECT_EQ(same_source->g[100], 512u * 384u);

  // A crop of the stored record only counts when the record is passed.
  records::Sidecar cropped;
  cropped.transform.crop = records::CropRect{0, 0, 0.5f, 0.5f};
  EXPECT_EQ(total(compute_histogram(path, cropped)->g), 256u * 192u);

  // Touched: decoded again.
  const struct timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  EXPECT_EQ(compute_histogram(path, std::nullopt)->g[200], 512u * 384u);

  // An unusable memo still gives histograms, decoding every time.
  poison_histogram_memo_for_tests();
  ASSERT_TRUE(fs::atomic_write(path, flat_png(64, 48, 50)).ok());
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  EXPECT_EQ(compute_histogram(path, std::nullopt)->g[50], 512u * 384u);
}

TEST_F(HistogramTest, TheCropIsTakenInTheOrientationShown) {
  // Shown turned by its Orientation 6, the left half holds the stored
  // picture's bottom quadrants: blue and white, no red or green.
  const std::string jpeg = write("p.jpg", fixtures::make_jpeg({.width = 96, .height = 64, .orientation = 6}));
  records::Sidecar left;
  left.transform.crop = records::CropRect{0, 0, 0.5f, 1.0f};
  auto h = compute_histogram(jpeg, left);
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(total(h->g), 171u * 512u);  // fitted 341 × 512, half of 341 rounds up
  EXPECT_LT(in_range(h->g, 180, 215), total(h->g) / 50);  // green (edges blur a little)
  EXPECT_GT(in_range(h->g, 225, 245), total(h->g) / 3);  // white
  EXPECT_GT(in_range(h->g, 30, 50), total(h->g) / 3);    // blue
}

TEST_F(HistogramTest, NikonFilesUseTheirDisplayableFileOrAPreviewRenderAndOnlyTheTransform) {
  // The render of the maker's SDK, stood in for by a picture of its own.
  const std::string render = write("render.png", fixtures::make_png({.width = 32, .height = 32}));
  std::vector<std::string> requests;
  set_nikon_renderer([&](const std::string& path, const records::NikonDevelop& settings, bool preview,
                         bool sixteen_bit) -> Result<std::string> {
    requests.push_back(path + (preview ? " preview" : "") + (sixteen_bit ? " 16" : "") + " " +
                       records::write_nikon_develop_json(settings));
    return render;
  });

  struct Case {
    const char* name;
    bool nikon;
  };
  for (Case c : {Case{"a.nef", true}, Case{"b.NRW", true}, Case{"c.nef.jpg", false}, Case{".nef", false}}) {
    const std::string jpeg_bytes = fixtures::make_jpeg({.width = 64, .height = 48});
    // A Nikon file's displayable file is its same-stem JPEG here.
    std::string path;
    if (c.nikon) {
      path = write(std::string("n/") + c.name, fixtures::make_nef_like({}));
      const std::string stem = std::string(c.name).substr(0, 1);
      write("n/" + stem + ".jpg", jpeg_bytes);
    } else {
      path = write(std::string("n/") + c.name, jpeg_bytes);
    }
    records::Sidecar as_shot, other, exposed;
    other.develop.nikon = records::NikonDevelop{0.7f, 1, 1, 1, 1};
    exposed.develop.exposure = 2;
    auto a = compute_histogram(path, as_shot);
    auto b = compute_histogram(path, other);
    auto e = compute_histogram(path, exposed);
    ASSERT_TRUE(a.ok()) << c.name << ": " << a.error();
    ASSERT_TRUE(b.ok()) << c.name << ": " << b.error();
    ASSERT_TRUE(e.ok()) << c.name << ": " << e.error();
    EXPECT_EQ(*a == *e, c.nikon) << c.name;  // a generic exposure counts only for other files
    if (c.nikon) {
      EXPECT_NE(*a, *b) << c.name;
      records::Sidecar default_settings;
      default_settings.develop.nikon = records::NikonDevelop{};
      auto d = compute_histogram(path, default_settings);
      ASSERT_TRUE(d.ok()) << d.error();
      EXPECT_EQ(*a, *d) << c.name;  // as shot needs no render
    }
  }
  set_nikon_renderer(nullptr);
  EXPECT_EQ(requests, (std::vector<std::string>{
                          dir.at("n/a.nef") + " preview {\"exposure\":0.7,\"whiteBalance\":1,\"pictureControl\":1,"
                                              "\"noiseReduction\":1,\"activeDLighting\":1}",
                          dir.at("n/b.NRW") + " preview {\"exposure\":0.7,\"whiteBalance\":1,\"pictureControl\":1,"
                                              "\"noiseReduction\":1,\"activeDLighting\":1}"}));
  auto missing = compute_histogram(dir.at("gone.png"), std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quorvel::pipeline
