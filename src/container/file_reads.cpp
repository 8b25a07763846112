#include "container/file_reads.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/file_ops.h"
#include "core/os_error.h"

namespace quorvel::pipeline {

std::string file_too_large_text(std::uint64_t bytes) {
  return "ファイルが大きすぎます: " + std::to_string(bytes) + " バイト";
}

Result<std::size_t> read_at(int fd, std::uint64_t offset, char* out, std::size_t length) {
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t n = ::pread(fd, out + filled, length - filled, static_cast<off_t>(offset + filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

namespace {

// Reads the whole file into the memory `room` gives for its size (which may
// throw std::bad_alloc); returns the bytes read.
template <class Room>
Result<std::size_t> read_whole(const std::string& path, std::uint64_t max_bytes, Room&& room) {
  const fs::ReadableFile file = QV_TRY(fs::ReadableFile::open(path));
  const int fd = file.fd();
  if (file.size() > max_bytes) return fail(file_too_large_text(file.size()));
  const auto size = static_cast<std::size_t>(file.size());
  char* out = nullptr;
  try {
    out = room(size);
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
  // Read what the size promised; a file that shrinks meanwhile ends short.
  return read_at(fd, 0, out, size);
}

}  // namespace

Status read_image_file_into(const std::string& path, std::string& out, std::uint64_t max_bytes) {
  const std::size_t filled = QV_TRY(read_whole(path, max_bytes, [&](std::size_t size) {
    out.resize(size);
    return out.data();
  }));
  out.resize(filled);
  return {};
}

Result<std::string> read_image_file(const std::string& path, std::uint64_t max_bytes) {
  std::string out;
  QV_CHECK(read_image_file_into(path, out, max_bytes));
  return out;
}

namespace {

// Free buffers kept for the next reads, at most this much memory in all.
constexpr std::size_t kPooledBytes = std::size_t(128) << 20;

struct BufferPool {
  std::mutex mutex;
  std::vector<std::pair<std::unique_ptr<char[]>, std::size_t>> free;  // buffer, capacity
  std::size_t held = 0;
};

BufferPool& buffer_pool() {
  static BufferPool pool;
  return pool;
}

}  // namespace

PooledFile::PooledFile() {
  auto& pool = buffer_pool();
  std::lock_guard lock(pool.mutex);
  if (pool.free.empty()) return;
  // The largest free buffer serves the most files without growing.
  auto largest = std::max_element(pool.free.begin(), pool.free.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; });
  buffer_ = std::move(largest->first);
  capacity_ = largest->second;
  pool.held -= capacity_;
  pool.free.erase(largest);
}

PooledFile::~PooledFile() {
  if (!buffer_) return;
  auto& pool = buffer_pool();
  std::lock_guard lock(pool.mutex);
  if (pool.held + capacity_ > kPooledBytes) return;
  pool.held += capacity_;
  pool.free.emplace_back(std::move(buffer_), capacity_);
}

char* PooledFile::room(std::size_t size) {
  if (capacity_ < size) {
    // A little room for the next, slightly larger file of the same camera.
    const std::size_t capacity = size + size / 16;
    buffer_.reset();
    buffer_ = std::make_unique_for_overwrite<char[]>(capacity);
    capacity_ = capacity;
  }
  return buffer_.get();
}

Status PooledFile::read(const std::string& path, std::uint64_t max_bytes) {
  size_ = QV_TRY(read_whole(path, max_bytes, [&](std::size_t size) { return room(size); }));
  return {};
}

Status PooledFile::read_range(int fd, std::uint64_t offset, std::size_t length) {
  size_ = 0;
  char* out = nullptr;
  try {
    out = room(length);
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
  if (QV_TRY(read_at(fd, offset, out, length)) < length) return fail("ファイルが途中で終わっています");
  size_ = length;
  return {};
}

}  // namespace quorvel::pipeline
