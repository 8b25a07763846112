#include "browser/taken_at_cache.h"

#include <cstdint>
#include <optional>
#include <unordered_set>

#include "browser/taken_at_cache_file.h"
#include "core/file_ops.h"
#include "core/paths.h"
#include "core/siphash.h"

namespace quorvel::browser {

namespace {

// The folder part of a listed image's path: the text before its last separator.
std::string_view folder_of(std::string_view image_path) {
  const auto slash = image_path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : image_path.substr(0, slash);
}

// The file of a photo folder's entries. Folders whose digests meet share it.
std::string shard_name(std::string_view folder) {
  SipHasher13 hasher;
  hasher.write_text(folder);
  return hex16(hasher.finish()) + ".json";
}

std::string shard_name_of_image(std::string_view image_path) { return shard_name(folder_of(image_path)); }

// A unique temporary beside the file, created exclusively; a cache needs only
// its data on the disk before the rename.
const fs::AtomicWriteOptions kCacheFileWrite = [] {
  fs::AtomicWriteOptions options;
  options.data_only_sync = true;
  return options;
}();

// The most of a cache file that is read: several hundred thousand entries. A
// larger file is none that this cache wrote for a folder (a sparse or damaged
// file, or an old single file grown over years), and reading it whole could
// exhaust the memory; it counts as damaged.
constexpr std::uint64_t kLargestCacheFile = std::uint64_t(64) << 20;

// The file's text, or none when it cannot be read or is too large to be one
// of ours.
std::optional<std::string> read_cache_text(const std::string& path) {
  auto text = fs::read_file_head(path, kLargestCacheFile + 1);
  if (!text || text->size() > kLargestCacheFile) return std::nullopt;
  return std::move(*text);
}

// A damaged or unreadable file holds nothing.
TakenAtEntries read_entries_file(const std::string& path) {
  TakenAtEntries entries;
  auto text = read_cache_text(path);
  if (!text) return entries;
  const bool valid = read_taken_at_entries(
      *text, [&](std::string image, CachedTimestamp entry) { entries.insert_or_assign(std::move(image), entry); });
  if (!valid) entries.clear();
  return entries;
}

}  // namespace

TakenAtCache::TakenAtCache(std::string file_path) : file_path_(std::move(file_path)) {}

std::string TakenAtCache::shard_folder() const {
  auto folder = paths::parent(*file_path_);
  return paths::join(folder ? *folder : std::string_view(), kTakenAtFolderName);
}

std::string TakenAtCache::shard_path(const std::string& name) const { return paths::join(shard_folder(), name); }

void TakenAtCache::read_legacy_file_locked() {
  if (legacy_checked_) return;
  legacy_checked_ = true;
  if (!file_path_ || !fs::exists(*file_path_)) return;
  legacy_present_ = true;
  // Split into folder files; each goes out with the next save, and the old
  // file goes after the last of them. Its entries replace those of a folder
  // file already there (an earlier version wrote the old file after it).
  std::unordered_map<std::string, TakenAtEntries> by_shard;
  const bool valid = [&] {
    auto text = read_cache_text(*file_path_);
    return text && read_taken_at_entries(*text, [&](std::string image, CachedTimestamp entry) {
             std::string name = shard_name_of_image(image);
             by_shard[std::move(name)].insert_or_assign(std::move(image), entry);
           });
  }();
  if (!valid) by_shard.clear();
  for (auto& [name, entries] : by_shard) {
    Shard& shard = shards_[name];
    shard.entries = read_entries_file(shard_path(name));
    for (auto& [image, entry] : entries) shard.entries.insert_or_assign(image, entry);
    mark_changed_locked(shard);
  }
  // A damaged old file still has to go.
  if (by_shard.empty()) dirty_.store(true);
}

TakenAtCache::Shard& TakenAtCache::shard_locked(const std::string& name) {
  read_legacy_file_locked();
  auto [it, inserted] = shards_.try_emplace(name);
  if (inserted && file_path_) it->second.entries = read_entries_file(shard_path(name));
  return it->second;
}

void TakenAtCache::mark_changed_locked(Shard& shard) {
  shard.dirty = true;
  dirty_.store(true);
}

void TakenAtCache::prepare_listing(const std::vector<std::string>& folders,
                                   const std::vector<std::string_view>& images) {
  // The listing's folders as its image paths name them.
  std::unordered_set<std::string> folder_keys;
  for (const auto& folder : folders) folder_keys.insert(std::string(folder_of(paths::join(folder, "x"))));
  std::vector<std::string> missing;
  {
    std::lock_guard lock(mutex_);
    read_legacy_file_locked();
    for (const auto& key : folder_keys) {
      std::string name = shard_name(key);
      if (!shards_.count(name)) missing.push_back(std::move(name));
    }
  }
  // Folder files are read outside the lock; another listing may have loaded
  // one meanwhile, and then its copy (with whatever it added) stays.
  std::vector<std::pair<std::string, TakenAtEntries>> read;
  if (file_path_)
    for (auto& name : missing) read.emplace_back(name, read_entries_file(shard_path(name)));

  std::lock_guard lock(mutex_);
  for (auto& [name, entries] : read) {
    auto [it, inserted] = shards_.try_emplace(name);
    if (inserted) it->second.entries = std::move(entries);
  }
  std::unordered_set<std::string_view> listed;
  bool listed_filled = false;
  for (const auto& key : folder_keys) {
    Shard& shard = shards_[shard_name(key)];
    shard.listed = true;
    if (shard.entries.empty()) continue;
    if (!listed_filled) {
      listed.reserve(images.size());
      listed.insert(images.begin(), images.end());
      listed_filled = true;
    }
    const std::size_t before = shard.entries.size();
    std::erase_if(shard.entries, [&](const auto& member) {
      return folder_of(member.first) == key && !listed.count(member.first);
    });
    if (shard.entries.size() != before) mark_changed_locked(shard);
  }
}

std::optional<CachedTimestamp> TakenAtCache::find(const std::string& image_path) {
  const std::string name = shard_name_of_image(image_path);
  std::lock_guard lock(mutex_);
  Shard& shard = shard_locked(name);
  auto it = shard.entries.find(image_path);
  if (it == shard.entries.end()) return std::nullopt;
  return it->second;
}

void TakenAtCache::store(const std::string& image_path, CachedTimestamp entry) {
  const std::string name = shard_name_of_image(image_path);
  std::lock_guard lock(mutex_);
  Shard& shard = shard_locked(name);
  shard.entries.insert_or_assign(image_path, entry);
  mark_changed_locked(shard);
}

std::size_t TakenAtCache::loaded_entries() {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [name, shard] : shards_) n += shard.entries.size();
  return n;
}

