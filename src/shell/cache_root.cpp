/*
 * Picks the folder that holds cached images, keeps it within age and size limits, and answers the
 * commands that read or change those limits. Pruning, statistics and clearing all go through one
 * folder handle, which lists entries with their time and size and deletes them by name relative to
 * the opened descriptor. Two paths rate-limit pruning: a process-wide one with a 30 s gap, and one
 * owned by a group of workers with a 2 s gap and a dirty mark. The limits exist twice, as a
 * managed copy and a process-wide copy, and setting them updates both before pruning at once. The
 * root should be fixed before other calls, because until then it is worked out afresh from the
 * environment each time.
 */
#include "shell/cache_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/file_ops.h"
#include "core/once_cell.h"
#include "core/paths.h"
#include "shell/update_coordination.h"
#include "shell/user_folders.h"

namespace quorvel::shell {

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;  // 100 ns
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::uint64_t kBytesPerMb = 1'048'576;
// File times are kept well inside 64 bits so that differences never overflow.
constexpr std::int64_t kTimeBound = std::int64_t{1} << 62;

// Converts to 100 ns ticks, clamping the seconds before multiplying so the product cannot
// overflow. For example, 2 s and 500 ns become 20,000,005.
FileTime to_file_time(const struct timespec& t) {
  constexpr std::int64_t max_seconds = kTimeBound / kTicksPerSecond;
  if (t.tv_sec >= max_seconds) return kTimeBound;
  if (t.tv_sec <= -max_seconds) return -kTimeBound;
  return static_cast<std::int64_t>(t.tv_sec) * kTicksPerSecond + t.tv_nsec / 100;
}

// An overflowing product becomes the largest value, so a huge limit acts as practically unlimited
// instead of wrapping round to a small one that would delete nearly everything.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

struct CacheEntry {
  std::string name;
  FileTime modified = 0;
  std::uint64_t size = 0;
  bool regular = false;
};

// The cache root opened without following a link, so neither a root that is a
// link nor one swapped for a link meanwhile can lead pruning into another folder:
// entries are read and deleted relative to the opened folder.
class CacheFolder {
 public:
  explicit CacheFolder(const std::string& root) : root_(root) {
    fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  ~CacheFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The destructor closes the descriptor, so a copy would close it twice.
  CacheFolder(const CacheFolder&) = delete;
  CacheFolder& operator=(const CacheFolder&) = delete;

  bool readable() const { return fd_ >= 0; }

  // In the order the file system lists them; entries that fail to read are skipped.
  bool list(std::vector<CacheEntry>& out) const {
    out.clear();
    if (fd_ < 0) return false;
    // Opens a second descriptor because closedir closes the one it is given, while fd_ is still
    // needed for removals. It also has its own read position, so each listing starts from the
    // beginning.
    int listing_fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) return false;
    DIR* dir = ::fdopendir(listing_fd);
    if (!dir) {
      ::close(listing_fd);
      return false;
    }
    while (struct dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      // A link is described as itself, not as its target, so it is recorded as not regular and the
      // callers pass over it.
      if (::fstatat(fd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      out.push_back(CacheEntry{std::string(name), to_file_time(st.st_mtim), static_cast<std::uint64_t>(st.st_size),
                               S_ISREG(st.st_mode)});
    }
    ::closedir(dir);
    return true;
  }

  bool remove(const CacheEntry& entry) const {
    if (fs::injected_fault(fs::Op::remove_file, paths::join(root_, entry.name))) return false;
    return ::unlinkat(fd_, entry.name.c_str(), 0) == 0;
  }

 private:
  std::string root_;
  int fd_ = -1;
};

OnceCell<std::string>& fixed_root() {
  static OnceCell<std::string> cell;
  return cell;
}

Guarded<std::optional<std::chrono::steady_clock::time_point>>& last_due_prune() {
  static Guarded<std::optional<std::chrono::steady_clock::time_point>> last;
  return last;
}

Guarded<std::optional<CacheConfig>>& process_config() {
  static Guarded<std::optional<CacheConfig>> config;
  return config;
}

// Fractions are dropped: 29.9 s counts as 29, which is still under a 30 s gap.
std::int64_t whole_seconds_since(std::chrono::steady_clock::time_point then) {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - then).count();
}

}  // namespace

FileTime file_time_now() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return to_file_time(now);
}

