#include "core/file_ops.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "core/atomic_file.h"
#include "core/os_error.h"
#include "support/temp_dir.h"

namespace quorvel::fs {
namespace {

using quorvel::testing::TempDir;
using quorvel::testing::exists;
using quorvel::testing::read_all;

size_t entries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(FileOps, OsErrorTextNamesTheNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(FileOps, QuestionsAboutAPathFollowLinksAndRefuseNul) {
  TempDir dir;
  const std::string file = dir.write("a.jpg", "x");
  const std::string link = dir.path() + "/link.jpg";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  struct Case {
    std::string path;
    bool exists, folder, regular;
  };
  const Case cases[] = {
      {file, true, false, true},
      {link, true, false, true},
      {dir.path(), true, true, false},
      {dir.path() + "/missing", false, false, false},
      // Cut at the NUL, this would be the folder itself.
      {dir.path() + std::string("\0/a.jpg", 7), false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(c.path), c.exists) << c.path;
    EXPECT_EQ(is_folder(c.path), c.folder) << c.path;
    EXPECT_EQ(is_regular_file(c.path), c.regular) << c.path;
  }
}

TEST(FileOps, OnlyRegularFilesAreOpenedForReading) {
  TempDir dir;
  const std::string file = dir.write("a.jpg", "bytes");
  const std::string link = dir.path() + "/link.jpg";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  const std::string fifo = dir.path() + "/pipe.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    std::string path;
    std::string error;  // empty: opened
  };
  const Case cases[] = {
      {file, ""},
      {link, ""},
      // Opening a FIFO for reading would wait for a writer.
      {fifo, "Invalid argument (os error 22)"},
      {"/dev/null", "Invalid argument (os error 22)"},
      {dir.path(), "Is a directory (os error 21)"},
      {dir.path() + "/missing.jpg", "No such file or directory (os error 2)"},
      {dir.path() + std::string("\0/a.jpg", 7), "Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = ReadableFile::open(c.path);
    auto read = read_file(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(opened.ok()) << opened.error();
      EXPECT_EQ(opened->size(), 5u);
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(*read, "bytes");
    } else {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error(), c.error);
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

TEST(FileOps, AtomicWriteReplacesAndLeavesNoTemporary) {
  TempDir dir;
  std::string target = dir.write("a.json", "old");
  ASSERT_TRUE(atomic_write(target, "new").ok());
  EXPECT_EQ(read_all(target), "new");
  EXPECT_EQ(entries(dir.path()), 1u);
}

// A process killed while writing leaves its temporary behind; when a later
// process gets the same id, the names it would choose are already taken. They
// are passed over and left alone, never truncated or reused.
TEST(FileOps, AtomicWritePassesOverTemporariesLeftUnderItsNextNames) {
  TempDir dir;
  const std::string target = dir.write("a.json", "old");
  // The names are ".a.json.<pid>-<counter>.tmp" with a counter that only grows.
  const std::string probe = unique_temporary_path(target);
  const std::string prefix = probe.substr(0, probe.rfind('-') + 1);
  const unsigned long next = std::stoul(probe.substr(prefix.size())) + 1;
  const std::string left_name = prefix.substr(dir.path().size() + 1);
  for (unsigned long n = next; n < next + 5; ++n) dir.write(left_name + std::to_string(n) + ".tmp", "left");
  ASSERT_TRUE(atomic_write(target, "new").ok());
  EXPECT_EQ(read_all(target), "new");
  EXPECT_EQ(entries(dir.path()), 6u);
  EXPECT_EQ(read_all(prefix + std::to_string(next) + ".tmp"), "left");
}

TEST(FileOps, AtomicWriteRemovesTheTemporaryWhenTheRenameFails) {
  TempDir dir;
  std::string target = dir.write("a.json", "old");
  ScopedFault fault([](Op op, std::string_view) { return op == Op::rename ? EIO : 0; });
  auto status = atomic_write(target, "new", {dir.at("a.json.tmp")});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), os_error_text(EIO));
  EXPECT_EQ(read_all(target), "old");
  EXPECT_FALSE(exists(dir.at("a.json.tmp")));
}

// A range of another file appended after bytes written by hand: from a file
// on the same file system (copied in the kernel) and from one in memory
// (another file system, through a buffer where the kernel will not copy),
// over more than one piece of the copy.
TEST(FileOps, AtomicFileCopiesARangeOfAnotherFileExactly) {
  std::string source(3 * 1024 * 1024 + 123, '\0');
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>((i * 7919) >> 3);
  const std::uint64_t offset = 1001, length = source.size() - 2000;
  TempDir dir;
  const std::string on_disk = dir.write("source.bin", source);
  const int disk_fd = ::open(on_disk.c_str(), O_RDONLY | O_CLOEXEC);
  const int memory_fd = ::memfd_create("source", MFD_CLOEXEC);
  ASSERT_GE(disk_fd, 0);
  ASSERT_GE(memory_fd, 0);
  ASSERT_EQ(::write(memory_fd, source.data(), source.size()), static_cast<ssize_t>(source.size()));
  for (const int fd : {disk_fd, memory_fd}) {
    const std::string target = dir.at("copy-" + std::to_string(fd));
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->write("HEAD").ok());
    auto copied = file->copy_from(fd, offset, length);
    ASSERT_TRUE(copied.ok()) << copied.error();
    EXPECT_EQ(*copied, length);
    ASSERT_TRUE(file->commit().ok());
    EXPECT_EQ(read_all(target), "HEAD" + source.substr(offset, length)) << fd;
  }

  // A source that ends early: the bytes it had, and nothing in place once the
  // uncommitted file is dropped.
  {
    auto file = AtomicFile::create(dir.at("short"));
    ASSERT_TRUE(file.ok());
    auto copied = file->copy_from(disk_fd, source.size() - 10, 100);
    ASSERT_TRUE(copied.ok());
    EXPECT_EQ(*copied, 10u);
  }
  EXPECT_FALSE(exists(dir.at("short")));
  EXPECT_EQ(entries(dir.path()), 3u);
  ::close(disk_fd);
  ::close(memory_fd);
}

TEST(FileOps, AtomicWriteIntoAMissingFolderFails) {
  TempDir dir;
  EXPECT_FALSE(atomic_write(dir.at("missing/a.json"), "x").ok());
}

TEST(FileOps, NoReplaceRenameRefusesAnExistingTargetForFilesAndFolders) {
  TempDir dir;
  dir.write("a", "A");
  dir.write("b", "B");
  auto status = rename_noreplace(dir.at("a"), dir.at("b"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), os_error_text(EEXIST));
  EXPECT_EQ(read_all(dir.at("b")), "B");

  dir.mkdir("d1/inner");
  dir.mkdir("d2");
  EXPECT_FALSE(rename_noreplace(dir.at("d1"), dir.at("d2")).ok());
  ASSERT_TRUE(rename_noreplace(dir.at("d1"), dir.at("d3")).ok());
  EXPECT_TRUE(exists(dir.at("d3/inner")));
}

TEST(FileOps, FaultSeamFailsOnlyMatchingPaths) {
  TempDir dir;
  std::string keep = dir.write("keep.png", "x");
  std::string drop = dir.write("drop.png", "x");
  ScopedFault fault([&](Op op, std::string_view path) { return op == Op::remove_file && path == keep ? EBUSY : 0; });
  EXPECT_FALSE(remove_file(keep).ok());
  EXPECT_TRUE(remove_file(drop).ok());
  EXPECT_TRUE(exists(keep));
  EXPECT_FALSE(exists(drop));
}

}  // namespace
}  // namespace quorvel::fs
