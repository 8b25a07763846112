#pragma once
// A file read in pieces through a small buffer that stays in the processor's
// cache. A RAW file's embedded preview is found by a search through all of its
// bytes; reading tens of megabytes into memory and then going through that
// memory again costs more than the search itself.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/file_ops.h"
#include "core/result.h"
#include "container/exif.h"
#include "container/file_reads.h"

namespace quorvel::pipeline {

class FileWindow final : public TiffBytes {
 public:
  static constexpr std::size_t kDefaultWindow = std::size_t(256) << 10;

  // The system's error text when the file cannot be opened or is no regular
  // file. Windows are at least 16 bytes.
  static Result<FileWindow> open(const std::string& path, std::size_t window = kDefaultWindow);
  // Over a file the caller has opened (and whose size it has judged); `path`
  // names it in messages only.
  static FileWindow adopt(fs::ReadableFile file, std::string path, std::size_t window = kDefaultWindow);
  // Over a file the caller keeps open for as long as the window is used.
  static FileWindow borrow(const fs::ReadableFile& file, std::string path, std::size_t window = kDefaultWindow);
  // Another window onto the same open file, with a buffer of its own. Windows
  // onto one file may be used from different threads, each by one at a time.
  FileWindow another() const;

  FileWindow(FileWindow&&) noexcept;
  FileWindow& operator=(FileWindow&&) noexcept;
  ~FileWindow() override;

  const std::string& path() const;
  // The open file, for a caller that copies a range of it without reading it.
  int fd() const;
  std::uint64_t size() const override;
  std::size_t window() const { return capacity_; }

  // The bytes from `offset` on as far as the window reaches: at least
  // min(`min`, window size) of them unless the file ends first. Empty at or
  // past the end of the file, and once a read has failed.
  std::string_view from(std::uint64_t offset, std::size_t min);
  // `n` bytes at `offset`; more than the window holds are read into pooled
  // memory of their own (an embedded preview, a long EXIF value).
  std::string_view at(std::uint64_t offset, std::size_t n) override;

  // A read failed or found the file shorter than it was: what was read is not
  // to be trusted. Shared by all windows onto the file.
  bool failed() const;
  void mark_failed();
  // Bytes read so far by all windows onto the file.
  std::uint64_t bytes_read() const;

 private:
  struct Shared;
  FileWindow(std::shared_ptr<Shared> shared, std::size_t window);
  bool fill(std::uint64_t offset);

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
  std::unique_ptr<PooledFile> large_;  // made on first need
  std::string zeros_;
};

}  // namespace quorvel::pipeline
