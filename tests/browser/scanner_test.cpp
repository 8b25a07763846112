/*
 * Runs the folder scan on temporary folders and compares images, subfolders, fingerprints,
 * progress messages and errors with values worked out by hand. Expected fingerprints come from a
 * separate SipHash written here and fed bytes laid out by each test, so the scanner is not checked
 * against itself. A scan takes a cancel flag and a capture time cache owned by the test, and its
 * two channels may be null. Sorting is checked on made-up entries and again on real files. Window
 * jobs and refreshing, which reuses a listing's fingerprint, are covered too.
 */
#include "browser/scanner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "browser/image_names.h"
#include "listing_helpers.h"
#include "photo_fixtures.h"
#include "support/temp_dir.h"

namespace quorvel::browser {
namespace {

using namespace testing_helpers;
using Strings = std::vector<std::string>;

// An independent SipHash (parameterised rounds) over one whole message.
std::uint64_t reference_siphash(std::string_view m, int c_rounds, int d_rounds, std::uint64_t k0 = 0,
                                std::uint64_t k1 = 0) {
  // `b` must lie between 1 and 63, as a shift by 64 would be undefined.
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
  auto sipround = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const std::size_t n = m.size();
  // The part made of full 8-byte words: 15 bytes give 8 here and leave 7 for the last word.
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t word = 0;
    // Words are read low byte first. The cast to unsigned char matters for bytes from 0x80 up,
    // such as the 0xFF separators, which could otherwise be sign-extended over the rest of the
    // word.
    for (int j = 0; j < 8; ++j) word |= std::uint64_t(static_cast<unsigned char>(m[i + j])) << (8 * j);
    v3 ^= word;
    for (int r = 0; r < c_rounds; ++r) sipround();
    v0 ^= word;
  }
  // The closing word holds the low byte of the length on top and up to seven left-over bytes
  // below, so the two cannot collide. It is mixed in even when nothing is left over, which is how
  // an empty message still gets hashed.
  std::uint64_t last = std::uint64_t(n & 0xFF) << 56;
  for (std::size_t j = 0; j < n % 8; ++j) last |= std::uint64_t(static_cast<unsigned char>(m[whole + j])) << (8 * j);
  v3 ^= last;
  for (int r = 0; r < c_rounds; ++r) sipround();
  v0 ^= last;
  // Marks the change from absorbing the message to the final rounds.
  v2 ^= 0xFF;
  for (int r = 0; r < d_rounds; ++r) sipround();
  return v0 ^ v1 ^ v2 ^ v3;
}

void put_u64(std::string& out, std::uint64_t v) {
  // Low byte first whatever the machine's own order, so 2 becomes 02 followed by seven zero bytes.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string hex(std::uint64_t v) {
  // Sixteen digits and the closing NUL. Leading zeros are kept, so 255 gives "00000000000000ff".
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(v));
  return buffer;
}

