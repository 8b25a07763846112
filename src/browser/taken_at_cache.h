#pragma once
// The capture time of every image read so far, keyed by its path and valid
// while the image's size and last-write time are unchanged, so that a folder
// sorted by date taken again is sorted without opening its images. One per
// process.
//
// Kept per photo folder: beside "taken-at-cache.json" in the per-user local
// data folder, the folder "taken-at-cache" holds one file per photo folder
// (named by the digest of the folder's path), in the same form as the one file
// of earlier versions. Start-up reads nothing; a listing loads the files of the
// folders it lists, the first time it lists them, and drops the entries of
// images that are gone from them. A "taken-at-cache.json" of an earlier version
// is read at the first listing and split into folder files by the next save,
// which then removes it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "browser/file_stamp.h"

namespace quorvel::browser {

inline constexpr const char* kTakenAtFolderName = "taken-at-cache";

struct CachedTimestamp {
  FileStamp stamp;
  std::optional<std::int64_t> taken_at;  // none: the image is known to have no capture time
};

class TakenAtCache {
 public:
  // No file: starts empty and never writes.
  TakenAtCache() = default;
  // `file_path` names "taken-at-cache.json"; nothing is read yet.
  explicit TakenAtCache(std::string file_path);
  TakenAtCache(const TakenAtCache&) = delete;
  TakenAtCache& operator=(const TakenAtCache&) = delete;

  // Before a listing's key stage: loads the entries of the listed folders that
  // are not loaded yet, and forgets those of images in these folders that are
  // not among `images` (the listing's images, in any order). A folder is a
  // folder of the walk as the listing names it.
  void prepare_listing(const std::vector<std::string>& folders, const std::vector<std::string_view>& images);

  // The entry of an image; its folder's file is loaded first when needed.
  std::optional<CachedTimestamp> find(const std::string& image_path);
  // Inserts or replaces an image's entry and marks the cache changed.
  void store(const std::string& image_path, CachedTimestamp entry);

  bool dirty() const { return dirty_.load(); }
  // Entries held in memory (the folders loaded so far).
  std::size_t loaded_entries();
  // Forgets what is in memory, as if nothing had been loaded (the files stay).
  void forget_loaded();

  // Writes the folder files that changed since the last save, when anything
  // changed; failures are silent (the changes stay in memory and go out with
  // the next save).
  void save();

 private:
  struct Shard {
    std::unordered_map<std::string, CachedTimestamp> entries;  // image path -> entry
    bool dirty = false;   // changed since it was last written
    bool listed = false;  // loaded for a listing (else held only until its first save)
  };

  std::string shard_folder() const;
  std::string shard_path(const std::string& name) const;
  // Callers hold mutex_.
  void read_legacy_file_locked();
  Shard& shard_locked(const std::string& name);
  void mark_changed_locked(Shard& shard);

  std::optional<std::string> file_path_;
  // Held for a lookup, one insertion, the bookkeeping of a listing's start and
  // a whole save; never while an image file is read.
  std::mutex mutex_;
  std::unordered_map<std::string, Shard> shards_;  // by folder file name
  bool legacy_checked_ = false;
  bool legacy_present_ = false;  // removed once every folder file is written
  std::atomic<bool> dirty_{false};
};

// Records where the cache lives; reads nothing (the folder files are read when
// their folders are listed).
std::shared_ptr<TakenAtCache> load_taken_at_cache(std::optional<std::string> file_path);

// Writes what changed since the last save; see TakenAtCache::save.
void save_taken_at_cache(TakenAtCache& cache);

}  // namespace quorvel::browser
