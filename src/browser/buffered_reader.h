#pragma once
// Sequential reads of an open file through an 8 KiB buffer, with positioned
// reads underneath so that a seek costs nothing but the buffer. Reads are exact:
// a short read at the end of the file fails.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quorvel::browser {

class BufferedReader {
 public:
  explicit BufferedReader(int fd) : fd_(fd) {}

  void seek(std::uint64_t position) {
    position_ = position;
    buffered_ = 0;
    consumed_ = 0;
  }
  std::uint64_t position() const { return position_; }

  bool read_exact(void* out, std::size_t length) {
    auto* target = static_cast<unsigned char*>(out);
    while (length > 0) {
      if (consumed_ == buffered_ && !refill()) return false;
      std::size_t n = std::min(length, buffered_ - consumed_);
      std::memcpy(target, buffer_.data() + consumed_, n);
      consumed_ += n;
      position_ += n;
      target += n;
      length -= n;
    }
    return true;
  }

 private:
  bool refill() {
    for (;;) {
      ssize_t n = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(position_));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffered_ = static_cast<std::size_t>(n);
      consumed_ = 0;
      return true;
    }
  }

  int fd_;
  std::uint64_t position_ = 0;
  std::array<unsigned char, 8192> buffer_{};
  std::size_t buffered_ = 0;
  std::size_t consumed_ = 0;
};

}  // namespace quorvel::browser
