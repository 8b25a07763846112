/*
 * Checks how the edit records of a photo folder are backed up, listed, restored and deleted, first
 * through the functions and then through the application's commands. A backup is a folder beside
 * the data folder with the time in its name, and a restore first makes one of the current records.
 * Failures are brought about by a fault hook or a really full file system, and the restore tests
 * then read the records back to see that none was lost.
 */
#include "records/backup.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/file_ops.h"
#include "core/os_error.h"
#include "shell/update_coordination.h"
#include "support/command_harness.h"
#include "support/temp_dir.h"

namespace quorvel::records {
namespace {

// 2024-01-02 03:04:05 in the local time zone of the test run.
std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  // The year counts from 1900 and the month from 0, so 2024 and 1 become 124 and 0.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // With -1 mktime works out for itself whether summer time applies, so the hour is taken as the
  // local clock shows it.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  // The iterator promises no order, hence the sort before the names are compared with a fixed
  // list. Subfolders are named too, but not entered.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(EditDataBackup, CopiesTheJsonFilesButTheHashCache) {
  testing::TempDir dir;
  dir.write("quorvel/a.jpg.json", "{\"rating\":3}");
  dir.write("quorvel/focus_scores.json", "{}");
  dir.write("quorvel/hashes.json", "{}");
  dir.write("quorvel/notes.txt", "x");
  // A folder whose name ends in .json is not a record, and it has to be missing from the copied
  // names below.
  dir.mkdir("quorvel/nksc-backups.json");
  const std::time_t when = local_time(2024, 1, 2, 3, 4, 5);

  auto first = backup_edit_data(dir.path(), when);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, dir.at("quorvel.backup_20240102_030405"));
  EXPECT_EQ(names_in(*first), (std::vector<std::string>{"a.jpg.json", "focus_scores.json"}));
  EXPECT_EQ(testing::read_all(*first + "/a.jpg.json"), "{\"rating\":3}");
  // The same second gives the same name, which is now taken, so the second backup gets the suffix
  // _2.
  EXPECT_EQ(*backup_edit_data(dir.path(), when), dir.at("quorvel.backup_20240102_030405_2"));

  dir.write("quorvel.backup_20240102_030405_2/extra.bin", "12345");
  // As a byte, the letter o (0x6F) is greater than the digit 2 (0x32), so this undated folder
  // leads the descending list.
  dir.mkdir("orbisk.backup_odd");
  // Without a backup name this folder stays out of the list, so three entries are expected and not
  // four.
  dir.mkdir("other");
  const auto listed = list_edit_data_backups(dir.path());
  ASSERT_EQ(listed.size(), 3u);
  // Descending by the time text as bytes: a name without a date sorts by its whole name.
  EXPECT_EQ(listed[0].timestamp, "orbisk.backup_odd");
  EXPECT_EQ(listed[0].file_count, 0u);
  EXPECT_EQ(listed[1].name, "quorvel.backup_20240102_030405_2");  // the suffixed one of the same second first
  EXPECT_EQ(listed[1].timestamp, "2024-01-02 03:04:05");
  EXPECT_EQ(listed[1].file_count, 3u);  // every file counts, also those not ending in .json
  // These are the 12 bytes of a.jpg.json, the 2 of focus_scores.json and the 5 of extra.bin.
  EXPECT_EQ(listed[1].size_bytes, 12u + 2u + 5u);
  EXPECT_EQ(listed[2].name, "quorvel.backup_20240102_030405");
  // Comparing the text fixes the key names and their order as well as the values; 12 + 2 bytes
  // give the 14.
  EXPECT_EQ(to_json_text(backup_info_json(listed[2])),
            "{\"path\":\"" + dir.at("quorvel.backup_20240102_030405") +
                "\",\"name\":\"quorvel.backup_20240102_030405\",\"timestamp\":\"2024-01-02 03:04:05\",\"fileCount\":2,"
                "\"sizeBytes\":14}");
  EXPECT_TRUE(list_edit_data_backups(dir.at("missing")).empty());
}