TEST(FolderFingerprint, ReferenceSipHashMatchesThePublishedVectors) {
  // SipHash-2-4, key 00..0f: the first vectors of the reference implementation.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // Empty input exercises the closing word alone; the one-byte message below adds a left-over
  // byte. Neither reaches the loop over full words.
  EXPECT_EQ(reference_siphash("", 2, 4, k0, k1), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(reference_siphash(std::string(1, '\0'), 2, 4, k0, k1), 0x74f839c593dc67fdULL);
}

TEST(FolderFingerprint, BytesOfTheListingAgainstAnIndependentDigest) {
  testing::TempDir dir;
  const std::string root = dir.mkdir("photos");
  dir.write("photos/b.jpg", "bb");
  dir.write("photos/a.NEF", "aaaa");
  dir.mkdir("photos/z-sub");
  dir.mkdir("photos/a-sub");
  // Times are set after all writing, since a write would move them again.
  set_mtime(root + "/b.jpg", 1700000000, 123456789);
  set_mtime(root + "/a.NEF", 1600000000, 5);
  TakenAtCache cache;
  std::atomic<bool> cancel{false};
  // Sorted by time descending, b.jpg would come first. The bytes below still start with a.NEF, so
  // the fingerprint has to use its own order by path.
  auto listing = scan_folder(request_for(root, SortKey::modified_at, SortDirection::desc), cancel, nullptr, nullptr, cache);
  ASSERT_TRUE(listing.ok()) << listing.error();

  std::string bytes;
  // The digest covers the number of images, a record for each, the number of subfolders and their
  // paths. Counts and flags take 8 bytes each.
  put_u64(bytes, 2);
  for (auto [name, size, seconds, nanos] : {std::tuple{"a.NEF", 4, 1600000000ULL, 5u},
                                            std::tuple{"b.jpg", 2, 1700000000ULL, 123456789u}}) {
    bytes += root + "/" + name;
    // 0xFF never occurs in UTF-8 text, so it ends a path without any doubt about where the next
    // field starts.
    bytes.push_back('\xFF');
    // This 1 says that a stamp exists, and the one after the size that the stamp has a time.
    // Seconds take 8 bytes and nanoseconds 4.
    put_u64(bytes, 1);
    put_u64(bytes, size);
    put_u64(bytes, 1);
    put_u64(bytes, seconds);
    put_u32(bytes, nanos);
  }
  put_u64(bytes, 2);
  for (const char* sub : {"a-sub", "z-sub"}) {
    bytes += root + "/" + sub;
    bytes.push_back('\xFF');
  }
  // The fingerprint uses one round per word and three at the end, unlike the 2 and 4 of the
  // vectors checked above.
  EXPECT_EQ(listing->fingerprint, hex(reference_siphash(bytes, 1, 3)));
  EXPECT_EQ(listing->subdirs, (Strings{root + "/a-sub", root + "/z-sub"}));

  // An image without a stamp and one from before 1970.
  StampedImages odd = {{"/p/x.jpg", std::nullopt}, {"/p/y.jpg", FileStamp{7, std::nullopt}}};
  std::string odd_bytes;
  put_u64(odd_bytes, 2);
  odd_bytes += "/p/x.jpg\xFF";
  // A missing stamp is a single zero flag, with no size or time after it.
  put_u64(odd_bytes, 0);
  odd_bytes += "/p/y.jpg\xFF";
  put_u64(odd_bytes, 1);
  put_u64(odd_bytes, 7);
  put_u64(odd_bytes, 0);
  // This is the number of subfolders. The zero before it is y.jpg's missing time, which has no
  // seconds or nanoseconds after it.
  put_u64(odd_bytes, 0);
  EXPECT_EQ(folder_fingerprint(odd, {}), hex(reference_siphash(odd_bytes, 1, 3)));
}

TEST(FolderFingerprint, DependsOnTheFilesAndThePathTextButNotTheSort) {
  testing::TempDir dir;
  const std::string root = dir.mkdir("photos");
  dir.write("photos/a.jpg", "a");
  dir.write("photos/b.png", "b");
  TakenAtCache cache;
  std::atomic<bool> cancel{false};
  auto fingerprint_of = [&](const std::string& path, SortKey key = SortKey::file_name,
                            SortDirection direction = SortDirection::asc) {
    auto listing = scan_folder(request_for(path, key, direction), cancel, nullptr, nullptr, cache);
    EXPECT_TRUE(listing.ok());
    // The lambda returns a value, so it cannot use ASSERT. A failed scan is reported by the EXPECT
    // and yields an empty text.
    return listing.ok() ? listing->fingerprint : std::string();
  };
  const std::string base = fingerprint_of(root);
  EXPECT_EQ(base.size(), 16u);
  EXPECT_EQ(fingerprint_of(root, SortKey::modified_at, SortDirection::desc), base);
  EXPECT_EQ(fingerprint_of(root, SortKey::taken_at), base);

  // A trailing separator gives the same image paths; a different spelling does not.
  auto with_slash = scan_folder(request_for(root + "/"), cancel, nullptr, nullptr, cache);
  ASSERT_TRUE(with_slash.ok());
  EXPECT_EQ(with_slash->fingerprint, base);
  // `dir` repeats the request as given, while the image paths are joined without a doubled
  // separator.
  EXPECT_EQ(with_slash->dir, root + "/");
  EXPECT_EQ(with_slash->images, (Strings{root + "/a.jpg", root + "/b.png"}));
  // The doubled slash reaches the same folder, but it stays in the image paths and so changes the
  // hashed text.
  EXPECT_NE(fingerprint_of(dir.path() + "//photos"), base);

  set_mtime(root + "/a.jpg", 1000, 1);
  const std::string touched = fingerprint_of(root);
  EXPECT_NE(touched, base);
  dir.write("photos/a.jpg", "longer");
  // The earlier time is put back, so that the size is the only thing that differs from the touched
  // state.
  set_mtime(root + "/a.jpg", 1000, 1);
  EXPECT_NE(fingerprint_of(root), touched);
  ::rename((root + "/b.png").c_str(), (root + "/c.png").c_str());
  const std::string renamed = fingerprint_of(root);
  dir.write("photos/d.webp", "d");
  EXPECT_NE(fingerprint_of(root), renamed);
}

TEST(ImageNames, ExtensionsStemsAndExclusions) {
  // Extensions are given without the dot and match in any letter case.
  for (const char* listed : {"jpg", "JPEG", "png", "tif", "TIFF", "webp", "avif", "heic", "HEIF", "nef", "CR3", "3fr",
                             "x3f", "Kdc"})
    EXPECT_TRUE(is_listed_image_extension(listed)) << listed;
  for (const char* other : {"", "gif", "json", "mp4", "jpe", "nefx", "tmp"})
    EXPECT_FALSE(is_listed_image_extension(other)) << other;

  struct Stem { const char* path; std::optional<std::string> stem; };
  // Only ASCII letters are lowered, so the capital umlaut stays. The last dot splits off the
  // extension, but a leading dot belongs to the name. Paths without a file name, or with one that
  // is not UTF-8, have no stem.
  for (const auto& c : {Stem{"/p/IMG_1.NEF", "img_1"}, Stem{"/p/Ärger.JPG", "Ärger"}, Stem{"/p/photo.", "photo"},
                        Stem{"/p/.hidden", ".hidden"}, Stem{"/p/a.b.JPG", "a.b"}, Stem{"/p/..", std::nullopt},
                        Stem{"/", std::nullopt}, Stem{"/p/bad\xFF.jpg", std::nullopt}})
    EXPECT_EQ(file_stem_lower(c.path), c.stem) << c.path;

  // Two exact names, a prefix that counts even with nothing after it, names with a leading dot,
  // and names that are not UTF-8.
  for (const char* excluded : {"quorvel", "orbisk", "quorvel.backup_20240101_120000", "orbisk.backup_", ".git", "bad\xFE"})
    EXPECT_TRUE(is_excluded_folder_name(excluded)) << excluded;
  // The exact names are case-sensitive, and "quorvel.backup" lacks the underscore that completes
  // the prefix.
  for (const char* kept : {"Quorvel", "ORBISK", "quorvel.backup", "my quorvel", "2024"})
    EXPECT_FALSE(is_excluded_folder_name(kept)) << kept;
}

TEST(FolderListing, EmptyFolderProgressAndFingerprint) {
  testing::TempDir dir;
  TakenAtCache cache;
  std::atomic<bool> cancel{false};
  RecordingChannel progress, initial;
  auto listing = scan_folder(request_for(dir.path()), cancel, &progress, &initial, cache);
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_TRUE(listing->images.empty());
  EXPECT_TRUE(listing->subdirs.empty());
  std::string bytes;
  // No images and no subfolders still hash as two zero counts, so an empty folder has an ordinary
  // fingerprint.
  put_u64(bytes, 0);
  put_u64(bytes, 0);
  EXPECT_EQ(listing->fingerprint, hex(reference_siphash(bytes, 1, 3)));
  Strings texts;
  for (const auto& m : progress.messages()) texts.push_back(to_json_text(m));
  // Each stage reports even with nothing to do. The scan and sort stages have no known total and
  // send null, while the metadata stage knows its total of 0.
  EXPECT_EQ(texts, (Strings{R"({"stage":"scan","completed":0,"total":null})",
                            R"({"stage":"metadata","completed":0,"total":0})",
                            R"({"stage":"sort","completed":0,"total":null})"}));
  EXPECT_TRUE(initial.messages().empty());
}

TEST(FolderListing, ParentAndReplyShape) {
  testing::TempDir dir;
  const std::string root = dir.mkdir("photos");
  TakenAtCache cache;
  std::atomic<bool> cancel{false};
  auto listing = scan_folder(request_for(root + "/"), cancel, nullptr, nullptr, cache);
  ASSERT_TRUE(listing.ok());
  // The trailing separator must not count as a level of its own, or the parent would be the folder
  // itself.
  EXPECT_EQ(listing->parent, dir.path());
  auto top = scan_folder(request_for("/"), cancel, nullptr, nullptr, cache);
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top->parent, std::nullopt);
  // Comparing text fixes the order of the keys, and shows that a missing parent is written as null
  // and not left out.
  EXPECT_EQ(to_json_text(folder_listing_json(FolderListing{"/p", std::nullopt, {"/p/s"}, {"/p/a.jpg"}, "00000000000000ff"})),
            R"({"dir":"/p","parent":null,"subdirs":["/p/s"],"images":["/p/a.jpg"],"fingerprint":"00000000000000ff"})");
}

