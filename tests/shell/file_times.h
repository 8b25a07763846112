#pragma once
// Crafted modification times for cache tests, in the 100-ns units of FileTime.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "shell/cache_root.h"

namespace quorvel::testing {

inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
inline constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;

inline struct timespec to_timespec(shell::FileTime t) {
  std::int64_t seconds = t / kTicksPerSecond;
  std::int64_t rest = t % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  return {static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

// Sets the last-write time without following a link.
inline bool set_mtime(const std::string& path, shell::FileTime t) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, to_timespec(t)};
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

inline struct timespec mtime_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mtim;
}

inline bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace quorvel::testing
