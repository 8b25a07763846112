/*
 * Checks the cache that remembers when images were taken, from its JSON form on disk to its effect
 * on a folder listing sorted by that date. Most tests go through CachedFolder: add images with a
 * chosen last-write time, list them through scan_folder, then load a fresh cache from disk with
 * restart(). To tell a remembered date from one read out of the image, they make the two disagree
 * and look at the sort order. Cache files are read lazily, so the tests take loaded_entries()
 * before any find() that would load more.
 */
#include "browser/taken_at_cache.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "browser/scanner.h"
#include "listing_helpers.h"
#include "photo_fixtures.h"
#include "support/temp_dir.h"

namespace quorvel::browser {
namespace {

using namespace testing_helpers;
using Strings = std::vector<std::string>;

// The files of the folder "taken-at-cache" beside the cache file.
Strings folder_files(const std::string& cache_file) {
  Strings out;
  const auto folder = std::filesystem::path(cache_file).parent_path() / kTakenAtFolderName;
  // directory_iterator throws on a folder that does not exist, and before the first save there is
  // none.
  if (!std::filesystem::exists(folder)) return out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path().string());
  // Directory order is unspecified; sorting keeps the result the same from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

// Joins the text of all folder files, so a test can look for an image name without knowing which
// file would hold it. With no files the result is empty.
std::string folder_files_text(const std::string& cache_file) {
  std::string text;
  for (const auto& file : folder_files(cache_file)) text += testing::read_all(file);
  return text;
}

// A photo folder with its cache file in one temporary directory. The member order matters: root
// and cache_file are built from dir, and cache is loaded from cache_file, so each must be declared
// after what it uses.
struct CachedFolder {
  testing::TempDir dir;
  std::string root = dir.mkdir("photos");
  // A path only: nothing is created here, so the first load finds no file and starts empty.
  std::string cache_file = dir.at("local/dev.local.orbisk/taken-at-cache.json");
  std::shared_ptr<TakenAtCache> cache = load_taken_at_cache(cache_file);
  std::atomic<bool> cancel{false};