TEST(EditDataBackup, RefusalsLeaveNoFolderBehind) {
  testing::TempDir dir;
  EXPECT_EQ(backup_edit_data(dir.path()).error(), kNoEditData);
  dir.write("quorvel/hashes.json", "{}");
  EXPECT_EQ(backup_edit_data(dir.path()).error(), kNothingToBackUp);
  // Neither refusal, the one without a data folder and the one with nothing but the hash cache,
  // has created a backup folder.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"quorvel"});

  const std::time_t when = local_time(2024, 5, 6, 7, 8, 9);
  dir.write("quorvel/a.jpg.json", "{}");
  dir.mkdir("quorvel.backup_20240506_070809");
  // Together with the plain name this takes 100 names, the last ending in _100. The search for a
  // free name gives up there with an error.
  for (int n = 2; n <= 100; ++n) dir.mkdir("quorvel.backup_20240506_070809_" + std::to_string(n));
  EXPECT_EQ(backup_edit_data(dir.path(), when).error(), kBackupNameExhausted);
}

TEST(EditDataBackup, LegacyDataIsMigratedFirst) {
  testing::TempDir dir;
  dir.write("orbisk/a.jpg.json", "{}");
  // No time is passed, so the backup's name is not known beforehand and its path is taken from the
  // result.
  auto made = backup_edit_data(dir.path());
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(testing::exists(dir.at("quorvel/a.jpg.json")));
  EXPECT_FALSE(testing::exists(dir.at("orbisk")));
  EXPECT_TRUE(testing::exists(*made + "/a.jpg.json"));
}

TEST(EditDataRestore, ReplacesTheEditFilesAfterASafetyBackup) {
  testing::TempDir dir;
  dir.write("quorvel/a.jpg.json", "{\"rating\":1}");
  // The old date makes this backup sort behind the safety backup, which is therefore listed[0]
  // below.
  const std::string backup = *backup_edit_data(dir.path(), local_time(2024, 1, 1, 0, 0, 0));
  dir.write("quorvel/a.jpg.json", "{\"rating\":5}");
  dir.write("quorvel/b.jpg.json", "{}");
  dir.write("quorvel/focus_scores.json", "{}");
  dir.write("quorvel/hashes.json", "keep");
  dir.write("quorvel/readme.txt", "keep");

  ASSERT_TRUE(restore_edit_data_backup(dir.path(), backup).ok());
  // The backup lacks b.jpg.json and focus_scores.json, so they go. A backup does not copy
  // hashes.json or readme.txt, and a restore in turn neither replaces nor removes them.
  EXPECT_EQ(names_in(dir.at("quorvel")), (std::vector<std::string>{"a.jpg.json", "hashes.json", "readme.txt"}));
  EXPECT_EQ(testing::read_all(dir.at("quorvel/a.jpg.json")), "{\"rating\":1}");
  const auto listed = list_edit_data_backups(dir.path());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(testing::read_all(listed[0].path + "/a.jpg.json"), "{\"rating\":5}");  // the safety backup
  EXPECT_TRUE(testing::exists(listed[0].path + "/b.jpg.json"));
  EXPECT_TRUE(testing::exists(backup));

  EXPECT_EQ(restore_edit_data_backup(dir.path(), dir.at("gone")).error(), kBackupNotFound + dir.at("gone"));

  // A folder without any data directory gets a new one and no safety backup.
  testing::TempDir fresh;
  // The backup lies beside another photo folder. Its path is used as given, so it need not belong
  // to the folder that is restored.
  ASSERT_TRUE(restore_edit_data_backup(fresh.path(), backup).ok());
  EXPECT_EQ(testing::read_all(fresh.at("quorvel/a.jpg.json")), "{\"rating\":1}");
  EXPECT_TRUE(list_edit_data_backups(fresh.path()).empty());
}

