#include "browser/taken_at_cache.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "browser/scanner.h"
#include "listing_helpers.h"
#include "photo_fixtures.h"
#include "support/temp_dir.h"

namespace quorvel::browser {
namespace {

using namespace testing_helpers;
using Strings = std::vector<std::string>;

TEST(TakenAtCacheFile, InvalidFilesStartEmptySilently) {
  testing::TempDir dir;
  const char* invalid[] = {
      "", "[]", "{", "null", R"({"/p/a.jpg":{"taken_at":5}})",
      R"({"/p/a.jpg":{"stamp":{"size":-1,"modified":null},"taken_at":5}})",
      R"({"/p/a.jpg":{"stamp":{"size":1,"modified":[1]},"taken_at":5}})",
      R"({"/p/a.jpg":{"stamp":{"size":1,"modified":null},"taken_at":"5"}})",
      R"({"/p/ok.jpg":{"stamp":{"size":1,"modified":null},"taken_at":5},"/p/a.jpg":[]})",
  };
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    auto cache = load_taken_at_cache(dir.write("taken-at-cache.json", text));
    EXPECT_TRUE(cache->entries.empty());
    EXPECT_FALSE(cache->dirty.load());
  }
  EXPECT_TRUE(load_taken_at_cache(dir.at("missing.json"))->entries.empty());
  EXPECT_TRUE(load_taken_at_cache(std::nullopt)->entries.empty());
}

TEST(TakenAtCacheFile, LoadsAndSavesTheCompactForm) {
  testing::TempDir dir;
  const std::string file = dir.write(
      "taken-at-cache.json",
      R"({"/p/a.jpg":{"stamp":{"size":10,"modified":[1700000000,5]},"taken_at":1682944496},)"
      R"("/p/b.png":{"stamp":{"size":3}},"/p/c.tif":{"stamp":{"size":4,"modified":null},"taken_at":null,"extra":1}})");
  auto cache = load_taken_at_cache(file);
  ASSERT_EQ(cache->entries.size(), 3u);
  EXPECT_EQ(cache->entries["/p/a.jpg"].stamp, (FileStamp{10, {{1700000000, 5}}}));
  EXPECT_EQ(cache->entries["/p/a.jpg"].taken_at, 1682944496);
  EXPECT_EQ(cache->entries["/p/b.png"].stamp, (FileStamp{3, std::nullopt}));
  EXPECT_EQ(cache->entries["/p/b.png"].taken_at, std::nullopt);

  // Nothing changed: nothing is written.
  ::unlink(file.c_str());
  save_taken_at_cache(*cache);
  EXPECT_FALSE(testing::exists(file));

  cache->entries.clear();
  cache->entries["/p/\"quoted\".jpg"] = CachedTimestamp{FileStamp{7, {{1, 2}}}, -5};
  cache->entries["/p/none.jpg"] = CachedTimestamp{FileStamp{8, std::nullopt}, std::nullopt};
  cache->dirty = true;
  save_taken_at_cache(*cache);
  const std::string text = testing::read_all(file);
  EXPECT_NE(text.find(R"("/p/\"quoted\".jpg":{"stamp":{"size":7,"modified":[1,2]},"taken_at":-5})"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("/p/none.jpg":{"stamp":{"size":8,"modified":null},"taken_at":null})"), std::string::npos);
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
  EXPECT_FALSE(cache->dirty.load());
  EXPECT_FALSE(testing::exists(file + ".tmp"));
  auto again = load_taken_at_cache(file);
  EXPECT_EQ(again->entries.size(), 2u);
  EXPECT_EQ(again->entries["/p/\"quoted\".jpg"].taken_at, -5);
}

struct CachedFolder {
  testing::TempDir dir;
  std::string root = dir.mkdir("photos");
  std::string cache_file = dir.at("local/dev.local.orbisk/taken-at-cache.json");
  std::shared_ptr<TakenAtCache> cache = load_taken_at_cache(cache_file);
  std::atomic<bool> cancel{false};

