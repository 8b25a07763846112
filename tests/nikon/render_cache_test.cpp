// Nikon renders through nefhost into the cache folder: keys, hits, the
// upright render, the checks on the raw output, and the failure paths.

#include <gtest/gtest.h>

#include <regex>

#include "core/file_ops.h"
#include "nikon/nikon_support.h"
#include "nikon/render_cache.h"
#include "nikon/sdk_launch.h"
#include "container/exif_orientation.h"
#include "pipeline/codecs/png_codec.h"

namespace quorvel::nikon::testing {
namespace {

using quorvel::testing::NefFixture;

// Renders temporary NEF fixtures through render_nikon_cached and judges the outcome by the files
// in the cache folder. A test writes its raw file with nef, sets up the host it needs before the
// render, and opens the returned path with decoded to check the pixels. The count from sdk_runs
// tells a cache hit from a new render, and cache_files shows what a finished or failed render left
// behind.
class RenderCacheTest : public NikonTest {
 protected:
  pipeline::Raster decoded(const std::string& path) {
    auto bytes = fs::read_file(path);
    EXPECT_TRUE(bytes.ok());
    auto image = pipeline::decode_png(*bytes);
    EXPECT_TRUE(image.ok()) << image.error();
    return std::move(*image);
  }
  // Red must exceed twice green and twice blue by more than 20, so grey fails at every brightness:
  // 200, 200, 200 would need more than 420. The three-byte step fits 8-bit RGB only.
  static bool red_at(const pipeline::Raster& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.row(y) + std::size_t(x) * 3;
    return p[0] > 2 * p[1] + 20 && p[0] > 2 * p[2] + 20;
  }
  std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }
};

NefFixture oriented(std::uint16_t orientation) {
  NefFixture f;
  f.orientation = orientation;
  return f;
}

TEST_F(RenderCacheTest, KeysFollowTheFileTheHostAndTheSanitisedSettings) {
  // Sanitising lowers 7.0 to the limit 5.0 and replaces the choices 999, 0, 9 and 0 by 1. In the
  // next check NaN becomes 0 and only the 7 falls back to 1.
  records::NikonDevelop a{7.0f, 999, 0, 9, 0}, b{5.0f, 1, 1, 1, 1};
  EXPECT_EQ(sanitize_nikon_develop(a), b);
  EXPECT_EQ(sanitize_nikon_develop({NAN, 513, 1620, 4, 7}), (records::NikonDevelop{0, 513, 1620, 4, 7}));

  const std::string key = nikon_cache_key("/p/a.nef", b, 1, 2);
  EXPECT_TRUE(std::regex_match(key, std::regex("nikon-[0-9a-f]{16}\\.png"))) << key;
  // Each comparison changes one input and holds the other three, so a key that ignored any of them
  // would fail.
  EXPECT_NE(key, nikon_cache_key("/p/a.nef", b, 1, 3));
  EXPECT_NE(key, nikon_cache_key("/p/a.nef", b, 2, 2));
  EXPECT_NE(key, nikon_cache_key("/p/b.nef", b, 1, 2));
  EXPECT_NE(key, nikon_cache_key("/p/a.nef", {0.5f, 1, 1, 1, 1}, 1, 2));
}

TEST_F(RenderCacheTest, ASecondRequestIsACacheHitWithoutTheHost) {
  const std::string raw = nef("shoot/a.nef");
  // These settings sanitise to 5.0, 1, 1, 1, 1, which the second request passes directly, so both
  // must reach the same key.
  auto first = render_nikon_cached(raw, {7.0f, 999, 1, 1, 1}, false, false);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->rfind(cache_dir() + "/nikon-", 0), 0u);
  EXPECT_EQ(cache_files(), std::vector<std::string>{name_of(*first)});  // no temporary file left
  const pipeline::Raster image = decoded(*first);
  EXPECT_EQ(image.width(), 96u);
  EXPECT_EQ(image.height(), 64u);
  EXPECT_EQ(image.sample(), pipeline::Sample::u8);
  EXPECT_EQ(sdk_runs(), 1);