TEST(FolderListing, NotADirectory) {
  testing::TempDir dir;
  const std::string file = dir.write("a.jpg", "x");
  TakenAtCache cache;
  std::atomic<bool> cancel{false};
  for (const std::string& path : {file, dir.at("missing"), std::string()}) {
    auto listing = scan_folder(request_for(path), cancel, nullptr, nullptr, cache);
    ASSERT_FALSE(listing.ok());
    EXPECT_EQ(listing.error(), "not a directory: " + path);
  }
}

TEST(FolderListing, RawFilesHideTheirJpegsAndNamesDecideTheRest) {
  testing::TempDir dir;
  const std::string root = dir.mkdir("photos");
  // IMG_1.NEF hides img_1.jpg because stems are compared in lower case. A TIFF is not RAW, so both
  // IMG_2 files stay. ".IMG_3.NEF" is a dot file and hides nothing. IMG_4.CR3 hides the JPEG but
  // not the PNG of the same stem.
  for (const char* name : {"IMG_1.NEF", "img_1.jpg", "IMG_2.tif", "IMG_2.jpg", ".IMG_3.NEF", "IMG_3.jpg",
                           "IMG_4.CR3", "IMG_4.JPEG", "IMG_4.png", "photo.JPEG", "photo.", "photo", ".hidden.jpg",
                           "notes.txt", "clip.mp4", "shot.HEIC", "shot.avif", "scan.TIFF", "x.webp", "a.dng"})
    dir.write(std::string("photos/") + name, "x");
  // "folder.jpg" has an image extension but is a folder, so it must appear among the subfolders
  // and not the images.
  for (const char* name : {"quorvel", "orbisk", "quorvel.backup_20240101_120000", "orbisk.backup_x", ".git",
                           "Quorvel", "folder.jpg", "sub"})
    dir.mkdir(std::string("photos/") + name);
  dir.write("photos/quorvel/inside.jpg", "x");
  dir.write("photos/sub/IMG_1.jpg", "x");  // a RAW file elsewhere does not hide it
  dir.write(std::string("photos/bad-\xFF-name.jpg"), "x");
  dir.mkdir(std::string("photos/bad-\xFE-folder"));
  ::symlink((root + "/x.webp").c_str(), (root + "/linked.jpg").c_str());
  ::symlink((root + "/missing.jpg").c_str(), (root + "/dangling.jpg").c_str());
  ::symlink((root + "/sub").c_str(), (root + "/linked-folder").c_str());
  ::symlink((root + "/sub").c_str(), (root + "/.hidden-link").c_str());

  TakenAtCache cache;
  std::atomic<bool> cancel{false};
  auto listing = scan_folder(request_for(root), cancel, nullptr, nullptr, cache);
  ASSERT_TRUE(listing.ok()) << listing.error();
  // A link to an image is listed under its own name, and the dangling one is left out. Capitals
  // sort first, which also puts "shot.HEIC" before "shot.avif".
  EXPECT_EQ(relative(listing->images, root),
            (Strings{"IMG_1.NEF", "IMG_2.jpg", "IMG_2.tif", "IMG_3.jpg", "IMG_4.CR3", "IMG_4.png", "a.dng",
                     "linked.jpg", "photo.JPEG", "scan.TIFF", "shot.HEIC", "shot.avif", "x.webp"}));
  EXPECT_EQ(relative(listing->subdirs, root), (Strings{"Quorvel", "folder.jpg", "linked-folder", "sub"}));

  auto recursive = scan_folder(request_for(root, SortKey::file_name, SortDirection::asc, true), cancel, nullptr,
                               nullptr, cache);
  ASSERT_TRUE(recursive.ok()) << recursive.error();
  auto images = relative(recursive->images, root);
  // sub is reached twice (directly and through the link) but read once.
  EXPECT_EQ(std::count_if(images.begin(), images.end(), [](const std::string& p) { return p.ends_with("IMG_1.jpg"); }),
            1);
  EXPECT_EQ(std::count(images.begin(), images.end(), "quorvel/inside.jpg"), 0);
  // Walking deeper adds images but no subfolders: the list keeps the same immediate ones as the
  // flat listing.
  EXPECT_EQ(relative(recursive->subdirs, root), relative(listing->subdirs, root));
}