  std::string add(const std::string& name, const std::string& bytes, long mtime) {
    std::string path = dir.write("photos/" + name, bytes);
    // Set after the write, because writing the bytes updates the last-write time itself.
    set_mtime(path, mtime);
    return path;
  }
  // Returns the image paths in listing order, relative to the folder listed and not to root:
  // listing "one" gives "a.jpg", not "one/a.jpg". A failed scan marks the test as failed and
  // returns an empty list, so the test runs on.
  Strings list(SortKey key, const std::string& folder = "", bool subfolders = false) {
    const std::string path = folder.empty() ? root : root + "/" + folder;
    auto listing =
        scan_folder(request_for(path, key, SortDirection::asc, subfolders), cancel, nullptr, nullptr, *cache);
    EXPECT_TRUE(listing.ok()) << (listing.ok() ? "" : listing.error());
    return listing.ok() ? relative(listing->images, path) : Strings{};
  }
  // As the next start of the program finds it.
  void restart() { cache = load_taken_at_cache(cache_file); }
};

// Same size, same last-write time, other content: only the cache knows the old date.
void rewrite_keeping_stamp(const std::string& path, const std::string& bytes, long mtime) {
  // A different length would change the stamp and make the cache miss for the wrong reason. The
  // fixtures meet this when only the digits of the date differ. ASSERT leaves this helper alone;
  // the calling test goes on.
  ASSERT_EQ(testing::read_all(path).size(), bytes.size());
  // A directory of its own keeps the scratch file out of the photo folder, where a listing could
  // pick it up.
  testing::TempDir scratch;
  std::string temp = scratch.write("x", bytes);
  std::filesystem::copy_file(temp, path, std::filesystem::copy_options::overwrite_existing);
  set_mtime(path, mtime);
}

// One entry in the form the cache writes: path /p/a.jpg, size 7, mtime 1 and date 5 give
// "/p/a.jpg":{"stamp":{"size":7,"modified":[1,0]},"taken_at":5}. The path is not escaped, so it
// must hold no quote or backslash.
std::string member(const std::string& path, std::uint64_t size, long mtime, std::int64_t taken_at) {
  return "\"" + path + "\":{\"stamp\":{\"size\":" + std::to_string(size) + ",\"modified\":[" + std::to_string(mtime) +
         ",0]},\"taken_at\":" + std::to_string(taken_at) + "}";
}

TEST(TakenAtCacheFile, DamagedFilesGiveAnEmptyCacheSilently) {
  // One bad member spoils the whole file: in the entry with ok.jpg the first member is valid, yet
  // it must not be found either. 4294967296 is 2^32, one more than 32 bits can hold.
  const char* invalid[] = {
      "", "[]", "{", "null", R"({"/p/a.jpg":{"taken_at":5}})",
      R"({"/p/a.jpg":{"stamp":{"size":-1,"modified":null},"taken_at":5}})",
      R"({"/p/a.jpg":{"stamp":{"size":1,"modified":[1]},"taken_at":5}})",
      R"({"/p/a.jpg":{"stamp":{"size":1,"modified":null},"taken_at":"5"}})",
      R"({"/p/a.jpg":{"stamp":{"size":1,"modified":null},"taken_at":5.5}})",
      R"({"/p/a.jpg":{"stamp":{"size":1,"modified":[1,4294967296]},"taken_at":5}})",
      R"({"/p/ok.jpg":{"stamp":{"size":1,"modified":null},"taken_at":5},"/p/a.jpg":[]})",
      R"({"/p/a.jpg":{"stamp":{"size":1,"modified":null},"taken_at":5}} trailing)",
  };
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    testing::TempDir dir;
    auto cache = load_taken_at_cache(dir.write("taken-at-cache.json", text));
    EXPECT_FALSE(cache->dirty());
    EXPECT_FALSE(cache->find("/p/a.jpg"));
    EXPECT_FALSE(cache->find("/p/ok.jpg"));
    // Counted after the lookups, since a cache that has not been asked anything has loaded nothing
    // anyway.
    EXPECT_EQ(cache->loaded_entries(), 0u);
  }
  testing::TempDir dir;
  EXPECT_FALSE(load_taken_at_cache(dir.at("missing.json"))->find("/p/a.jpg"));
  EXPECT_FALSE(load_taken_at_cache(std::nullopt)->find("/p/a.jpg"));
}

TEST(TakenAtCacheFile, SavesTheCompactFormThroughAUniqueTemporary) {
  testing::TempDir dir;
  const std::string file = dir.at("local/taken-at-cache.json");
  auto cache = load_taken_at_cache(file);
  // Nothing changed: nothing is written.
  cache->save();
  EXPECT_FALSE(testing::exists(dir.at("local")));

  // The quotes in the path test the escaping of keys, and -5 is a moment before 1970, so dates
  // must keep their sign.
  cache->store("/p/\"quoted\".jpg", CachedTimestamp{FileStamp{7, {{1, 2}}}, -5});
  cache->store("/p/none.jpg", CachedTimestamp{FileStamp{8, std::nullopt}, std::nullopt});
  // A leftover of the fixed temporary name of earlier versions is no concern.
  dir.write("local/taken-at-cache.json.tmp", "old");
  EXPECT_TRUE(cache->dirty());
  cache->save();
  EXPECT_FALSE(cache->dirty());
  // Both paths lie in /p, and entries are grouped by folder, hence a single file.
  const Strings files = folder_files(file);
  ASSERT_EQ(files.size(), 1u) << "one folder, one file, no temporary left";
  EXPECT_EQ(files[0].substr(files[0].size() - 5), ".json");
  const std::string text = testing::read_all(files[0]);
  EXPECT_NE(text.find(R"("/p/\"quoted\".jpg":{"stamp":{"size":7,"modified":[1,2]},"taken_at":-5})"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("/p/none.jpg":{"stamp":{"size":8,"modified":null},"taken_at":null})"), std::string::npos);
  // Holds for the whole text because neither stored path contains a space.
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
  EXPECT_EQ(testing::read_all(dir.at("local/taken-at-cache.json.tmp")), "old");

