/*
 * Tells callers whether wide registers are available and how many cores stand idle. The first
 * answer is worked out once and kept. The second is read afresh on each call, from the affinity
 * mask and /proc/loadavg.
 */
#include "core/cpu_features.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <charconv>

namespace quorvel::cpu {

namespace {

unsigned allowed_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Never 0, even on failure, so that allowed - 1 in spare_cores cannot wrap round.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

// The runnable threads of the machine, the caller included: the number
// before the slash in /proc/loadavg ("0.52 0.58 0.59 3/467 12345"); 0 when
// it cannot be read.
unsigned runnable_threads() {
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  if (got <= 0) return 0;
  const char* end = text + got;
  const char* p = text;
  // Steps over the three load averages to reach the "3/467" field.
  for (int field = 0; field < 3 && p < end; ++field) {
    while (p < end && *p != ' ') ++p;
    while (p < end && *p == ' ') ++p;
  }
  unsigned runnable = 0;
  const auto [stop, error] = std::from_chars(p, end, runnable);
  if (error != std::errc() || stop == end || *stop != '/') return 0;
  return runnable;
}

}  // namespace

bool has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
#else
  return false;
#endif
}

unsigned spare_cores() {
  const unsigned allowed = allowed_cores();
  const unsigned runnable = runnable_threads();
  if (runnable == 0) return allowed - 1;
  // With 8 cores allowed and 3 threads runnable, 5 are spare; with 12 runnable the unsigned
  // subtraction would wrap, hence the 0.
  return runnable >= allowed ? 0 : allowed - runnable;
}

}  // namespace quorvel::cpu
