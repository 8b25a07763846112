// The hash pass with its per-folder cache, and the exact-pixel grouping.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "analysis/grouping/exact_pixels.h"
#include "analysis/hashing/hash_pass.h"
#include "core/file_ops.h"
#include "similarity_support.h"
#include "support/concurrent_reader.h"
#include "support/temp_dir.h"

namespace quorvel::analysis {
namespace {

// Changes the modification time and leaves the access time alone, as UTIME_OMIT asks. The
// nanoseconds are set to zero so that the time is a whole second.
void set_mtime(const std::string& path, std::int64_t seconds) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct Run {
  HashPassResult result;
  std::vector<int> percents;
};

// Runs one pass with a channel and a progress object of its own, so the percentages belong to this
// pass alone.
Run hash_pass(const std::vector<std::string>& paths, std::uint32_t size = 8) {
  auto channel = std::make_shared<testing::RecordingChannel>();
  JobProgress progress(channel, shell::make_cancel_flag());
  // The percentages start empty and are read on the next line, since they are sent while the pass
  // runs.
  Run run{group_by_hash(paths, SimilarityAlgorithm::DHash, size, progress), {}};
  run.percents = channel->percents();
  return run;
}

// Gives an empty map both for a missing file and for one that does not parse. A folder has to be
// passed with its closing slash, as in "a/".
std::map<std::string, HashEntry> cache_of(const testing::TempDir& dir, const std::string& folder = "") {
  auto text = fs::read_file(dir.at(folder + "quorvel/hashes.json"));
  if (!text) return {};
  return parse_hash_cache(*text).value_or(std::map<std::string, HashEntry>{});
}

TEST(HashPass, CachesPerFolderAndRehashesOnlyChangedFiles) {
  testing::TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    paths.push_back(dir.write("img" + std::to_string(i) + ".png", testing::png_bytes(testing::pattern_picture(i))));
    // Each file gets its own second, so a mix-up between entries would show in the stored times.
    set_mtime(paths.back(), 1'600'000'000 + i);
  }
  auto first = hash_pass(paths);
  EXPECT_EQ(first.result.hashed, 3u);
  EXPECT_EQ(first.percents.back(), 70);
  auto cache = cache_of(dir);
  ASSERT_EQ(cache.size(), 3u);
  const auto& entry = cache.at(hash_cache_key("img1.png", SimilarityAlgorithm::DHash, 8));
  EXPECT_EQ(entry.mtime, 1'600'000'001u);
  EXPECT_EQ(entry.algorithm, "dHash");
  // The 20 characters cover the opening brace, the version as first field and the two-space indent
  // of the next one.
  EXPECT_EQ(testing::read_all(dir.at("quorvel/hashes.json")).substr(0, 20), "{\n  \"version\": 4,\n  ");

  // Damaged files with unchanged times still answer from the cache: nothing is decoded.
  for (const auto& p : paths) {
    // TempDir takes paths relative to itself, so its own path and the slash are cut off first.
    dir.write(p.substr(dir.path().size() + 1), "damaged");
    // The pointer difference is the index in the list, which restores the very time each file had
    // before.
    set_mtime(p, 1'600'000'000 + (&p - paths.data()));
  }
  auto cached = hash_pass(paths);
  EXPECT_EQ(cached.result.hashes, first.result.hashes);
  // With every image answered from the cache there is a single report, the end value of this
  // phase.
  EXPECT_EQ(cached.percents, (std::vector<int>{70}));

  // A touched file is hashed again; one that now fails keeps its previous hash.
  dir.write("img0.png", testing::png_bytes(testing::pattern_picture(7)));
  set_mtime(paths[0], 1'700'000'000);
  // The second image is still the damaged one but now has a new time, so it is decoded again and
  // fails. The third keeps both its damage and its old time, and is the one answered from the
  // cache.
  set_mtime(paths[1], 1'700'000'001);
  auto touched = hash_pass(paths);
  EXPECT_NE(touched.result.hashes[0], first.result.hashes[0]);
  EXPECT_EQ(touched.result.hashes[1], first.result.hashes[1]);
  // One of three images done at the start gives 70 / 3 = 23.3, reported as 23.
  EXPECT_EQ(touched.percents.front(), 23);  // one of three cached
  cache = cache_of(dir);
  EXPECT_EQ(cache.at(hash_cache_key("img0.png", SimilarityAlgorithm::DHash, 8)).mtime, 1'700'000'000u);
  // The kept hash also keeps its old time, which no longer matches the file, so the failure is not
  // recorded as an up-to-date entry.
  EXPECT_EQ(cache.at(hash_cache_key("img1.png", SimilarityAlgorithm::DHash, 8)).mtime, 1'600'000'001u);
}

TEST(HashPass, EntriesOfOtherSizesStayAndUnlistedImagesAreDropped) {
  testing::TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i)
    paths.push_back(dir.write("img" + std::to_string(i) + ".png", testing::png_bytes(testing::pattern_picture(i))));
  hash_pass(paths, 8);
  EXPECT_EQ(hash_pass(paths, 16).result.hashed, 3u);
  // Three images at two sizes make six entries, as the size is part of the key.
  EXPECT_EQ(cache_of(dir).size(), 6u);
  hash_pass({paths[0]}, 8);
  auto cache = cache_of(dir);
  // The pass listed one image, so the four entries of the other two are gone. Its own two remain,
  // including the one of size 16 that this pass did not use.
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_TRUE(cache.count(hash_cache_key("img0.png", SimilarityAlgorithm::DHash, 16)));
}

TEST(HashPass, UnreadableCachesAreReplacedAndFailuresAreNotCached) {
  testing::TempDir dir;
  const std::string good = dir.write("a/x.png", testing::png_bytes(testing::pattern_picture(1)));
  const std::string twin = dir.write("b/x.png", testing::png_bytes(testing::pattern_picture(2)));
  const std::string bad = dir.write("c/bad.png", "nothing");
  // One cache has another version and the next has the right version but an unknown algorithm
  // name. Both must be set aside without stopping the pass.
  dir.write("a/quorvel/hashes.json", R"({"version": 3, "entries": {}})");
  dir.write("b/quorvel/hashes.json",
            R"({"version": 4, "entries": {"k": {"name": "x.png", "mtime": 1, "algorithm": "fancy", "hashSize": 8, "hashBits": []}}})");
  // Two files share the name x.png in different folders, one cannot be decoded and the last path
  // has no file name. Results stay at the index of their path, with an empty value for a failure.
  auto run = hash_pass({good, twin, bad, "/"});
  EXPECT_EQ(run.result.hashed, 2u);
  EXPECT_FALSE(run.result.hashes[2]);
  EXPECT_FALSE(run.result.hashes[3]);  // no file name
  EXPECT_NE(run.result.hashes[0], run.result.hashes[1]);
  EXPECT_EQ(cache_of(dir, "a/").size(), 1u);
  EXPECT_EQ(cache_of(dir, "b/").size(), 1u);
  // The one image in this folder failed, so there is nothing to store and no cache file is made.
  EXPECT_FALSE(testing::exists(dir.at("c/quorvel/hashes.json")));
}

// Passes over one folder replace its cache in one step: a reader never finds
// the file missing, empty or cut short, however often the passes rewrite it.
TEST(HashPass, ReadersNeverSeeAPartlyWrittenCache) {
  testing::TempDir dir;
  const std::vector<std::string> paths = {dir.write("a.png", testing::png_bytes(testing::pattern_picture(1))),
                                          dir.write("b.png", testing::png_bytes(testing::pattern_picture(2)))};
  // A large cache: entries of the job's images at other sizes stay in it.
  std::map<std::string, HashEntry> planted;
  // A thousand sizes for two images give 2000 entries. The job runs at size 8, so these do not
  // match its keys, yet they belong to listed images and are written again in each pass.
  for (std::uint32_t size = 1000; size < 2000; ++size)
    for (const char* name : {"a.png", "b.png"})
      planted[hash_cache_key(name, SimilarityAlgorithm::DHash, size)] =
          HashEntry{name, 1, "dHash", size, std::vector<std::uint8_t>(64, 0xAB)};
  dir.write("quorvel/hashes.json", hash_cache_json(planted));

  // Reads the file again and again while the passes run and counts every text that does not parse
  // as a complete cache.
  testing::ConcurrentReader reader(dir.at("quorvel/hashes.json"),
                                   [](const std::string& text) { return parse_hash_cache(text).has_value(); });
  // Every pass finds an image touched, so every pass rewrites the file.
  for (int pass = 0; pass < 200 && (pass < 20 || reader.reads() < 100); ++pass) {
    set_mtime(paths[0], 1'600'000'000 + pass);
    // After the first pass only a.png has a new time, so the 2 also counts the hash of b.png taken
    // from the cache.
    ASSERT_EQ(hash_pass(paths).result.hashed, 2u);
  }
  reader.stop();
  EXPECT_EQ(reader.refused(), 0) << "of " << reader.reads() << " reads";
}

TEST(ExactPixels, KeysOfPixelsAndOfUndecodableBytes) {
  testing::TempDir dir;
  // Noise, which lossy JPEG cannot keep exactly.
  const auto picture = testing::grey_picture(20, 10, [](std::uint32_t x, std::uint32_t y) {
    // The product wraps around at 32 bits and the shift and cast keep bits 7 to 14. Neighbours
    // differ widely: (0, 0) gives 0, (1, 0) gives 243 and (0, 1) gives 60.
    return static_cast<std::uint8_t>((x * 2654435761u + y * 40503u) >> 7);
  });
  const std::string png = testing::png_bytes(picture);
  const std::vector<std::string> paths{
      dir.write("a.png", png),           dir.write("other.png", testing::png_bytes(testing::pattern_picture(5, 20, 10))),
      dir.write("copy.png", png),        dir.write("u1.dat", "same undecodable bytes"),
      dir.write("u2.dat", "same undecodable bytes"), dir.write("lossy.jpg", testing::jpeg_bytes(picture)),
  };
  auto channel = std::make_shared<testing::RecordingChannel>();
  JobProgress progress(channel, shell::make_cancel_flag());
  // The two equal PNG files form one group, and the two undecodable files are matched by their
  // bytes. The other picture of the same size and the JPEG, whose pixels differ slightly, have no
  // partner and are left out.
  EXPECT_EQ(group_by_exact_key(paths, progress), (IndexGroups{{0, 2}, {3, 4}}));
  EXPECT_EQ(channel->percents().back(), 99);

  // Same bytes in another shape, and RGB against its RGBA form.
  std::vector<std::uint8_t> six{1, 2, 3, 4, 5, 6};
  auto a = *pipeline::Raster::allocate(2, 1, pipeline::Channels::rgb, pipeline::Sample::u8);
  auto b = *pipeline::Raster::allocate(1, 2, pipeline::Channels::rgb, pipeline::Sample::u8);
  std::copy(six.begin(), six.end(), a.data());
  std::copy(six.begin(), six.end(), b.data());
  // Both rasters hold the same six bytes, as 2 × 1 and as 1 × 2, so the shape has to take part in
  // the key.
  EXPECT_NE(pixel_key(a), pixel_key(b));
  auto rgba = *pipeline::Raster::allocate(2, 1, pipeline::Channels::rgba, pipeline::Sample::u8);
  const std::uint8_t expanded[] = {1, 2, 3, 255, 4, 5, 6, 255};
  std::copy(std::begin(expanded), std::end(expanded), rgba.data());
  // A fully opaque alpha of 255 adds no information, so the same colours must give the same key
  // with and without it.
  EXPECT_EQ(pixel_key(a), pixel_key(rgba));
}

}  // namespace
}  // namespace quorvel::analysis