  auto again = load_taken_at_cache(file);
  EXPECT_EQ(again->find("/p/\"quoted\".jpg")->taken_at, -5);
  EXPECT_EQ(again->find("/p/none.jpg")->stamp, (FileStamp{8, std::nullopt}));
  EXPECT_EQ(again->loaded_entries(), 2u);
}

TEST(TakenAtCacheFile, TheOneFileOfEarlierVersionsIsReadAndSplitByTheFirstSave) {
  CachedFolder f;
  const std::string a = f.add("a.jpg", fixtures::jpeg_with_exif("2021:01:01 00:00:00"), 1000);
  const std::string b = f.add("b.jpg", fixtures::jpeg_with_exif("2022:01:01 00:00:00"), 1000);
  const std::string other = f.dir.at("elsewhere/c.jpg");
  // As the earlier version wrote it: a at 2024, b at 2020, and an image of a
  // folder this test never lists; members in no order, keys of the form.
  const std::string text = "{" + member(b, testing::read_all(b).size(), 1000, 1577836800) + "," +
                           member(other, 42, 5, 7) + "," + member(a, testing::read_all(a).size(), 1000, 1704067200) +
                           "}";
  // The fixture loaded its cache before this file existed, so the restart below is needed for it
  // to be seen.
  f.dir.write("local/dev.local.orbisk/taken-at-cache.json", text);
  f.restart();
  // The images themselves say 2021 for a and 2022 for b, which would give a, b. The reversed order
  // can come only from the remembered 2024 and 2020.
  EXPECT_EQ(f.list(SortKey::taken_at), (Strings{"b.jpg", "a.jpg"})) << "answered from the old file";
  EXPECT_FALSE(testing::exists(f.cache_file)) << "split into folder files";
  // One file for the photo folder and one for "elsewhere", whose entry is carried over although it
  // was never listed.
  EXPECT_EQ(folder_files(f.cache_file).size(), 2u);

  f.restart();
  EXPECT_EQ(f.list(SortKey::taken_at), (Strings{"b.jpg", "a.jpg"}));
  EXPECT_EQ(f.cache->loaded_entries(), 2u) << "only the listed folder is loaded";
  ASSERT_TRUE(f.cache->find(other));
  EXPECT_EQ(f.cache->find(other)->taken_at, 7);
}

// A cache file cut short, or one of a terabyte (sparse, so that it takes no
// room on the disk) that is no file of ours whether or not it starts like one,
// counts as damaged: a folder file as much as the one file of earlier
// versions. The listing by date taken goes on from the images, and the next
// save leaves files of the usual size.
TEST(TakenAtCacheFile, DamagedOrHugeFilesAreReadAgainFromTheImages) {
  // The cast comes before the shift because 1 << 40 does not fit a 32-bit int.
  constexpr std::uintmax_t kTerabyte = std::uintmax_t(1) << 40;
  enum class Damage { cut_short, holes_only, valid_start };
  for (const bool old_single_file : {false, true}) {
    for (const Damage damage : {Damage::cut_short, Damage::holes_only, Damage::valid_start}) {
      SCOPED_TRACE((old_single_file ? "old single file, damage " : "folder file, damage ") +
                   std::to_string(static_cast<int>(damage)));
      CachedFolder f;
      const std::string a = f.add("a.jpg", fixtures::jpeg_with_exif("2021:01:01 00:00:00"), 1000);
      const std::string b = f.add("b.jpg", fixtures::jpeg_with_exif("2022:01:01 00:00:00"), 1000);
      EXPECT_EQ(f.list(SortKey::taken_at), (Strings{"a.jpg", "b.jpg"}));
      const Strings files = folder_files(f.cache_file);
      ASSERT_EQ(files.size(), 1u);
      // The old single file has the form of a folder file.
      const std::string damaged = old_single_file ? f.cache_file : files[0];
      // Moved, not copied, so that no intact folder file is left to answer in its place.
      if (old_single_file) std::filesystem::rename(files[0], damaged);
      if (damage == Damage::cut_short) {
        std::filesystem::resize_file(damaged, std::filesystem::file_size(damaged) / 2);
      } else {
        // The member matches a's stamp and gives its date before the swap, 1 January 2021. A
        // reader that trusted this start would sort a first. The text ends inside the next key.
        const std::string start = "{" + member(a, testing::read_all(a).size(), 1000, 1609459200) + ",\"";
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before it is resized.
        std::ofstream(damaged, std::ios::binary | std::ios::trunc) << (damage == Damage::valid_start ? start : "");
        std::filesystem::resize_file(damaged, kTerabyte);
      }

      // With the dates swapped inside the files, a cache that still answered
      // would keep the old order.
      rewrite_keeping_stamp(a, fixtures::jpeg_with_exif("2023:01:01 00:00:00"), 1000);
      f.restart();
      // Read from the images, a is now 2023 and b 2022, so b comes first.
      EXPECT_EQ(f.list(SortKey::taken_at), (Strings{"b.jpg", "a.jpg"}));
      EXPECT_FALSE(testing::exists(f.cache_file));
      for (const auto& file : folder_files(f.cache_file)) EXPECT_LT(std::filesystem::file_size(file), 4096u) << file;
      f.restart();
      ASSERT_TRUE(f.cache->find(a));
      // 1 January 2023 in UTC: the new date reached the disk, as this cache was loaded after the
      // save.
      EXPECT_EQ(f.cache->find(a)->taken_at, 1672531200);
    }
  }
}

