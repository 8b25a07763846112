#pragma once
// One lock per path text for the whole process: decodes of one image,
// developments into one cache file and builds of one thumbnail run one at a
// time, while different texts proceed in parallel. Texts are compared byte for
// byte, so two spellings of one file get two locks.

#include <memory>
#include <mutex>
#include <string_view>

#include "core/result.h"

namespace quorvel::pipeline {

struct PathMutex;

// Holds the path's lock until it is destroyed. When an exception leaves the
// holder's scope, callers still waiting for the path get the poisoned-lock
// failure instead of state the holder may have left half written.
class PathGuard {
 public:
  PathGuard(std::shared_ptr<PathMutex> mutex, std::unique_lock<std::mutex> lock);
  PathGuard(PathGuard&&) noexcept;
  PathGuard& operator=(PathGuard&&) = delete;
  ~PathGuard();

 private:
  std::shared_ptr<PathMutex> mutex_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

// Fails with "poisoned lock: another task failed inside".
Result<PathGuard> lock_path(std::string_view path);

// Entries still in the map (tests: they are swept once no one holds them).
std::size_t path_lock_entries_for_tests();
// Holders and waiters of one path's lock (tests).
long path_lock_users_for_tests(std::string_view path);

}  // namespace quorvel::pipeline