TEST(FolderListing, RecursiveWalkReadsALoopOnceAndKeepsOnlyImmediateSubfolders) {
  testing::TempDir dir;
  const std::string root = dir.mkdir("photos");
  dir.write("photos/a/b/deep.jpg", "x");
  dir.write("photos/a/top.jpg", "x");
  dir.write("photos/a/b/RAW_1.ARW", "x");
  dir.write("photos/a/b/raw_1.jpeg", "x");
  // The RAW file of the same stem is two levels down. Hiding works within one folder, so this JPEG
  // must stay listed.
  dir.write("photos/RAW_1.jpg", "x");
  ::symlink(root.c_str(), (root + "/a/b/back-to-root").c_str());
  TakenAtCache cache;
  std::atomic<bool> cancel{false};
  auto listing =
      scan_folder(request_for(root, SortKey::file_name, SortDirection::asc, true), cancel, nullptr, nullptr, cache);
  ASSERT_TRUE(listing.ok()) << listing.error();
  // The order goes by file name and not by the whole path, so RAW_1.jpg from the root stands
  // between two files from a/b.
  EXPECT_EQ(relative(listing->images, root), (Strings{"a/b/RAW_1.ARW", "RAW_1.jpg", "a/b/deep.jpg", "a/top.jpg"}));
  EXPECT_EQ(relative(listing->subdirs, root), (Strings{"a"}));

  auto flat = scan_folder(request_for(root), cancel, nullptr, nullptr, cache);
  ASSERT_TRUE(flat.ok());
  EXPECT_EQ(relative(flat->images, root), (Strings{"RAW_1.jpg"}));
}

