#pragma once
// Reads one file over and over on a thread of its own while a test rewrites
// it, counting the reads that found no file or content that `whole` refuses
// (a truncated or half-written file).

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "core/file_ops.h"

namespace quorvel::testing {

class ConcurrentReader {
 public:
  ConcurrentReader(std::string path, std::function<bool(const std::string&)> whole)
      : path_(std::move(path)), whole_(std::move(whole)), thread_([this] { run(); }) {}
  ~ConcurrentReader() { stop(); }
  ConcurrentReader(const ConcurrentReader&) = delete;
  ConcurrentReader& operator=(const ConcurrentReader&) = delete;

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int reads() const { return reads_; }
  int refused() const { return refused_; }

 private:
  void run() {
    while (!stop_) {
      auto text = fs::read_file(path_);
      ++reads_;
      if (!text || !whole_(*text)) ++refused_;
    }
  }

  std::string path_;
  std::function<bool(const std::string&)> whole_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reads_{0}, refused_{0};
  std::thread thread_;
};

}  // namespace quorvel::testing