std::string default_cache_root() {
  if (auto base = user_cache_base_dir()) return paths::join(*base, kCacheFolderName);
  // No home folder at all: a folder of this user's own in the temporary folder.
  const char* tmp = std::getenv("TMPDIR");
  // A relative TMPDIR is ignored, since the root would then depend on the working directory. The
  // user id in the name keeps users of a shared temporary folder apart.
  std::string temp = tmp && paths::is_absolute(tmp) ? tmp : "/tmp";
  return paths::join(paths::join(temp, std::string(kAppIdentifier) + "-" + std::to_string(::getuid())),
                     kCacheFolderName);
}

std::string cache_root() {
  if (const std::string* fixed = fixed_root().get()) return *fixed;
  return default_cache_root();
}

Status fix_cache_root(const std::string& path) {
  if (fixed_root().is_set()) return fail(kCacheRootAlreadySet);
  struct stat st;
  // A path that does not exist yet is accepted, because only a successful lstat can show a link.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail(kCacheRootIsLink + path);
  // The cell decides again here, so if two callers both pass the first check, the later one still
  // gets the error.
  if (!fixed_root().set(path)) return fail(kCacheRootAlreadySet);
  return {};
}

void reset_cache_root_for_tests() { fixed_root().reset_for_tests(); }

bool is_cache_file(std::string_view path) {
  auto ext = paths::extension(path);
  return ext && (*ext == "json" || *ext == "jpg" || *ext == "png");
}

void prune_cache_in(const std::string& root, std::uint64_t max_size_mb, std::uint64_t max_age_days, FileTime now) {
  CacheFolder folder(root);
  if (!folder.readable()) return;
  std::vector<CacheEntry> entries;
  auto is_prunable = [](const CacheEntry& e) { return e.regular && is_cache_file(e.name); };

  if (max_age_days > 0 && folder.list(entries)) {
    std::uint64_t max_age = saturating_mul(saturating_mul(max_age_days, kSecondsPerDay), kTicksPerSecond);
    for (const auto& entry : entries) {
      // Files dated in the future are kept. Skipping them also keeps the difference below from
      // being negative, which would turn into a huge age when made unsigned.
      if (!is_prunable(entry) || entry.modified > now) continue;
      // The age must exceed the limit: with 30 days, or 25,920,000,000,000 ticks, a file of
      // exactly that age stays.
      if (static_cast<std::uint64_t>(now - entry.modified) > max_age) (void)folder.remove(entry);
    }
  }

  // Lists again so that files just deleted for age no longer count towards the total.
  if (max_size_mb > 0 && folder.list(entries)) {
    std::uint64_t limit = saturating_mul(max_size_mb, kBytesPerMb);
    std::vector<CacheEntry> files;
    std::uint64_t total = 0;
    for (auto& entry : entries) {
      if (!is_prunable(entry)) continue;
      total = saturating_add(total, entry.size);
      files.push_back(std::move(entry));
    }
    if (total <= limit) return;
    // Oldest files go first; those with equal times keep their listing order.
    std::stable_sort(files.begin(), files.end(),
                     [](const CacheEntry& a, const CacheEntry& b) { return a.modified < b.modified; });
    std::uint64_t excess = total - limit;
    for (const auto& file : files) {
      if (excess == 0) break;
      // Only a successful removal lowers the excess, so a file that cannot be deleted makes the
      // next oldest go instead. With a 1 MB limit and three files of 600,000 bytes, the excess is
      // 751,424, then 151,424, then 0, and the newest file stays.
      if (folder.remove(file)) excess -= std::min(excess, file.size);
    }
  }
}