  auto again = render_nikon_cached(raw, {5.0f, 1, 1, 1, 1}, false, false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(sdk_runs(), 1);

  // Path and settings stay as they were, so only the change to the file can explain the new name
  // and the second run.
  touch(raw, 10);
  auto touched = render_nikon_cached(raw, {5.0f, 1, 1, 1, 1}, false, false);
  ASSERT_TRUE(touched.ok());
  EXPECT_NE(*touched, *first);
  EXPECT_EQ(sdk_runs(), 2);
}

TEST_F(RenderCacheTest, KindsShareTheDigitsAndSixteenBitsWin) {
  const std::string raw = nef("a.NEF");
  auto full = render_nikon_cached(raw, {}, false, false);
  auto preview = render_nikon_cached(raw, {}, true, false);
  auto deep = render_nikon_cached(raw, {}, true, true);
  ASSERT_TRUE(full.ok() && preview.ok() && deep.ok());
  // Dropping the six characters of "nikon-" leaves the hash and extension, which all three kinds
  // share; the prefix alone keeps their files apart.
  const std::string digits = name_of(*full).substr(6);
  EXPECT_EQ(name_of(*preview), "nikon-preview-" + digits);
  EXPECT_EQ(name_of(*deep), "nikon-16-" + digits);
  const pipeline::Raster image = decoded(*deep);
  EXPECT_EQ(image.sample(), pipeline::Sample::u16);
  EXPECT_EQ(image.width(), 96u);  // full size
}

TEST_F(RenderCacheTest, TheCacheHoldsTheRenderUpright) {
  // nefhost develops the picture as the file's orientation says it stands;
  // the cache keeps it so, for every road to show and write as it is.
  struct Case {
    // Orientation 6, for instance, turns the stored 96 × 64 into 64 × 96 and moves the top-left
    // corner to the top right, at 63, 0.
    std::uint16_t orientation;
    std::uint32_t width, height;
    std::uint32_t red_x, red_y;  // where the stored top-left corner stands
  } cases[] = {{1, 96, 64, 0, 0}, {3, 96, 64, 95, 63}, {6, 64, 96, 63, 0}, {8, 64, 96, 0, 95}};
  for (const Case& c : cases) {
    const std::uint16_t o = c.orientation;
    const std::string raw = nef("o" + std::to_string(o) + ".nef", oriented(o));
    auto path = render_nikon_cached(raw, {}, false, false);
    ASSERT_TRUE(path.ok()) << o << ": " << path.error();
    const pipeline::Raster image = decoded(*path);
    EXPECT_EQ(image.width(), c.width) << o;
    EXPECT_EQ(image.height(), c.height) << o;
    EXPECT_TRUE(red_at(image, c.red_x, c.red_y)) << o;
    // The diagonally opposite corner, 0, 95 for orientation 6, must not be red, or a picture red
    // all over would pass.
    EXPECT_FALSE(red_at(image, c.width - 1 - c.red_x, c.height - 1 - c.red_y)) << o;
  }
  // 0 and 9 lie just outside the EXIF range of 1 to 8 and are refused, whereas a file without an
  // orientation counts as 1.
  for (std::uint16_t o : {0, 9}) {
    auto bad = render_nikon_cached(nef("bad" + std::to_string(o) + ".nef", oriented(o)), {}, false, false);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), pipeline::kBadOrientation);
  }
  NefFixture none;
  none.has_orientation = false;
  auto unoriented = pipeline::orientation_of_file(nef("none.nef", none), pipeline::kWrittenOrientation);
  ASSERT_TRUE(unoriented.ok()) << unoriented.error();
  EXPECT_EQ(*unoriented, 1u);
  EXPECT_EQ(pipeline::orientation_of_file(dir.write("plain.txt", "hello"), pipeline::kWrittenOrientation).value(), 1u);
  EXPECT_EQ(pipeline::orientation_of_file(dir.at("gone.nef"), pipeline::kWrittenOrientation).error(),
            "No such file or directory (os error 2)");
  for (const auto& name : cache_files()) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  EXPECT_EQ(cache_files().size(), 4u);  // the failed renders left nothing
}