TEST(TakenAtCacheUse, ASecondListingUsesTheCacheWhileTheStampHolds) {
  CachedFolder f;
  const std::string a = f.add("a.jpg", fixtures::jpeg_with_exif("2021:01:01 00:00:00"), 1000);
  const std::string b = f.add("b.jpg", fixtures::jpeg_with_exif("2022:01:01 00:00:00"), 1000);
  const std::string c = f.add("c.png", "no date", 1600000000);  // 2020: sorts by this
  EXPECT_EQ(f.list(SortKey::taken_at), (Strings{"c.png", "a.jpg", "b.jpg"}));
  EXPECT_EQ(folder_files(f.cache_file).size(), 1u);
  // An image without a date still has an entry, and the last-write time it is sorted by is not
  // stored as its date.
  EXPECT_EQ(f.cache->find(c)->taken_at, std::nullopt);

  // Swap the dates inside the files without changing their stamps: the
  // listing still answers from the cache, also after a restart.
  rewrite_keeping_stamp(a, fixtures::jpeg_with_exif("2023:01:01 00:00:00"), 1000);
  EXPECT_EQ(f.list(SortKey::taken_at), (Strings{"c.png", "a.jpg", "b.jpg"}));
  f.restart();
  EXPECT_EQ(f.cache->loaded_entries(), 0u) << "a start reads nothing";
  EXPECT_EQ(f.list(SortKey::taken_at), (Strings{"c.png", "a.jpg", "b.jpg"}));

  // A new last-write time: that image is read again and the file rewritten.
  set_mtime(a, 1001);
  // The changed stamp of a no longer matches its entry, so its 2023 is read at last and puts it
  // after b.
  EXPECT_EQ(f.list(SortKey::taken_at), (Strings{"c.png", "b.jpg", "a.jpg"}));
  EXPECT_EQ(f.cache->find(a)->stamp.modified->first, 1001u);
  f.restart();
  EXPECT_EQ(f.cache->find(a)->stamp.modified->first, 1001u);
  // Looking up a alone loaded the file of its folder with all three entries.
  EXPECT_EQ(f.cache->loaded_entries(), 3u);
}