  std::string add(const std::string& name, const std::string& bytes, long mtime) {
    std::string path = dir.write("photos/" + name, bytes);
    set_mtime(path, mtime);
    return path;
  }
  Strings list(SortKey key) {
    auto listing = scan_folder(request_for(root, key), cancel, nullptr, nullptr, *cache);
    EXPECT_TRUE(listing.ok()) << (listing.ok() ? "" : listing.error());
    return listing.ok() ? relative(listing->images, root) : Strings{};
  }
};

// Same size, same last-write time, other content: the cache must answer.
void rewrite_keeping_stamp(const std::string& path, const std::string& bytes, long mtime) {
  ASSERT_EQ(testing::read_all(path).size(), bytes.size());
  testing::TempDir scratch;
  std::string temp = scratch.write("x", bytes);
  std::filesystem::copy_file(temp, path, std::filesystem::copy_options::overwrite_existing);
  set_mtime(path, mtime);
}

TEST(TakenAtCacheUse, ASecondListingUsesTheCacheWhileTheStampHolds) {
  CachedFolder f;
  const std::string a = f.add("a.jpg", fixtures::jpeg_with_exif("2021:01:01 00:00:00"), 1000);
  const std::string b = f.add("b.jpg", fixtures::jpeg_with_exif("2022:01:01 00:00:00"), 1000);
  const std::string c = f.add("c.png", "no date", 1600000000);  // 2020: sorts by this
  EXPECT_EQ(f.list(SortKey::taken_at), (Strings{"c.png", "a.jpg", "b.jpg"}));
  ASSERT_TRUE(testing::exists(f.cache_file));
  EXPECT_EQ(f.cache->entries.at(c).taken_at, std::nullopt);

  // Swap the dates inside the files without changing their stamps: the
  // listing still answers from the cache.
  rewrite_keeping_stamp(a, fixtures::jpeg_with_exif("2023:01:01 00:00:00"), 1000);
  EXPECT_EQ(f.list(SortKey::taken_at), (Strings{"c.png", "a.jpg", "b.jpg"}));

  // A new last-write time: that image is read again and the file rewritten.
  ::unlink(f.cache_file.c_str());
  set_mtime(a, 1001);
  EXPECT_EQ(f.list(SortKey::taken_at), (Strings{"c.png", "b.jpg", "a.jpg"}));
  EXPECT_EQ(f.cache->entries.at(a).stamp.modified->first, 1001u);
  auto reloaded = load_taken_at_cache(f.cache_file);
  EXPECT_EQ(reloaded->entries.at(a).stamp.modified->first, 1001u);
  EXPECT_EQ(reloaded->entries.size(), 3u);
}

TEST(TakenAtCacheUse, OtherSortKeysNeitherReadNorWriteIt) {
  CachedFolder f;
  f.add("a.jpg", fixtures::jpeg_with_exif("2021:01:01 00:00:00"), 1000);
  f.list(SortKey::file_name);
  f.list(SortKey::modified_at);
  EXPECT_TRUE(f.cache->entries.empty());
  EXPECT_FALSE(testing::exists(f.cache_file));
}

TEST(TakenAtCacheUse, ListingSucceedsWhenTheCacheFolderCannotBeCreated) {
  testing::TempDir dir;
  dir.write("blocker", "a file where the folder should be");
  auto cache = load_taken_at_cache(dir.at("blocker/dev.local.orbisk/taken-at-cache.json"));
  const std::string root = dir.mkdir("photos");
  dir.write("photos/a.jpg", fixtures::jpeg_with_exif("2021:01:01 00:00:00"));
  std::atomic<bool> cancel{false};
  auto listing = scan_folder(request_for(root, SortKey::taken_at), cancel, nullptr, nullptr, *cache);
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_EQ(listing->images.size(), 1u);
  EXPECT_EQ(cache->entries.size(), 1u);
}

}  // namespace
}  // namespace quorvel::browser
