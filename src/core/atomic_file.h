#pragma once
// A file that replaces its target in one step. It is written under a fresh
// hidden name beside the target (created exclusively, so that no file of the
// user's is ever truncated, and hidden, so that a folder listing running
// meanwhile does not show it), forced to disk (unless the options leave it to
// the kernel) and renamed over the target.
// Until `commit` the target is untouched; a file never committed is removed.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_ops.h"
#include "core/result.h"

namespace quorvel::fs {

// Writes all of `bytes` to the open descriptor, whatever it is: in pieces of
// at most 1 MiB, again after a signal, the rest after a short write. A socket
// is written without the broken-pipe signal, so a peer that went away is an
// error like any other. With `wait_ms` the descriptor may be non-blocking:
// each piece waits that long for room, and fails with the timed-out text.
// The system's error text on failure.
Status write_all(int fd, std::string_view bytes, int wait_ms = -1);

class AtomicFile {
 public:
  // Opens the temporary file. With `follow_links` a symbolic link target is
  // resolved first, so that the file it leads to is replaced and the link stays.
  static Result<AtomicFile> create(const std::string& target, const AtomicWriteOptions& options = {});

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Buffered; the system's error text on failure.
  Status write(std::string_view bytes);
  // Appends `length` bytes of the open file `from` at `offset`, copied by the
  // kernel: none of them pass through this process's memory. The bytes
  // copied, fewer than `length` when `from` ends first (the file stays
  // uncommitted; the caller decides); the system's error text on failure.
  Result<std::uint64_t> copy_from(int from, std::uint64_t offset, std::uint64_t length);
  // Keeps the first `length` bytes written and writes on from there.
  Status truncate(std::uint64_t length);
  // Flushes, gives the file the replaced file's mode and owner and the
  // options' mode and times when asked, forces it to disk (not when
  // `unflushed`), closes it and renames it over the target (into place only,
  // when it may not replace). Every failure removes the temporary file.
  Status commit();

  // The file that is replaced (a link's destination when links are followed).
  const std::string& target() const { return target_; }
  const std::string& temporary_path() const { return temporary_; }

 private:
  AtomicFile() = default;
  Status flush();
  Status abandon(Status failure);

  int fd_ = -1;
  std::string target_;
  std::string temporary_;
  std::string buffer_;
  AtomicWriteOptions options_;
  // What stat said of the replaced file, when its attributes are kept.
  std::optional<struct stat> original_;
};

}  // namespace quorvel::fs
