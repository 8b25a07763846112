/*
 * Runs the photo-folder data functions on temporary folders and checks what is left on disk.
 * Records live in "quorvel" inside a photo folder, and legacy copies may sit in "orbisk" beside
 * it. folder_data_path just looks a record up, while folder_data_dir creates the new folder or
 * moves legacy records into it. A test lays out files, makes its calls and then reads both
 * folders; fs::ScopedFault lets it force an error or slip in a write at a chosen moment.
 */
#include "shell/data_dir.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <thread>

#include "core/file_ops.h"
#include "core/os_error.h"
#include "support/temp_dir.h"

namespace quorvel::shell {
namespace {

using quorvel::testing::exists;
using quorvel::testing::read_all;
using quorvel::testing::TempDir;

// Members are initialised in declaration order, so dir must come first, then photos, then the two
// paths built from it. data and legacy are plain strings; neither folder exists until a test or
// the tested call makes it.
struct PhotoFolder {
  TempDir dir;
  std::string photos = dir.mkdir("photos");
  std::string data = photos + "/quorvel";
  std::string legacy = photos + "/orbisk";
  std::string put(const std::string& relative, const std::string& bytes) const {
    return dir.write("photos/" + relative, bytes);
  }
  // Lists one level, links and subfolders included. A folder that cannot be opened gives an empty
  // set, so an empty result does not prove that the folder exists.
  std::set<std::string> names(const std::string& folder) const {
    std::set<std::string> out;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return out;
    while (auto* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.insert(e->d_name);
    ::closedir(d);
    return out;
  }
};

TEST(FolderDataDir, CreatesTheDataFolderOnFirstWriteOnly) {
  PhotoFolder f;
  // With no copy in either folder, the lookup answers with the legacy path and creates nothing.
  EXPECT_EQ(folder_data_path(f.photos, "a.jpg.json"), f.legacy + "/a.jpg.json");
  EXPECT_FALSE(exists(f.data));
  EXPECT_FALSE(exists(f.legacy));
  auto dir = folder_data_dir(f.photos);
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, f.data);
  EXPECT_TRUE(exists(f.data));
  EXPECT_FALSE(exists(f.legacy));
}

TEST(FolderDataDir, APhotoFolderThatIsNotAFolderIsRefused) {
  PhotoFolder f;
  std::string file = f.put("IMG_0001.JPG", "jpeg");
  // The explicit length 6 keeps the zero byte and the "x" after it. Built from the literal alone,
  // the string would end at "/tmp", which is normally a real folder.
  for (const std::string& path : {file, f.dir.at("missing"), std::string("/tmp\0x", 6)}) {
    auto dir = folder_data_dir(path);
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error(), kPhotoFolderMissing);
  }
  EXPECT_FALSE(exists(f.dir.at("missing")));
  // A link to a photo folder is followed.
  std::string link = f.dir.at("link");
  ASSERT_EQ(::symlink(f.photos.c_str(), link.c_str()), 0);
  EXPECT_TRUE(folder_data_dir(link).ok());
  EXPECT_TRUE(exists(f.data));
}

// With no "quorvel" folder yet, the whole legacy folder becomes it, so subfolders come along. A
// merge into an existing folder leaves subfolders behind.
TEST(FolderDataDir, ALegacyFolderAloneIsRenamedWithEverythingInIt) {
  PhotoFolder f;
  f.put("orbisk/a.jpg.json", "A");
  f.put("orbisk/nksc-backups/x.nksc", "X");
  ASSERT_TRUE(folder_data_dir(f.photos).ok());
  EXPECT_FALSE(exists(f.legacy));
  EXPECT_EQ(read_all(f.data + "/a.jpg.json"), "A");
  EXPECT_EQ(read_all(f.data + "/nksc-backups/x.nksc"), "X");
}

TEST(FolderDataDir, BothFoldersMergeAndTheDataFolderWins) {
  PhotoFolder f;
  f.put("orbisk/a.jpg.json", "old A");
  f.put("orbisk/b.jpg.json", "B");
  f.put("orbisk/sub/c.json", "C");
  ASSERT_EQ(::symlink("/etc/hostname", (f.legacy + "/link.json").c_str()), 0);
  f.put("quorvel/a.jpg.json", "new A");
  // Before the merge the lookup decides per record: a.jpg.json is in both folders and resolves to
  // the new one, b.jpg.json is only in the legacy one and resolves there.
  EXPECT_EQ(folder_data_path(f.photos, "a.jpg.json"), f.data + "/a.jpg.json");
  EXPECT_EQ(folder_data_path(f.photos, "b.jpg.json"), f.legacy + "/b.jpg.json");

  ASSERT_TRUE(folder_data_dir(f.photos).ok());
  EXPECT_EQ(f.names(f.data), (std::set<std::string>{"a.jpg.json", "b.jpg.json"}));
  EXPECT_EQ(read_all(f.data + "/a.jpg.json"), "new A");
  EXPECT_EQ(read_all(f.data + "/b.jpg.json"), "B");
  // The losing copy of a.jpg.json is kept rather than deleted, and the link and the subfolder are
  // not moved.
  EXPECT_EQ(f.names(f.legacy), (std::set<std::string>{"a.jpg.json", "link.json", "sub"}));
}

TEST(FolderDataDir, AnEmptiedLegacyFolderIsRemovedButOneWithOnlyASubfolderStays) {
  PhotoFolder f;
  f.put("orbisk/b.jpg.json", "B");
  f.put("quorvel/a.jpg.json", "A");
  ASSERT_TRUE(folder_data_dir(f.photos).ok());
  EXPECT_FALSE(exists(f.legacy));

  PhotoFolder g;
  g.put("orbisk/sub/x.json", "X");
  g.put("quorvel/a.jpg.json", "A");
  ASSERT_TRUE(folder_data_dir(g.photos).ok());
  EXPECT_EQ(g.names(g.legacy), (std::set<std::string>{"sub"}));
  EXPECT_EQ(g.names(g.data), (std::set<std::string>{"a.jpg.json"}));
}

TEST(FolderDataDir, ALegacyEntryThatIsAFileOrALinkIsLeftAlone) {
  PhotoFolder f;
  f.put("orbisk", "not a folder");
  ASSERT_TRUE(folder_data_dir(f.photos).ok());
  EXPECT_EQ(read_all(f.legacy), "not a folder");

  PhotoFolder g;
  std::string elsewhere = g.dir.mkdir("elsewhere");
  g.dir.write("elsewhere/a.jpg.json", "A");
  ASSERT_EQ(::symlink(elsewhere.c_str(), g.legacy.c_str()), 0);
  ASSERT_TRUE(folder_data_dir(g.photos).ok());
  EXPECT_TRUE(exists(elsewhere + "/a.jpg.json"));
  EXPECT_EQ(g.names(g.data).size(), 0u);
}

TEST(FolderDataDir, AFailedMoveStopsTheMergeAndTheNextCallContinues) {
  PhotoFolder f;
  f.put("orbisk/a.json", "A");
  f.put("orbisk/b.json", "B");
  f.put("quorvel/keep.json", "K");
  {
    // For a rename the hook gets the source path; a nonzero errno makes the operation fail and 0
    // lets it run. Listing order is not fixed, so a.json may or may not have moved before b.json
    // fails, and the checks hold either way.
    fs::ScopedFault fault([&](fs::Op op, std::string_view path) {
      return op == fs::Op::rename && path == f.legacy + "/b.json" ? EXDEV : 0;
    });
    auto dir = folder_data_dir(f.photos);
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error(), os_error_text(EXDEV));
  }
  ASSERT_TRUE(folder_data_dir(f.photos).ok());
  EXPECT_EQ(f.names(f.data), (std::set<std::string>{"a.json", "b.json", "keep.json"}));
  EXPECT_FALSE(exists(f.legacy));
}