TEST(FolderListing, DanglingLinkIsNeitherWalkedNorASubfolder) {
  testing::TempDir dir;
  const std::string root = dir.mkdir("photos");
  dir.mkdir("photos/sub");
  ::symlink((root + "/gone").c_str(), (root + "/dangling").c_str());
  TakenAtCache cache;
  std::atomic<bool> cancel{false};
  auto listing =
      scan_folder(request_for(root, SortKey::file_name, SortDirection::asc, true), cancel, nullptr, nullptr, cache);
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_EQ(relative(listing->subdirs, root), (Strings{"sub"}));
}

ListingEntry entry(std::string name, std::optional<std::int64_t> modified, std::optional<std::int64_t> taken,
                   std::string folder = "/p") {
  // The path and name are filled in by the real constructor function; the times are then set by
  // hand, so no file is needed.
  ListingEntry e = make_listing_entry(folder + "/" + name, name);
  e.modified_at = modified;
  e.taken_at = taken;
  return e;
}

TEST(ListingOrder, ComparatorTable) {
  // Chosen for ties and gaps: three entries share the time 200, two of them also share a name and
  // differ only by folder, and some lack one or both times.
  const std::vector<ListingEntry> entries = {
      entry("b.jpg", 200, std::nullopt), entry("a.jpg", 200, 50),        entry("c.jpg", std::nullopt, std::nullopt),
      entry("A.jpg", 100, 300),          entry("d.jpg", 300, std::nullopt), entry("ab", std::nullopt, 10),
      entry("a", 150, std::nullopt),     entry("b.jpg", 200, std::nullopt, "/o"),
  };
  struct Case { SortKey key; SortDirection direction; Strings order; };
  const Case cases[] = {
      {SortKey::file_name, SortDirection::asc,
       {"/p/A.jpg", "/p/a", "/p/a.jpg", "/p/ab", "/o/b.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg"}},
      {SortKey::file_name, SortDirection::desc,
       {"/p/d.jpg", "/p/c.jpg", "/o/b.jpg", "/p/b.jpg", "/p/ab", "/p/a.jpg", "/p/a", "/p/A.jpg"}},
      // Equal times: file name ascending, then path, in both directions; no key: last.
      {SortKey::modified_at, SortDirection::asc,
       {"/p/A.jpg", "/p/a", "/p/a.jpg", "/o/b.jpg", "/p/b.jpg", "/p/d.jpg", "/p/ab", "/p/c.jpg"}},
      {SortKey::modified_at, SortDirection::desc,
       {"/p/d.jpg", "/p/a.jpg", "/o/b.jpg", "/p/b.jpg", "/p/a", "/p/A.jpg", "/p/ab", "/p/c.jpg"}},
      // Capture time, else the modification time; neither: last.
      {SortKey::taken_at, SortDirection::asc,
       {"/p/ab", "/p/a.jpg", "/p/a", "/o/b.jpg", "/p/b.jpg", "/p/A.jpg", "/p/d.jpg", "/p/c.jpg"}},
      {SortKey::taken_at, SortDirection::desc,
       {"/p/A.jpg", "/p/d.jpg", "/o/b.jpg", "/p/b.jpg", "/p/a", "/p/a.jpg", "/p/ab", "/p/c.jpg"}},
  };
  // A fixed seed repeats the same shuffles on each run, so a failure can be reproduced.
  std::mt19937 shuffle_seed(7);
  for (const auto& c : cases) {
    // The path settles the last tie, so the order is total and each shuffle must end in the same
    // result, even though std::sort does not keep equal entries in place.
    for (int round = 0; round < 4; ++round) {
      auto sorted = entries;
      std::shuffle(sorted.begin(), sorted.end(), shuffle_seed);
      std::sort(sorted.begin(), sorted.end(), [&](const ListingEntry& a, const ListingEntry& b) {
        return compare_listing_entries(a, b, c.key, c.direction);
      });
      Strings paths;
      for (const auto& e : sorted) paths.push_back(e.path);
      EXPECT_EQ(paths, c.order) << static_cast<int>(c.key) << "/" << static_cast<int>(c.direction);
    }
  }
}

