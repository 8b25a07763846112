#pragma once
// The one folder that holds every decoded and rendered image between runs, and
// how it is kept within its age and size limits. Pruning is best effort: it never
// reports an error, touches only finished cache files directly inside the root
// (never temporary names, folders or links) and never follows a link as the root.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/guarded.h"
#include "core/json.h"
#include "core/result.h"

namespace quorvel::shell {

inline constexpr const char* kCacheFolderName = "orbisk-cache";
inline constexpr const char* kCacheRootAlreadySet = "キャッシュ保存先は初期化済みです";
inline constexpr const char* kCacheRootIsLink = "キャッシュ保存先がシンボリックリンクのため使用できません: ";

struct CacheConfig {
  std::uint64_t max_size_mb = 2048;  // MiB; 0 = no size limit
  std::uint64_t max_age_days = 30;   // days of 86,400 s; 0 = no age limit
  friend bool operator==(const CacheConfig&, const CacheConfig&) = default;
};

// The managed copy of the limits (a managed state).
struct CacheLimits {
  Guarded<CacheConfig> config;
};

struct CacheStats {
  std::uint64_t size_bytes = 0;
  std::uint64_t file_count = 0;
};

// Wall-clock file time in units of 100 ns since 1970 (the pruning resolution).
using FileTime = std::int64_t;
FileTime file_time_now();

// The cache root fixed at start-up, or until then the default cache directory
// "orbisk-cache" in the per-user cache folder. Never fails.
std::string cache_root();
// The default cache directory (not fixed; follows the environment).
std::string default_cache_root();
// Fixes the cache root once; a second call fails with "キャッシュ保存先は初期化済みです".
// A root that is a symbolic link is refused.
Status fix_cache_root(const std::string& path);
void reset_cache_root_for_tests();

// True when the file name's extension is exactly "json", "jpg" or "png".
bool is_cache_file(std::string_view path);

// One full pruning run over cache_root().
void prune_cache(std::uint64_t max_size_mb, std::uint64_t max_age_days);
// The same over `root` with a given "now" (tests pin the clock).
void prune_cache_in(const std::string& root, std::uint64_t max_size_mb, std::uint64_t max_age_days, FileTime now);

// Pruning with the given limits at most every 30 s in the whole process.
void prune_cache_if_due(const CacheConfig& config);
void forget_last_prune_for_tests();

// Owned by a pass of parallel workers that write into the cache: they mark it
// dirty after writing; one of them prunes (2048 MB, 30 days) at most every 2 s.
struct PruneThrottle {
  PruneThrottle() : last_run(std::chrono::steady_clock::now()) {}
  Guarded<std::chrono::steady_clock::time_point> last_run;
  std::atomic<bool> dirty{false};
  void mark_dirty() { dirty.store(true); }
};
void prune_cache_throttled(PruneThrottle& throttle);

// The process-wide copy, empty until the first set_cache_config.
std::optional<CacheConfig> process_cache_config();
// The limits the Nikon renders prune with: the process-wide copy or the defaults.
CacheConfig process_cache_config_or_default();
void reset_process_cache_config_for_tests();

// Every regular file directly inside, whatever its name; zeros when unreadable.
CacheStats cache_stats(const std::string& root);
// Deletes every regular file directly inside, ignoring failures.
void clear_cache_folder(const std::string& root);

// The four commands' logic.
Result<Json> get_cache_config(CacheLimits& limits);
Status set_cache_config(CacheLimits& limits, CacheConfig config);
Json get_cache_stats();
Status clear_cache();

}  // namespace quorvel::shell