void prune_cache(std::uint64_t max_size_mb, std::uint64_t max_age_days) {
  prune_cache_in(cache_root(), max_size_mb, max_age_days, file_time_now());
}

void prune_cache_if_due(const CacheConfig& config) {
  auto last = last_due_prune().lock();
  if (!last.ok()) return;
  auto& when = **last;
  if (when && whole_seconds_since(*when) < 30) return;
  // Set before the run, so the gap counts from its start. The lock is held until the run ends,
  // which keeps two of these runs from overlapping.
  when = std::chrono::steady_clock::now();
  prune_cache(config.max_size_mb, config.max_age_days);
}

void forget_last_prune_for_tests() {
  if (auto last = last_due_prune().lock()) **last = std::nullopt;
}

void prune_cache_throttled(PruneThrottle& throttle) {
  // A worker that finds the lock taken leaves at once rather than waiting for another's pruning.
  auto last = throttle.last_run.try_lock();
  if (!last.ok()) return;
  if (whole_seconds_since(**last) < 2) return;
  // Tested after the time check, so a call that comes too early leaves the mark for a later one.
  // Clearing it before pruning means a write made during the run marks it dirty again.
  if (!throttle.dirty.exchange(false)) return;
  const CacheConfig defaults;
  prune_cache(defaults.max_size_mb, defaults.max_age_days);
  **last = std::chrono::steady_clock::now();
}

// A lock failure reads the same as limits never set, so the variant below falls back to the
// defaults.
std::optional<CacheConfig> process_cache_config() {
  auto config = process_config().lock();
  if (!config.ok()) return std::nullopt;
  return **config;
}

CacheConfig process_cache_config_or_default() { return process_cache_config().value_or(CacheConfig{}); }

void reset_process_cache_config_for_tests() {
  if (auto config = process_config().lock()) **config = std::nullopt;
}

CacheStats cache_stats(const std::string& root) {
  CacheStats stats;
  std::vector<CacheEntry> entries;
  if (!CacheFolder(root).list(entries)) return stats;
  for (const auto& entry : entries) {
    if (!entry.regular) continue;
    ++stats.file_count;
    stats.size_bytes = saturating_add(stats.size_bytes, entry.size);
  }
  return stats;
}

void clear_cache_folder(const std::string& root) {
  CacheFolder folder(root);
  std::vector<CacheEntry> entries;
  if (!folder.list(entries)) return;
  for (const auto& entry : entries)
    if (entry.regular) (void)folder.remove(entry);
}

Result<Json> get_cache_config(CacheLimits& limits) {
  auto config = QV_TRY(limits.config.lock());
  Json reply = Json::object();
  reply["maxSizeMb"] = config->max_size_mb;
  reply["maxAgeDays"] = config->max_age_days;
  return reply;
}

Status set_cache_config(CacheLimits& limits, CacheConfig config) {
  auto permit = QV_TRY(acquire_write_permit(false));
  auto managed = QV_TRY(limits.config.lock());
  *managed = config;
  {
    // The inner scope releases the process-wide copy before pruning, so its readers need not wait
    // for the run.
    auto shared = QV_TRY(process_config().lock());
    *shared = config;
  }
  // The managed copy stays locked during the run, so two changes cannot
  // interleave their pruning with each other's values.
  prune_cache(config.max_size_mb, config.max_age_days);
  return {};
}

// Counts every regular file, including temporary names that pruning leaves alone, so the size can
// stay above the configured limit.
Json get_cache_stats() {
  CacheStats stats = cache_stats(cache_root());
  Json reply = Json::object();
  reply["sizeBytes"] = stats.size_bytes;
  reply["fileCount"] = stats.file_count;
  return reply;
}

Status clear_cache() {
  // The permit is held until the function returns, covering the whole deletion; without one
  // nothing is deleted.
  auto permit = QV_TRY(acquire_write_permit(false));
  clear_cache_folder(cache_root());
  return {};
}

}  // namespace quorvel::shell