TEST(ListingOrder, SortKeysOfARealFolder) {
  testing::TempDir dir;
  const std::string root = dir.mkdir("photos");
  dir.write("photos/c.jpg", fixtures::jpeg_with_exif("2021:01:01 00:00:00"));
  dir.write("photos/a.jpg", fixtures::jpeg_with_exif("2023:01:01 00:00:00"));
  dir.write("photos/b.png", "no exif");
  // A bare TIFF structure is enough to serve as a RAW file with a capture date.
  dir.write("photos/d.NEF", fixtures::exif_tiff("2020:01:01 00:00:00"));
  set_mtime(root + "/c.jpg", 1500000000);
  set_mtime(root + "/a.jpg", 1400000000);
  set_mtime(root + "/b.png", 1650000000);  // 2022-04-15: between the two JPEG dates
  // 999 nanoseconds are too little for the sort to tell apart. c.jpg and d.NEF count as equal and
  // fall back to name ascending, which is why c.jpg comes first in both directions below.
  set_mtime(root + "/d.NEF", 1500000000, 999);
  TakenAtCache cache;
  std::atomic<bool> cancel{false};
  auto names = [&](SortKey key, SortDirection direction) {
    auto listing = scan_folder(request_for(root, key, direction), cancel, nullptr, nullptr, cache);
    EXPECT_TRUE(listing.ok());
    return listing.ok() ? relative(listing->images, root) : Strings{};
  };
  EXPECT_EQ(names(SortKey::file_name, SortDirection::asc), (Strings{"a.jpg", "b.png", "c.jpg", "d.NEF"}));
  EXPECT_EQ(names(SortKey::modified_at, SortDirection::asc), (Strings{"a.jpg", "c.jpg", "d.NEF", "b.png"}));
  EXPECT_EQ(names(SortKey::modified_at, SortDirection::desc), (Strings{"b.png", "c.jpg", "d.NEF", "a.jpg"}));
  // b.png has no capture date, so its modification time in 2022 places it between c.jpg of 2021
  // and a.jpg of 2023.
  EXPECT_EQ(names(SortKey::taken_at, SortDirection::asc), (Strings{"d.NEF", "c.jpg", "b.png", "a.jpg"}));
  EXPECT_EQ(names(SortKey::taken_at, SortDirection::desc), (Strings{"a.jpg", "b.png", "c.jpg", "d.NEF"}));
}

