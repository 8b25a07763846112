#pragma once
// File operations that can fail in ways tests must reach. Tests run as root, so
// permissions cannot make a delete or rename fail: every operation here asks the
// fault seam first, which tests arm with an errno for matching paths.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel::fs {

enum class Op { remove_file, remove_dir, rename, create_dir, write, read, copy };

// Returns 0 to let the operation run, or an errno to fail it with.
using FaultHook = std::function<int(Op op, std::string_view path)>;

// Installs a hook for the scope of the object (tests only; not thread-safe against
// concurrent installs, but safe to consult from any thread while installed).
class ScopedFault {
 public:
  explicit ScopedFault(FaultHook hook);
  ~ScopedFault();
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;
};

// The errno a hook chose for this operation, or 0.
int injected_fault(Op op, std::string_view path);

// Each returns the OS error text ("<strerror> (os error N)") on failure.
Status remove_file(const std::string& path);
Status remove_dir(const std::string& path);  // empty folder only
Status rename(const std::string& from, const std::string& to);
// Never replaces: fails with EEXIST when `to` exists (files and folders).
Status rename_noreplace(const std::string& from, const std::string& to);
Status create_dirs(const std::string& path);  // with missing parents; an existing folder is fine

// A regular file open for reading. Every read of a file that a user or another
// program may have put in place starts here: opening a FIFO for reading waits
// for a writer forever, and a device is no image, so the file is opened
// without blocking and refused unless it is a regular file (a folder with
// "Is a directory", anything else with "Invalid argument").
class ReadableFile {
 public:
  static Result<ReadableFile> open(const std::string& path);
  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  int fd() const { return fd_; }
  // The size when it was opened.
  std::uint64_t size() const { return size_; }

 private:
  ReadableFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The whole regular file.
Result<std::string> read_file(const std::string& path);
// At most the first `limit` bytes of the regular file.
Result<std::string> read_file_head(const std::string& path, std::uint64_t limit);

// Questions asked of the file system without opening anything. Links are followed, and a path
// with a NUL byte names nothing (the C library would cut it short and ask about another path).
bool exists(const std::string& path);
bool is_folder(const std::string& path);
bool is_regular_file(const std::string& path);

// What keeps a folder from receiving new files, if anything. A relative path
// would name a folder below wherever the program happened to be started.
enum class OutputFolderFault { none, unnamed, relative, missing };
OutputFolderFault output_folder_fault(const std::string& folder);

struct AtomicWriteOptions {
  // Temporary file to write first; empty: a unique name beside the target.
  std::string temporary_path;
  // Permission bits of a new file.
  unsigned mode = 0644;
  // Cache files need only their data on disk before the rename; records and
  // settings also flush the file's metadata.
  bool data_only_sync = false;
  // A file that replaces another takes over its permission bits and owner
  // (photos the user edits keep who may read them).
  bool keep_attributes = false;
  // A target that is a symbolic link: the file it leads to is replaced and the
  // link stays as it is.
  bool follow_links = false;
  // The permission bits and the access and last-write times the file gets in
  // place of its own: a copy keeps those of its source, a photo whose marks
  // are rewritten its own time.
  std::optional<struct stat> mode_and_times_from;
  // Never replaces: the commit fails with the EEXIST text when something is
  // at the target by then.
  bool never_replace = false;
  // For files that can be made again: the data is not forced to the disk;
  // the kernel writes it in its own time, as it does every program's writes,
  // so the caller waits neither for the disk nor for room in its queue. A
  // crash before the data is written can leave the file empty, which readers
  // of such files take for missing (pipeline/cache/cache_files.h).
  bool unflushed = false;
};

// Writes `bytes` to a temporary file beside `path`, flushes it to the disk and
// renames it over `path`; the temporary file is removed on every failure. For
// writing in parts, see AtomicFile (core/atomic_file.h).
Status atomic_write(const std::string& path, std::string_view bytes, const AtomicWriteOptions& options = {});

// A fresh temporary path beside `path` (same folder, so the final rename stays on
// one file system): ".<name>.<pid>-<counter>.tmp".
std::string unique_temporary_path(const std::string& path);

// Gives the open file that is about to replace another the replaced file's
// permission bits and, as far as the system allows (root, or a group of the
// owner's), its owner and group; `original` is what stat said of it. A file
// kept private stays private when it is rewritten.
Status take_over_mode_and_owner(int fd, const struct stat& original);

}  // namespace quorvel::fs