TEST_F(RenderCacheTest, RequestsThatCannotRender) {
  use_sdk(nullptr);
  // The file name is checked before the SDK is looked for: even with no SDK, a JPG gets the
  // message about its type.
  EXPECT_EQ(render_nikon_cached(dir.write("a.JPG", "x"), {}, false, false).error(), kNotNikonRaw);
  EXPECT_EQ(render_nikon_cached(nef("a.nef"), {}, false, false).error(), kSdkMissing);
  use_sdk(&kRealSdk);
  EXPECT_EQ(render_nikon_cached(dir.at("gone.nef"), {}, false, false).error(), "No such file or directory (os error 2)");

  ::setenv("NKSDK_STANDIN_FORCE_STATUS", "1=-9", 1);
  auto refused = render_nikon_cached(nef("b.nef"), {}, true, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("Nikon SDK処理に失敗しました: SDK初期化 (SDK code ")) << refused.error();
  EXPECT_TRUE(cache_files().empty());

  // Kept to the end because a render takes this lock, and once it is poisoned the request answers
  // with the lock's error.
  nikon_sdk_lock().poison_for_tests();
  EXPECT_EQ(render_nikon_cached(nef("c.nef"), {}, true, false).error(), "poisoned lock: another task failed inside");
}

TEST_F(RenderCacheTest, TheRawOutputMustHoldTheWholePicture) {
  // A host that writes `bytes` raw bytes and reports a 4 × 2 picture.
  auto host_writing = [&](int bytes) {
    fake_sdk("head -c " + std::to_string(bytes) + " /dev/zero > \"$3\"; echo '{\"width\":4,\"height\":2}'");
  };
  const std::string raw = nef("a.nef");
  // 16-bit RGB needs 4 × 2 × 6 = 48 bytes, so 47 are one short; the 8-bit case below writes 23 of
  // 24.
  host_writing(4 * 2 * 6 - 1);
  EXPECT_EQ(render_nikon_cached(raw, {}, false, true).error(), "Nikon 16bit現像の画素データ長が不正です");
  host_writing(4 * 2 * 3 - 1);
  EXPECT_EQ(render_nikon_cached(raw, {}, false, false).error(), "Nikon現像の画素データが不正です");
  // 31 bytes for a 24-byte picture: the 8-bit path accepts a surplus and still takes the width
  // from the reply.
  host_writing(4 * 2 * 3 + 7);
  auto longer = render_nikon_cached(raw, {}, false, false);
  ASSERT_TRUE(longer.ok()) << longer.error();
  EXPECT_EQ(decoded(*longer).width(), 4u);
  host_writing(4 * 2 * 6);
  ASSERT_TRUE(render_nikon_cached(raw, {}, false, true).ok());
  for (const auto& name : cache_files()) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST_F(RenderCacheTest, TheHostGetsTheSanitisedSettingsAsText) {
  // The relative name args.txt lands in the fake SDK folder because the host runs there, and 24
  // zero bytes fill the 4 × 2 picture it reports.
  fake_sdk("echo \"$@\" > args.txt; head -c 24 /dev/zero > \"$3\"; echo '{\"width\":4,\"height\":2}'");
  const std::string raw = nef("a.nef");
  ASSERT_TRUE(render_nikon_cached(raw, {-0.7f, 4096, 1620, 4, 9}, true, false).ok());
  const std::string args = quorvel::testing::read_all(dir.at("fake-sdk/args.txt"));
  // The raw output goes to a temporary of this render's own beside the cache entry.
  const std::string raw_output = cache_dir() + "/\\.nikon-preview-[0-9a-f]{16}\\.png\\.[0-9]+-[0-9]+\\.tmp";
  // regex_match must cover the whole text, so an added, missing or reordered argument fails. The
  // float has to print as the short -0.7, and the final 9 has become 1.
  EXPECT_TRUE(std::regex_match(args, std::regex("preview " + raw + " " + raw_output + " " + dir.at("fake-sdk") +
                                                "/Profiles/NKsRGB.icm -0.7 4096 1620 4 1\n")))
      << args;
}

}  // namespace
}  // namespace quorvel::nikon::testing