TEST(FolderDataDir, ARecordSavedWhileTheMergeRunsIsNeverReplaced) {
  PhotoFolder f;
  f.put("orbisk/a.jpg.json", "stale legacy A");
  f.put("quorvel/other.json", "O");
  // The save of a.jpg lands just before the merge moves the legacy copy.
  bool saved = false;
  // Here the hook injects a write instead of an error. It fires when the merge is already about to
  // move the file, so an earlier check for an existing target would be out of date; the move
  // itself must refuse to overwrite.
  fs::ScopedFault fault([&](fs::Op op, std::string_view path) {
    if (op == fs::Op::rename && path == f.legacy + "/a.jpg.json" && !saved) {
      saved = true;
      EXPECT_TRUE(fs::atomic_write(f.data + "/a.jpg.json", "saved A").ok());
    }
    return 0;
  });
  ASSERT_TRUE(folder_data_dir(f.photos).ok());
  EXPECT_TRUE(saved);
  EXPECT_EQ(read_all(f.data + "/a.jpg.json"), "saved A");
  EXPECT_EQ(read_all(f.legacy + "/a.jpg.json"), "stale legacy A");
}

TEST(FolderDataDir, TwoThreadsSavingAndMergingLoseNoRecord) {
  PhotoFolder f;
  constexpr int kLegacy = 30, kSaves = 60;
  for (int i = 0; i < kLegacy; ++i) f.put("orbisk/legacy-" + std::to_string(i) + ".json", "L" + std::to_string(i));
  auto save = [&](const std::string& name, const std::string& bytes) {
    auto dir = folder_data_dir(f.photos);
    ASSERT_TRUE(dir.ok()) << dir.error();
    ASSERT_TRUE(fs::atomic_write(*dir + "/" + name, bytes).ok());
  };
  // One thread saves new records; the other, like an older program version still
  // writing into "orbisk", leaves stale copies of the same names there and
  // saves records of its own, so merges keep running beside the saves.
  std::thread saver([&] {
    for (int i = 0; i < kSaves; ++i) save("new-" + std::to_string(i) + ".json", "N" + std::to_string(i));
  });
  // If the stale new-5 is merged before the saver writes new-5, the save replaces it; if after,
  // the merge must not replace the save. Both orders end with "N5".
  std::thread merger([&] {
    for (int i = 0; i < kSaves; ++i) {
      // A merge in the other thread may remove the emptied legacy folder between mkdir and the
      // write, so the pair is retried. mkdir's result is ignored because the folder may already
      // exist.
      for (int attempt = 0; attempt < 100; ++attempt) {
        ::mkdir(f.legacy.c_str(), 0755);
        if (fs::atomic_write(f.legacy + "/new-" + std::to_string(i) + ".json", "stale").ok()) break;
      }
      save("own-" + std::to_string(i) + ".json", "M" + std::to_string(i));
    }
  });
  saver.join();
  merger.join();
  ASSERT_TRUE(folder_data_dir(f.photos).ok());
  for (int i = 0; i < kLegacy; ++i)
    EXPECT_EQ(read_all(f.data + "/legacy-" + std::to_string(i) + ".json"), "L" + std::to_string(i));
  for (int i = 0; i < kSaves; ++i) {
    EXPECT_EQ(read_all(f.data + "/new-" + std::to_string(i) + ".json"), "N" + std::to_string(i)) << i;
    EXPECT_EQ(read_all(f.data + "/own-" + std::to_string(i) + ".json"), "M" + std::to_string(i)) << i;
  }
}

