#pragma once
// Memory whose last readable byte is followed by a page the process may not
// touch: data copied to its end lets a loop that reads one byte too far stop
// the test instead of reading on unnoticed.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace quorvel::testing {

class ReadableEnd {
 public:
  // Room for up to `bytes` bytes before the guard page.
  explicit ReadableEnd(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    readable_ = (bytes + page - 1) / page * page;
    if (readable_ == 0) readable_ = page;
    size_ = readable_ + page;
    void* pages = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::runtime_error("no memory for a guarded copy");
    pages_ = static_cast<char*>(pages);
    if (::mprotect(pages_ + readable_, page, PROT_NONE) != 0) throw std::runtime_error("no guard page");
  }
  ~ReadableEnd() { ::munmap(pages_, size_); }
  ReadableEnd(const ReadableEnd&) = delete;
  ReadableEnd& operator=(const ReadableEnd&) = delete;

  // `data` copied so that it ends at the guard page; where the copy starts.
  char* place(const void* data, std::size_t n) {
    if (n > readable_) throw std::length_error("more than the guarded room");
    char* at = pages_ + readable_ - n;
    std::memcpy(at, data, n);
    return at;
  }

 private:
  char* pages_ = nullptr;
  std::size_t readable_ = 0, size_ = 0;
};

}  // namespace quorvel::testing
