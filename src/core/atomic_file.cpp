#include "core/atomic_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "core/os_error.h"
#include "core/paths.h"

namespace quorvel::fs {

namespace {

constexpr std::size_t kBufferBytes = std::size_t(1) << 16;
constexpr std::size_t kCopyPiece = std::size_t(1) << 20;

Failure os_failure(int error_number) { return fail(os_error_text(error_number)); }

// The file a link leads to; the path itself when it names no link or the
// link's destination cannot be resolved yet (a dangling link is replaced).
std::string resolved_target(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace

Result<AtomicFile> AtomicFile::create(const std::string& target, const AtomicWriteOptions& options) {
  if (paths::has_nul(target)) return os_failure(EINVAL);
  AtomicFile file;
  file.options_ = options;
  file.target_ = options.follow_links ? resolved_target(target) : target;
  if (options.keep_attributes) {
    struct stat info {};
    if (::stat(file.target_.c_str(), &info) == 0) file.original_ = info;
  }
  if (int e = injected_fault(Op::write, target)) return os_failure(e);
  if (!options.temporary_path.empty()) {
    // A fixed name given by the caller is truncated.
    file.temporary_ = options.temporary_path;
    file.fd_ = ::open(file.temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.mode);
    if (file.fd_ < 0) return os_failure(errno);
    return file;
  }
  // A unique name is created exclusively, so it can never clobber a file of the
  // same name; a name left by a killed process whose id came round again is
  // passed over.
  for (int attempt = 0;; ++attempt) {
    file.temporary_ = unique_temporary_path(file.target_);
    file.fd_ = ::open(file.temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
    if (file.fd_ >= 0) return file;
    if (errno != EEXIST || attempt == 99) return os_failure(errno);
  }
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      buffer_(std::move(other.buffer_)),
      options_(std::move(other.options_)),
      original_(other.original_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    (void)abandon({});
    fd_ = std::exchange(other.fd_, -1);
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    buffer_ = std::move(other.buffer_);
    options_ = std::move(other.options_);
    original_ = other.original_;
  }
  return *this;
}

AtomicFile::~AtomicFile() { (void)abandon({}); }

Status AtomicFile::abandon(Status failure) {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
  }
  return failure;
}

namespace {

// Pieces of at most 1 MiB: one write() of several megabytes (a RAW file's
// preview) makes the kernel gather page-cache memory for all of it at once,
// which was measured at up to seven times the cost of the same bytes written
// in pieces.
constexpr std::size_t kLargestWrite = std::size_t(1) << 20;

bool is_socket(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

Status write_all(int fd, std::string_view bytes, int wait_ms) {
  const bool socket = is_socket(fd);
  while (!bytes.empty()) {
    if (wait_ms >= 0) {
      pollfd ready{fd, POLLOUT, 0};
      int n;
      do n = ::poll(&ready, 1, wait_ms);
      while (n < 0 && errno == EINTR);
      if (n < 0) return os_failure(errno);
      if (n == 0) return os_failure(ETIMEDOUT);
    }
    const std::size_t piece = std::min(bytes.size(), kLargestWrite);
    const ssize_t n = socket ? ::send(fd, bytes.data(), piece, MSG_NOSIGNAL) : ::write(fd, bytes.data(), piece);
    if (n < 0) {
      if (errno == EINTR || (wait_ms >= 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
      return os_failure(errno);
    }
    if (n == 0) return os_failure(EIO);  // no progress would loop for ever
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status AtomicFile::flush() {
  if (Status written = write_all(fd_, buffer_); !written) return written;
  buffer_.clear();
  return {};
}

Status AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0) return os_failure(EBADF);
  if (buffer_.size() + bytes.size() > kBufferBytes) {
    if (Status flushed = flush(); !flushed) return abandon(std::move(flushed));
    if (bytes.size() >= kBufferBytes) {
      buffer_ = std::string();  // large blocks go out directly
      if (Status written = write_all(fd_, bytes); !written) return abandon(std::move(written));
      return {};
    }
  }
  if (buffer_.capacity() < kBufferBytes) buffer_.reserve(kBufferBytes);
  buffer_.append(bytes);
  return {};
}

Result<std::uint64_t> AtomicFile::copy_from(int from, std::uint64_t offset, std::uint64_t length) {
  if (fd_ < 0) return os_failure(EBADF);
  if (Status flushed = flush(); !flushed) return abandon(std::move(flushed)).failure();
  std::uint64_t copied = 0;
  loff_t at = static_cast<loff_t>(offset);
  bool in_kernel = true;
  std::unique_ptr<char[]> piece;
  while (copied < length) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - copied, kCopyPiece));
    ssize_t n = in_kernel ? ::copy_file_range(from, &at, fd_, nullptr, want, 0) : -1;
    if (in_kernel && n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      // Not between these two files (another kind of file system, an old
      // kernel): the bytes go through a buffer of ours from here on.
      in_kernel = false;
      piece = std::make_unique_for_overwrite<char[]>(kCopyPiece);
    }
    if (!in_kernel) {
      n = ::pread(from, piece.get(), want, at);
      if (n > 0) {
        if (Status written = write_all(fd_, std::string_view(piece.get(), static_cast<std::size_t>(n))); !written)
          return abandon(std::move(written)).failure();
        at += n;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(os_failure(errno)).failure();
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
  }
  return copied;
}

Status AtomicFile::truncate(std::uint64_t length) {
  if (fd_ < 0) return os_failure(EBADF);
  if (Status flushed = flush(); !flushed) return abandon(std::move(flushed));
  const auto at = static_cast<off_t>(length);
  if (::ftruncate(fd_, at) != 0 || ::lseek(fd_, at, SEEK_SET) != at) return abandon(os_failure(errno));
  return {};
}

Status AtomicFile::commit() {
  if (fd_ < 0) return os_failure(EBADF);
  if (Status flushed = flush(); !flushed) return abandon(std::move(flushed));
  if (original_) {
    if (Status kept = take_over_mode_and_owner(fd_, *original_); !kept) return abandon(std::move(kept));
  }
  if (const auto& from = options_.mode_and_times_from) {
    // As a copy by hand would: a failure here leaves a correct file.
    (void)::fchmod(fd_, from->st_mode & 07777);
    const struct timespec times[2] = {from->st_atim, from->st_mtim};
    (void)::futimens(fd_, times);
  }
  if (!options_.unflushed && (options_.data_only_sync ? ::fdatasync(fd_) : ::fsync(fd_)) != 0)
    return abandon(os_failure(errno));
  const int closing = std::exchange(fd_, -1);
  if (::close(closing) != 0) {
    const int error = errno;
    ::unlink(temporary_.c_str());
    return os_failure(error);
  }
  Status placed = options_.never_replace ? rename_noreplace(temporary_, target_) : rename(temporary_, target_);
  if (!placed) ::unlink(temporary_.c_str());
  return placed;
}

}  // namespace quorvel::fs