// Removing just the current copy would let the lookup fall back to the stale one, and the next
// merge would move that into the data folder.
TEST(RemoveFolderDataFile, RemovesTheRecordAndItsLegacyCopy) {
  PhotoFolder f;
  f.put("orbisk/a.jpg.json", "stale");
  f.put("quorvel/a.jpg.json", "current");
  f.put("orbisk/b.jpg.json", "legacy only");
  ASSERT_TRUE(remove_folder_data_file(f.photos, "a.jpg.json").ok());
  EXPECT_FALSE(exists(f.data + "/a.jpg.json"));
  EXPECT_FALSE(exists(f.legacy + "/a.jpg.json"));
  // Nothing can bring the deleted record back.
  EXPECT_FALSE(exists(folder_data_path(f.photos, "a.jpg.json")));
  ASSERT_TRUE(folder_data_dir(f.photos).ok());
  EXPECT_FALSE(exists(f.data + "/a.jpg.json"));

  ASSERT_TRUE(remove_folder_data_file(f.photos, "b.jpg.json").ok());
  EXPECT_FALSE(exists(folder_data_path(f.photos, "b.jpg.json")));
  // Removing what is not there succeeds, even with the photo folder missing, a case that
  // folder_data_dir refuses.
  EXPECT_TRUE(remove_folder_data_file(f.photos, "never.json").ok());
  EXPECT_TRUE(remove_folder_data_file(f.dir.at("no-such-folder"), "x.json").ok());
}

TEST(RemoveFolderDataFile, AFailedRemovalIsReportedAndLeavesTheRecordVisible) {
  PhotoFolder f;
  f.put("orbisk/a.jpg.json", "stale");
  f.put("quorvel/a.jpg.json", "current");
  {
    // Every file removal fails, whichever copy is tried first, so both copies stay.
    fs::ScopedFault fault([](fs::Op op, std::string_view) { return op == fs::Op::remove_file ? EROFS : 0; });
    auto removed = remove_folder_data_file(f.photos, "a.jpg.json");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error(), os_error_text(EROFS));
  }
  EXPECT_EQ(read_all(folder_data_path(f.photos, "a.jpg.json")), "current");
  // Empty names, dot names and names with a separator are refused, so a name cannot lead outside
  // the data folder.
  for (const char* bad : {"", ".", "..", "../photos/x.json", "a/b.json"})
    EXPECT_FALSE(remove_folder_data_file(f.photos, bad).ok()) << bad;
}

}  // namespace
}  // namespace quorvel::shell