// A restore that stops halfway (a failed copy here, a crash elsewhere) leaves
// every record either as it was or restored, never missing: the backup's files
// replace the current ones first, and only then go the ones it does not hold.
TEST(EditDataRestore, AStoppedRestoreLeavesEveryRecordCurrentOrRestored) {
  testing::TempDir dir;
  const std::string backup = dir.at("quorvel.backup_20240101_000000");
  dir.write("quorvel.backup_20240101_000000/a.jpg.json", "{\"rating\":1}");
  dir.write("quorvel.backup_20240101_000000/b.jpg.json", "{\"rating\":2}");
  dir.write("quorvel/a.jpg.json", "{\"rating\":4}");
  dir.write("quorvel/b.jpg.json", "{\"rating\":5}");
  dir.write("quorvel/c.jpg.json", "{\"rating\":3}");
  {
    // The hook answers with an errno to make an operation fail, or with 0 to let it go on.
    // Matching the source path inside this backup spares the copies made for the safety backup,
    // which are read from the data folder.
    fs::ScopedFault fault([&](fs::Op op, std::string_view from) {
      return op == fs::Op::copy && from == backup + "/b.jpg.json" ? EIO : 0;
    });
    EXPECT_EQ(restore_edit_data_backup(dir.path(), backup).error(), os_error_text(EIO));
  }
  // a.jpg.json is restored or not yet, by the order of the folder listing.
  const std::string a = testing::read_all(dir.at("quorvel/a.jpg.json"));
  EXPECT_TRUE(a == "{\"rating\":1}" || a == "{\"rating\":4}") << a;
  EXPECT_EQ(testing::read_all(dir.at("quorvel/b.jpg.json")), "{\"rating\":5}");
  EXPECT_EQ(testing::read_all(dir.at("quorvel/c.jpg.json")), "{\"rating\":3}");
  // The fault ended with its scope, so the same call now has to finish from the half-restored
  // state.
  ASSERT_TRUE(restore_edit_data_backup(dir.path(), backup).ok());
  EXPECT_EQ(names_in(dir.at("quorvel")), (std::vector<std::string>{"a.jpg.json", "b.jpg.json"}));
  EXPECT_EQ(testing::read_all(dir.at("quorvel/b.jpg.json")), "{\"rating\":2}");
}

// A small file system of the test's own, mounted over a folder and taken away
// again at the end.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, const char* options) : folder_(folder) {
    // A refused mount is recorded and not reported as a failure, because it needs rights that a
    // test run may lack. Callers ask mounted() before they rely on the size limit. errno is read
    // at once, before another call can change it.
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) == 0) mounted_ = true;
    else error_ = os_error_text(errno);
  }
  ~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree even while something on it is still in use, where
    // a plain unmount would fail as busy.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Writes into `path` until the disk is full, then frees `pages` pages.
  void fill_leaving(const std::string& path, int pages) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string block(4096, 'f');
    off_t size = 0;
    // The loop ends at the first write that stores nothing, and size counts the bytes that really
    // went in, also after a short write.
    for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) size += n;
    // For 2 pages this cuts 8192 bytes off the end and so frees that space; for 0 the length
    // stays. The maximum keeps the length from going below zero.
    ASSERT_EQ(::ftruncate(fd, std::max<off_t>(0, size - pages * 4096)), 0);
    ::close(fd);
  }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};

