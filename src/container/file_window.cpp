#include "container/file_window.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "core/file_ops.h"

namespace quorvel::pipeline {

struct FileWindow::Shared {
  Shared(fs::ReadableFile opened, std::string name)
      : file(std::move(opened)), fd(file->fd()), size(file->size()), path(std::move(name)) {}
  Shared(int borrowed, std::uint64_t length, std::string name) : fd(borrowed), size(length), path(std::move(name)) {}
  std::optional<fs::ReadableFile> file;  // none for a borrowed file
  int fd;
  std::uint64_t size;
  std::string path;
  // Windows onto one file may be read from several threads at once.
  std::atomic<bool> failed{false};
  std::atomic<std::uint64_t> bytes_read{0};
};

namespace {

// Window buffers of the default size kept for the next files: fresh memory
// costs a page fault per page on first use, a reused buffer nothing.
struct WindowPool {
  std::mutex mutex;
  std::vector<std::unique_ptr<char[]>> free;
};
constexpr std::size_t kPooledWindows = 16;

WindowPool& window_pool() {
  static WindowPool pool;
  return pool;
}

std::unique_ptr<char[]> take_buffer(std::size_t size) {
  if (size == FileWindow::kDefaultWindow) {
    auto& pool = window_pool();
    std::lock_guard lock(pool.mutex);
    if (!pool.free.empty()) {
      auto buffer = std::move(pool.free.back());
      pool.free.pop_back();
      return buffer;
    }
  }
  return std::make_unique_for_overwrite<char[]>(size);
}

void give_back(std::unique_ptr<char[]> buffer, std::size_t size) {
  if (!buffer || size != FileWindow::kDefaultWindow) return;
  auto& pool = window_pool();
  std::lock_guard lock(pool.mutex);
  if (pool.free.size() < kPooledWindows) pool.free.push_back(std::move(buffer));
}

}  // namespace

Result<FileWindow> FileWindow::open(const std::string& path, std::size_t window) {
  fs::ReadableFile file = QV_TRY(fs::ReadableFile::open(path));
  // The same limit as a whole-file read, so that no file is taken here that
  // the other readers refuse.
  if (file.size() > kMaxFileBytes) return fail(file_too_large_text(file.size()));
  return adopt(std::move(file), path, window);
}

FileWindow FileWindow::adopt(fs::ReadableFile file, std::string path, std::size_t window) {
  // A window holds at least a marker with its length and a frame's size.
  return FileWindow(std::make_shared<Shared>(std::move(file), std::move(path)), std::max<std::size_t>(window, 16));
}

FileWindow FileWindow::borrow(const fs::ReadableFile& file, std::string path, std::size_t window) {
  return FileWindow(std::make_shared<Shared>(file.fd(), file.size(), std::move(path)), std::max<std::size_t>(window, 16));
}

FileWindow::FileWindow(std::shared_ptr<Shared> shared, std::size_t window)
    : shared_(std::move(shared)), buffer_(take_buffer(window)), capacity_(window) {}

FileWindow FileWindow::another() const { return FileWindow(shared_, capacity_); }

FileWindow::FileWindow(FileWindow&&) noexcept = default;
FileWindow& FileWindow::operator=(FileWindow&&) noexcept = default;

FileWindow::~FileWindow() { give_back(std::move(buffer_), capacity_); }

const std::string& FileWindow::path() const { return shared_->path; }
int FileWindow::fd() const { return shared_->fd; }
std::uint64_t FileWindow::size() const { return shared_->size; }
bool FileWindow::failed() const { return shared_->failed; }
void FileWindow::mark_failed() { shared_->failed = true; }
std::uint64_t FileWindow::bytes_read() const { return shared_->bytes_read; }

bool FileWindow::fill(std::uint64_t offset) {
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity_, shared_->size - offset));
  auto filled = read_at(shared_->fd, offset, buffer_.get(), want);
  if (!filled || *filled < want) {
    // An error, or the file has become shorter since it was opened.
    shared_->failed = true;
    length_ = 0;
    return false;
  }
  shared_->bytes_read += want;
  start_ = offset;
  length_ = want;
  return true;
}

std::string_view FileWindow::from(std::uint64_t offset, std::size_t min) {
  if (shared_->failed || offset >= shared_->size) return {};
  const std::uint64_t reach = std::min<std::uint64_t>(offset + std::min(min, capacity_), shared_->size);
  if (offset < start_ || reach > start_ + length_) {
    if (!fill(offset)) return {};
  }
  return std::string_view(buffer_.get() + (offset - start_), static_cast<std::size_t>(start_ + length_ - offset));
}

std::string_view FileWindow::at(std::uint64_t offset, std::size_t n) {
  if (n <= capacity_) {
    const std::string_view bytes = from(offset, n);
    if (bytes.size() >= n) return bytes.substr(0, n);
  } else if (!shared_->failed) {
    if (!large_) large_ = std::make_unique<PooledFile>();
    if (large_->read_range(shared_->fd, offset, n)) {
      shared_->bytes_read += n;
      return large_->bytes();
    }
  }
  shared_->failed = true;
  zeros_.assign(n, '\0');
  return zeros_;
}

}  // namespace quorvel::pipeline
