#pragma once
// Runs blocking work (async commands) on threads that are created on demand, so a
// long command never holds up another: a task waits only for a free thread, and
// a new one is started while fewer than the cap exist. Idle threads end after a
// while.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace quorvel {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512);
  ~BlockingPool();  // waits for queued and running tasks
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void spawn(std::function<void()> task);
  // Blocks until no task is queued or running (tests, orderly exit).
  void wait_idle();

  static BlockingPool& shared();

 private:
  void worker();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t max_threads_;
  std::size_t threads_ = 0;
  std::size_t idle_threads_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace quorvel
