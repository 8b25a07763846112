#pragma once
// Reading image files whole, or a range of one, under the whole-file limit,
// with the system's texts. What a file holds is read here before anything is
// decoded, so a file too large for the program ends in a message.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel::pipeline {

// Whole-file reads (RAW files, AVIF and HEIF files, displayable files).
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t(1) << 30;

// Reads up to `length` bytes at `offset` of an open file, fewer only where the
// file ends; the system's error text on failure.
Result<std::size_t> read_at(int fd, std::uint64_t offset, char* out, std::size_t length);

// The whole file, refused beyond `max_bytes` before anything is read.
Result<std::string> read_image_file(const std::string& path, std::uint64_t max_bytes = kMaxFileBytes);
// The same into `out`, whose memory is reused.
Status read_image_file_into(const std::string& path, std::string& out, std::uint64_t max_bytes = kMaxFileBytes);

// A whole-file read into memory borrowed from a small process-wide pool and
// given back afterwards. Reading a RAW file into fresh memory costs more than
// reading it into memory already paged in, so the pool keeps free buffers (up
// to 128 MiB in all) for the next reads.
class PooledFile {
 public:
  PooledFile();
  ~PooledFile();
  PooledFile(const PooledFile&) = delete;
  PooledFile& operator=(const PooledFile&) = delete;

  Status read(const std::string& path, std::uint64_t max_bytes = kMaxFileBytes);
  // `length` bytes at `offset` of an open file; fails when the file ends
  // before them.
  Status read_range(int fd, std::uint64_t offset, std::size_t length);
  std::string_view bytes() const { return {buffer_.get(), size_}; }

 private:
  // Room for `size` bytes, reusing the buffer when it is large enough.
  char* room(std::size_t size);

  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// Messages of the file limits, shared with every decode.
inline constexpr const char* kOutOfMemory = "メモリが不足しているため画像を処理できません";
// A file over the whole-file read limit.
std::string file_too_large_text(std::uint64_t bytes);

}  // namespace quorvel::pipeline