// On a nearly full disk the safety copy of the current records cannot be
// completed. Restoring then would leave the edits it replaces nowhere, so the
// restore stops before it touches a record, says why, and takes its partial
// copy away again.
TEST(EditDataRestore, StopsBeforeTouchingTheRecordsWhenTheSafetyBackupFails) {
  testing::TempDir dir;
  // This backup lies outside the mounted folder, so it takes no space on the small disk and stays
  // readable however full that is.
  dir.write("quorvel.backup_20240101_000000/a.jpg.json", "{\"rating\":1}");
  // With 0 pages free no record can be copied. With 2, at most two of the six fit, as each needs a
  // page of its own, so there can be a partial copy to take away.
  for (int free_pages : {0, 2}) {
    const std::string photos = dir.mkdir("photos-" + std::to_string(free_pages));
    SmallDisk disk(photos, "size=256k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs is not allowed here: " << disk.error();
    std::vector<std::string> records;
    for (int i = 0; i < 6; ++i) {
      const std::string name = "/quorvel/img" + std::to_string(i) + ".jpg.json";
      // Written after the mount, since a mount hides what the folder held before, and before the
      // filler, which leaves no room for them.
      records.push_back(dir.write("photos-" + std::to_string(free_pages) + name, "{\"rating\":" + std::to_string(i) + "}"));
    }
    disk.fill_leaving(photos + "/filler", free_pages);

    testing::AllCommands c(2);
    c.host.open_window("main");
    auto restored =
        c.call("restore_backup", {{"folder", photos}, {"backupPath", dir.at("quorvel.backup_20240101_000000")}});
    ASSERT_FALSE(restored.ok()) << free_pages;
    // The Japanese text says that nothing is restored because the backup made beforehand failed;
    // the system's text for a full disk follows it.
    EXPECT_EQ(restored.error(), "復元前のバックアップに失敗したため復元しません: " + os_error_text(ENOSPC))
        << free_pages;
    // The chosen backup holds none of these six, so a restore that went on would have deleted them
    // all.
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(testing::read_all(records[static_cast<std::size_t>(i)]), "{\"rating\":" + std::to_string(i) + "}");
    EXPECT_EQ(names_in(photos), (std::vector<std::string>{"filler", "quorvel"})) << free_pages;
  }
}

TEST(EditDataBackupDelete, OnlyFoldersNamedAsBackups) {
  testing::TempDir dir;
  dir.write("quorvel.backup_1/a.jpg.json", "{}");
  // The nested folder shows that a removal takes the whole tree and not just the files directly
  // inside.
  dir.write("orbisk.backup_2/sub/a.json", "{}");
  dir.write("plain/a.jpg.json", "{}");
  EXPECT_TRUE(delete_edit_data_backup(dir.at("quorvel.backup_1")).ok());
  EXPECT_TRUE(delete_edit_data_backup(dir.at("orbisk.backup_2")).ok());
  EXPECT_FALSE(testing::exists(dir.at("quorvel.backup_1")));
  EXPECT_FALSE(testing::exists(dir.at("orbisk.backup_2")));
  EXPECT_EQ(delete_edit_data_backup(dir.at("plain")).error(), kNotABackup);
  // A NUL would make the removal stop at the folder before it.
  EXPECT_EQ(delete_edit_data_backup(dir.at("plain") + std::string("\0/quorvel.backup_x", 19)).error(), kNotABackup);
  EXPECT_TRUE(testing::exists(dir.at("plain/a.jpg.json")));
}

TEST(BackupCommands, WritersNeedAPermitTheListingDoesNot) {
  testing::AllCommands c{2};
  c.host.open_window("main");
  testing::TempDir dir;
  dir.write("quorvel/a.jpg.json", "{}");

  auto made = c.call("create_backup", {{"folder", dir.path()}});
  ASSERT_TRUE(made.ok()) << made.error();
  auto listed = c.call("list_backups", {{"folder", dir.path()}});
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["path"], *made);

  // From here on an update is being prepared, and the three writing commands are refused with the
  // same text. The listing still answers, and the backup is still there afterwards.
  ASSERT_TRUE(shell::update_coordinator()->try_begin_preparation("main", c.host).ok());
  const std::string path = made->get<std::string>();
  EXPECT_EQ(c.call("create_backup", {{"folder", dir.path()}}).error(), shell::kUpdatePreparing);
  EXPECT_EQ(c.call("restore_backup", {{"folder", dir.path()}, {"backupPath", path}}).error(),
            shell::kUpdatePreparing);
  EXPECT_EQ(c.call("delete_backup", {{"backupPath", path}}).error(), shell::kUpdatePreparing);
  EXPECT_TRUE(c.call("list_backups", {{"folder", dir.path()}}).ok());
  EXPECT_TRUE(testing::exists(path));
}

}  // namespace
}  // namespace quorvel::records
