/*
 * Runs queued tasks on detached threads, with one mutex guarding the queue and the counters. A
 * spawned task wakes a waiting worker or, below the cap, starts a new one; otherwise it stays
 * queued. Workers release the lock while a task runs and leave after ten seconds without work.
 */
#include "core/blocking_pool.h"

#include <chrono>
#include <thread>

namespace quorvel {

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_ready_.notify_all();
  // Detached threads cannot be joined, so the count stands in for that. Workers look at stopping_
  // only once the queue is empty, so queued tasks still run.
  idle_.wait(lock, [&] { return threads_ == 0; });
}

void BlockingPool::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  if (idle_threads_ > 0) {
    work_ready_.notify_one();
  } else if (threads_ < max_threads_) {
    ++threads_;
    std::thread([this] { worker(); }).detach();
  }
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      lock.unlock();
      try {
        task();
      } catch (...) {
        // Tasks report their own failures; nothing may end a pool thread.
      }
      lock.lock();
      --running_;
      if (queue_.empty() && running_ == 0) idle_.notify_all();
      continue;
    }
    if (stopping_) break;
    ++idle_threads_;
    // Yields the predicate's value, so a task arriving just at the timeout is still taken.
    bool woke = work_ready_.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return !queue_.empty() || stopping_; });
    --idle_threads_;
    if (!woke) break;
  }
  --threads_;
  idle_.notify_all();
}

void BlockingPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

BlockingPool& BlockingPool::shared() {
  // Never destroyed: detached workers may still be finishing at exit.
  static BlockingPool* pool = new BlockingPool();
  return *pool;
}

}  // namespace quorvel
