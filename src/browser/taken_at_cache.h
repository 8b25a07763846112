#pragma once
// The capture time of every image read so far, keyed by its path and valid
// while the image's size and last-write time are unchanged, so that a folder
// sorted by date taken again is sorted without opening its images. One per
// process ("taken-at-cache.json" in the per-user local data folder).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "browser/file_stamp.h"

namespace quorvel::browser {

struct CachedTimestamp {
  FileStamp stamp;
  std::optional<std::int64_t> taken_at;  // none: the image is known to have no capture time
};

struct TakenAtCache {
  std::optional<std::string> file_path;  // none: start empty and never write
  // Held only to look up or store one entry, and for a whole save; never while
  // an image file is read.
  std::mutex mutex;
  std::unordered_map<std::string, CachedTimestamp> entries;
  std::atomic<bool> dirty{false};
};

// An unreadable or invalid file gives an empty cache, silently.
std::shared_ptr<TakenAtCache> load_taken_at_cache(std::optional<std::string> file_path);

// Writes the file when something changed since the last save; failures are
// silent (the entries stay in memory and go out with the next save).
void save_taken_at_cache(TakenAtCache& cache);

}  // namespace quorvel::browser