TEST(FolderListing, EarlyListingOnlyForCaptureTimeOnRequest) {
  testing::TempDir dir;
  const std::string root = dir.mkdir("photos");
  dir.write("photos/b.jpg", fixtures::jpeg_with_exif("2021:01:01 00:00:00"));
  dir.write("photos/a.jpg", fixtures::jpeg_with_exif("2023:01:01 00:00:00"));
  dir.mkdir("photos/sub");
  TakenAtCache cache;
  std::atomic<bool> cancel{false};
  struct Case { SortKey key; bool initial_display; bool expected; };
  // The early listing needs both the capture time key and the request flag; the other cases lack
  // one of the two.
  for (const auto& c : {Case{SortKey::taken_at, true, true}, Case{SortKey::taken_at, false, false},
                        Case{SortKey::file_name, true, false}, Case{SortKey::modified_at, true, false}}) {
    RecordingChannel progress, initial;
    auto request = request_for(root, c.key, SortDirection::asc);
    request.initial_display = c.initial_display;
    auto listing = scan_folder(request, cancel, &progress, &initial, cache);
    ASSERT_TRUE(listing.ok());
    auto messages = initial.messages();
    ASSERT_EQ(messages.size(), c.expected ? 1u : 0u);
    if (c.expected) {
      // The early message is in file name order and carries the final fingerprint. The finished
      // listing swaps the two images, since b.jpg was taken in 2021 and a.jpg in 2023.
      EXPECT_EQ(messages[0], folder_listing_json(FolderListing{root, dir.path(), {root + "/sub"},
                                                               {root + "/a.jpg", root + "/b.jpg"},
                                                               listing->fingerprint}));
      EXPECT_EQ(listing->images, (Strings{root + "/b.jpg", root + "/a.jpg"}));
    }
    const auto sent = progress.messages();
    const std::string key_stage = c.key == SortKey::taken_at ? "takenAt" : "metadata";
    EXPECT_EQ(sent.front()["stage"], "scan");
    EXPECT_EQ(sent.back()["stage"], "sort");
    // Searching from the back finds the last report of the key stage, which must have reached both
    // images. The subfolder is not counted.
    auto last_key = std::find_if(sent.rbegin(), sent.rend(), [&](const Json& m) { return m["stage"] == key_stage; });
    ASSERT_NE(last_key, sent.rend());
    EXPECT_EQ((*last_key)["completed"], 2);
    EXPECT_EQ((*last_key)["total"], 2);
  }
}

TEST(FolderListing, CancelledListingFailsWithTheMessage) {
  testing::TempDir dir;
  dir.write("a.jpg", "x");
  TakenAtCache cache;
  // The flag is set before the scan begins, so even a folder with one image must fail instead of
  // giving a partial listing.
  std::atomic<bool> cancel{true};
  auto listing = scan_folder(request_for(dir.path(), SortKey::taken_at), cancel, nullptr, nullptr, cache);
  ASSERT_FALSE(listing.ok());
  EXPECT_EQ(listing.error(), "フォルダ読み込みをキャンセルしました");
}

TEST(FolderListing, CancelledWhileReadingCaptureTimes) {
  // The flag is set from inside the key stage (by its first progress message);
  // the remaining images are skipped and the listing fails.
  testing::TempDir dir;
  // Fifty images leave work to be skipped once the first progress message has raised the flag.
  for (int i = 0; i < 50; ++i) dir.write("img" + std::to_string(i) + ".jpg", fixtures::jpeg_with_exif("2021:01:01 00:00:00"));
  TakenAtCache cache;
  std::atomic<bool> cancel{false};
  struct CancellingChannel : platform::Channel {
    std::atomic<bool>* flag;
    void send(const Json& m) override {
      if (m["stage"] == "takenAt") flag->store(true);
    }
  } channel;
  // The pointer has no initial value, so it must be set before the scan can send anything.
  channel.flag = &cancel;
  auto listing = scan_folder(request_for(dir.path(), SortKey::taken_at), cancel, &channel, nullptr, cache);
  ASSERT_FALSE(listing.ok());
  EXPECT_EQ(listing.error(), "フォルダ読み込みをキャンセルしました");
  // The cache must still report no loaded entries after the cancelled run.
  EXPECT_EQ(cache.loaded_entries(), 0u);
}