TEST(TakenAtCacheUse, EntriesOfVanishedImagesAreDroppedOnTheNextListing) {
  CachedFolder f;
  const std::string a = f.add("a.jpg", fixtures::jpeg_with_exif("2021:01:01 00:00:00"), 1000);
  const std::string b = f.add("b.jpg", fixtures::jpeg_with_exif("2022:01:01 00:00:00"), 1000);
  const std::string d = f.add("sub/d.jpg", fixtures::jpeg_with_exif("2020:01:01 00:00:00"), 1000);
  EXPECT_EQ(f.list(SortKey::taken_at, "", /*subfolders=*/true), (Strings{"sub/d.jpg", "a.jpg", "b.jpg"}));
  ::unlink(b.c_str());

  // Listed without its subfolder: the subfolder's entries are not this
  // listing's to judge.
  EXPECT_EQ(f.list(SortKey::taken_at), (Strings{"a.jpg"}));
  f.restart();
  EXPECT_TRUE(f.cache->find(a));
  EXPECT_FALSE(f.cache->find(b));
  EXPECT_TRUE(f.cache->find(d));
  // Shows that b has left the files on disk too, not just the lookup.
  EXPECT_EQ(folder_files_text(f.cache_file).find("b.jpg"), std::string::npos);

  // A folder whose images are all gone leaves no file behind.
  ::unlink(d.c_str());
  EXPECT_EQ(f.list(SortKey::taken_at, "sub"), Strings{});
  f.restart();
  EXPECT_FALSE(f.cache->find(d));
  // What remains is the file of the photo folder itself, with a.
  EXPECT_EQ(folder_files(f.cache_file).size(), 1u);
}

TEST(TakenAtCacheUse, TwoFoldersListedOneAfterTheOtherBothKeepTheirEntries) {
  CachedFolder f;
  const std::string a = f.add("one/a.jpg", fixtures::jpeg_with_exif("2021:01:01 00:00:00"), 1000);
  const std::string b = f.add("two/b.jpg", fixtures::jpeg_with_exif("2022:01:01 00:00:00"), 1000);
  const std::string c = f.add("two/c.jpg", fixtures::jpeg_with_exif("2019:01:01 00:00:00"), 1000);
  EXPECT_EQ(f.list(SortKey::taken_at, "one"), Strings{"a.jpg"});
  EXPECT_EQ(f.list(SortKey::taken_at, "two"), (Strings{"c.jpg", "b.jpg"}));
  // Listing "two" in between must not push out what was stored for "one".
  EXPECT_EQ(f.list(SortKey::taken_at, "one"), Strings{"a.jpg"});

  f.restart();
  EXPECT_EQ(f.list(SortKey::taken_at, "two"), (Strings{"c.jpg", "b.jpg"}));
  EXPECT_EQ(f.cache->loaded_entries(), 2u) << "the other folder's file is not read";
  EXPECT_TRUE(f.cache->find(a));
  EXPECT_TRUE(f.cache->find(b));
  EXPECT_TRUE(f.cache->find(c));
}

TEST(TakenAtCacheUse, OtherSortKeysNeitherReadNorWriteIt) {
  CachedFolder f;
  const std::string a = f.add("a.jpg", fixtures::jpeg_with_exif("2021:01:01 00:00:00"), 1000);
  f.list(SortKey::taken_at);
  ::unlink(a.c_str());
  f.restart();
  f.list(SortKey::file_name);
  f.list(SortKey::modified_at);
  // A listing by date would have dropped the entry of the deleted image. These two do not even
  // load it, so its text is still on disk below.
  EXPECT_EQ(f.cache->loaded_entries(), 0u);
  EXPECT_FALSE(f.cache->dirty());
  EXPECT_NE(folder_files_text(f.cache_file).find("a.jpg"), std::string::npos);
}

TEST(TakenAtCacheUse, ListingSucceedsWhenTheCacheFolderCannotBeCreated) {
  testing::TempDir dir;
  // A regular file in the middle of the path makes creating the folder fail whatever rights the
  // user running the test has.
  dir.write("blocker", "a file where the folder should be");
  auto cache = load_taken_at_cache(dir.at("blocker/dev.local.orbisk/taken-at-cache.json"));
  const std::string root = dir.mkdir("photos");
  dir.write("photos/a.jpg", fixtures::jpeg_with_exif("2021:01:01 00:00:00"));
  std::atomic<bool> cancel{false};
  auto listing = scan_folder(request_for(root, SortKey::taken_at), cancel, nullptr, nullptr, *cache);
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_EQ(listing->images.size(), 1u);
  // The entry stays usable in memory though it could not be saved.
  EXPECT_EQ(cache->loaded_entries(), 1u);
}

}  // namespace
}  // namespace quorvel::browser