void TakenAtCache::forget_loaded() {
  std::lock_guard lock(mutex_);
  shards_.clear();
  legacy_checked_ = false;
  legacy_present_ = false;
  dirty_.store(false);
}

void TakenAtCache::save() {
  if (!file_path_) return;
  if (!dirty_.exchange(false)) return;
  std::lock_guard lock(mutex_);
  if (!fs::create_dirs(shard_folder())) return;
  bool all_written = true;
  for (auto& [name, shard] : shards_) {
    if (!shard.dirty) continue;
    const std::string path = shard_path(name);
    Status written;
    if (shard.entries.empty()) {
      written = fs::remove_file(path);
      if (!written && !fs::exists(path)) written = {};
    } else {
      written = fs::atomic_write(path, taken_at_entries_text(shard.entries), kCacheFileWrite);
    }
    if (written) shard.dirty = false;
    else all_written = false;
  }
  if (legacy_present_ && all_written && (fs::remove_file(*file_path_) || !fs::exists(*file_path_)))
    legacy_present_ = false;
  // Folders only carried over from the old file need not stay in memory.
  std::erase_if(shards_, [](const auto& member) { return !member.second.listed && !member.second.dirty; });
}

std::shared_ptr<TakenAtCache> load_taken_at_cache(std::optional<std::string> file_path) {
  if (!file_path) return std::make_shared<TakenAtCache>();
  return std::make_shared<TakenAtCache>(std::move(*file_path));
}

void save_taken_at_cache(TakenAtCache& cache) { cache.save(); }

}  // namespace quorvel::browser