TEST(BrowseJobs, ANewListingCancelsTheWindowsPreviousOne) {
  auto jobs = std::make_shared<shell::BrowseJobs>();
  auto first = BrowseJobGuard::begin(jobs, "main");
  ASSERT_TRUE(first.ok());
  auto other_window = BrowseJobGuard::begin(jobs, "contact-sheet");
  ASSERT_TRUE(other_window.ok());
  // Jobs are kept by window name, so starting one for another window leaves this flag alone.
  EXPECT_FALSE(first->cancel_flag().load());
  {
    auto second = BrowseJobGuard::begin(jobs, "main");
    ASSERT_TRUE(second.ok());
    // Starting again under the same name raises the older job's flag, and the new job begins with
    // its own flag clear.
    EXPECT_TRUE(first->cancel_flag().load());
    EXPECT_FALSE(second->cancel_flag().load());
    EXPECT_FALSE(other_window->cancel_flag().load());
    first->finish();  // the older one ends: the newer entry stays
    EXPECT_EQ((*jobs->by_window.lock())->count("main"), 1u);
  }
  // The newer guard went out of scope at the brace above, which removes its entry. The guard of
  // the other window still lives, so its entry remains.
  EXPECT_EQ((*jobs->by_window.lock())->count("main"), 0u);
  EXPECT_EQ((*jobs->by_window.lock())->count("contact-sheet"), 1u);
}

TEST(FolderRefresh, NullWhileUnchanged) {
  testing::TempDir dir;
  const std::string root = dir.mkdir("photos");
  dir.write("photos/IMG_1.NEF", fixtures::exif_tiff("2020:01:01 00:00:00"));
  dir.write("photos/b.jpg", fixtures::jpeg_with_exif("2021:01:01 00:00:00"));
  TakenAtCache cache;
  std::atomic<bool> cancel{false};
  auto listing = scan_folder(request_for(root), cancel, nullptr, nullptr, cache);
  ASSERT_TRUE(listing.ok());
  auto refresh = [&](std::string_view fingerprint, SortKey key = SortKey::file_name) {
    return refresh_folder(request_for(root, key), fingerprint, cache);
  };
  // A refresh has three outcomes: an error, success without a value when the fingerprint still
  // matches, and success with a full listing.
  auto same = refresh(listing->fingerprint);
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->has_value());
  // A fingerprint that does not match brings back the full listing, equal to what the scan gave.
  auto forced = refresh("");
  ASSERT_TRUE(forced.ok());
  ASSERT_TRUE(forced->has_value());
  EXPECT_EQ((*forced)->images, listing->images);
  EXPECT_EQ((*forced)->fingerprint, listing->fingerprint);

  // A JPEG beside the RAW file stays hidden: nothing changed.
  dir.write("photos/img_1.JPG", "x");
  EXPECT_FALSE(refresh(listing->fingerprint)->has_value());

  // A new subfolder changes the fingerprint, with or without image changes.
  dir.mkdir("photos/new");
  auto with_folder = refresh(listing->fingerprint);
  ASSERT_TRUE(with_folder.ok() && with_folder->has_value());
  EXPECT_EQ((*with_folder)->subdirs, (Strings{root + "/new"}));

  // A touched image gives a full listing sorted by the requested key.
  set_mtime(root + "/b.jpg", 1234);
  // Compared with the fingerprint from the previous step, so only the touched time can count as
  // the change.
  auto touched = refresh((*with_folder)->fingerprint, SortKey::taken_at);
  ASSERT_TRUE(touched.ok() && touched->has_value());
  // b.jpg now has a modification time in 1970 but stays second, because its capture date of 2021
  // decides the order.
  EXPECT_EQ((*touched)->images, (Strings{root + "/IMG_1.NEF", root + "/b.jpg"}));
  EXPECT_NE((*touched)->fingerprint, (*with_folder)->fingerprint);

  std::filesystem::remove_all(root);
  // A folder that has vanished is an error and must not be mistaken for an unchanged one.
  auto gone = refresh((*touched)->fingerprint);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "not a directory: " + root);
}

}  // namespace
}  // namespace quorvel::browser
