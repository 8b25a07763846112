#pragma once
// A value set at most once for the life of the process (the Nikon SDK folder,
// the model folder, the cache root). Reads after the set need no lock.

#include <atomic>
#include <mutex>
#include <optional>

namespace quorvel {

template <class T>
class OnceCell {
 public:
  // False, and the value dropped, when a value is already there.
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (ready_.load(std::memory_order_acquire)) return false;
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
    return true;
  }
  const T* get() const {
    return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr;
  }
  bool is_set() const { return ready_.load(std::memory_order_acquire); }

  // Tests only: forget the value.
  void reset_for_tests() {
    std::lock_guard lock(mutex_);
    ready_.store(false, std::memory_order_release);
    value_.reset();
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

}  // namespace quorvel
