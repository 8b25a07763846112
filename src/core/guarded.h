#pragma once
// A value behind a mutex that becomes unusable when a holder fails while it
// holds the lock (an exception leaves the guard's scope): its state may be half
// updated, so later operations get "poisoned lock: another task failed inside"
// instead of a silently broken value.

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "core/result.h"

namespace quorvel {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_)
        owner_->poisoned_.store(true);
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    void unlock() { lock_.unlock(); owner_ = nullptr; }

   private:
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Waits for the lock; fails when it is poisoned.
  Result<Lock> lock() {
    std::unique_lock<std::mutex> l(mutex_);
    if (poisoned_.load()) return fail(kPoisonedLock);
    return Lock(this, std::move(l));
  }
  // Never waits: fails when poisoned or held by someone else (then `busy` is set).
  Result<Lock> try_lock(bool* busy = nullptr) {
    std::unique_lock<std::mutex> l(mutex_, std::try_to_lock);
    if (!l.owns_lock()) {
      if (busy) *busy = true;
      return fail("lock is held");
    }
    if (poisoned_.load()) return fail(kPoisonedLock);
    return Lock(this, std::move(l));
  }
  bool poisoned() const { return poisoned_.load(); }
  void poison_for_tests() { poisoned_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace quorvel
