#include "pipeline/cache/path_lock.h"

#include <atomic>
#include <exception>
#include <string>
#include <unordered_map>

#include "core/guarded.h"

namespace quorvel::pipeline {

struct PathMutex {
  std::mutex mutex;
  std::atomic<bool> poisoned{false};
};

namespace {

using LockMap = std::unordered_map<std::string, std::weak_ptr<PathMutex>>;

Guarded<LockMap>& lock_map() {
  static Guarded<LockMap> map;
  return map;
}

}  // namespace

PathGuard::PathGuard(std::shared_ptr<PathMutex> mutex, std::unique_lock<std::mutex> lock)
    : mutex_(std::move(mutex)), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

PathGuard::PathGuard(PathGuard&& other) noexcept
    : mutex_(std::move(other.mutex_)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}

PathGuard::~PathGuard() {
  if (mutex_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) mutex_->poisoned.store(true);
}

Result<PathGuard> lock_path(std::string_view path) {
  std::shared_ptr<PathMutex> mutex;
  {
    auto map = QV_TRY(lock_map().lock());
    std::erase_if(*map, [](const auto& entry) { return entry.second.expired(); });
    std::string key(path);
    auto found = map->find(key);
    if (found != map->end()) mutex = found->second.lock();
    if (!mutex) mutex = std::make_shared<PathMutex>();
    (*map)[std::move(key)] = mutex;
  }
  // The map is released before waiting, so a long decode of one path never
  // holds up lookups of another.
  std::unique_lock<std::mutex> lock(mutex->mutex);
  if (mutex->poisoned.load()) return fail(kPoisonedLock);
  return PathGuard(std::move(mutex), std::move(lock));
}

std::size_t path_lock_entries_for_tests() {
  auto map = lock_map().lock();
  if (!map) return 0;
  std::size_t live = 0;
  for (const auto& [key, weak] : **map) live += weak.expired() ? 0 : 1;
  return live;
}

long path_lock_users_for_tests(std::string_view path) {
  auto map = lock_map().lock();
  if (!map) return 0;
  auto found = (**map).find(std::string(path));
  return found == (**map).end() ? 0 : found->second.use_count();
}

}  // namespace quorvel::pipeline
