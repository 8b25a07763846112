/*
 * Gives each image a perceptual hash, taking it from the folder's cache where the stored
 * modification time still matches. group_by_hash sorts the paths by parent folder, loads the
 * caches, and hashes the remaining images in a pool. Workers write only to their own pending slot;
 * the folder maps are updated after the pool has finished, saved where they changed, and then read
 * to fill the result. Hashes finished before a cancellation are therefore still stored.
 */
#include "analysis/hashing/hash_pass.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "analysis/analysis_loader.h"
#include "analysis/folder_data_file.h"
#include "analysis/pass_pool.h"
#include "core/file_ops.h"
#include "core/json.h"
#include "core/paths.h"
#include "shell/data_dir.h"

namespace quorvel::analysis {

namespace {

// One photo folder during a pass: indices point into the pass's path list, and changed decides
// whether the cache file is written again.
struct FolderHashState {
  std::string folder;
  std::vector<std::size_t> indices;
  std::map<std::string, HashEntry> entries;
  bool changed = false;
};

// Accepts whole numbers from 0 up; negative numbers, fractions and strings give none.
std::optional<std::uint64_t> json_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Strict on purpose of the caller: a missing key, a wrong type, an unknown algorithm or a hash
// byte above 255 gives none, and parse_hash_cache then rejects the whole text.
std::optional<HashEntry> parse_entry(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  for (const char* key : {"name", "mtime", "algorithm", "hashSize", "hashBits"})
    if (!v.contains(key)) return std::nullopt;
  HashEntry entry;
  if (!v["name"].is_string() || !v["algorithm"].is_string() || !v["hashBits"].is_array()) return std::nullopt;
  entry.name = v["name"].get<std::string>();
  entry.algorithm = v["algorithm"].get<std::string>();
  if (!algorithm_from_json_name(entry.algorithm)) return std::nullopt;
  auto mtime = json_u64(v["mtime"]);
  auto size = json_u64(v["hashSize"]);
  if (!mtime || !size || *size > 0xFFFFFFFFu) return std::nullopt;
  entry.mtime = *mtime;
  entry.hash_size = static_cast<std::uint32_t>(*size);
  for (const auto& b : v["hashBits"]) {
    auto byte = json_u64(b);
    if (!byte || *byte > 255) return std::nullopt;
    entry.hash_bits.push_back(static_cast<std::uint8_t>(*byte));
  }
  return entry;
}

// Whole seconds of the last write. A failed stat and a time before 1970 both give 0.
std::uint64_t modified_seconds(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

std::map<std::string, HashEntry> load_entries(const std::string& folder) {
  auto text = fs::read_file(shell::folder_data_path(folder, kHashCacheFileName));
  if (!text) return {};
  // A cache that cannot be read or parsed counts as empty, so the folder's images are simply
  // hashed again.
  return parse_hash_cache(*text).value_or(std::map<std::string, HashEntry>{});
}

// A failure only costs the cache.
void save_entries(const FolderHashState& state) {
  (void)save_folder_data_file(state.folder, kHashCacheFileName, hash_cache_json(state.entries));
}

std::optional<std::string> name_as_text(const std::string& path) {
  auto name = paths::file_name(path);
  if (!name) return std::nullopt;
  std::string text(*name);
  if (is_valid_utf8(text)) return text;
  // The JSON writer replaces every bad byte with U+FFFD.
  return parse_json(to_json_text(Json(text)))->get<std::string>();
}

}  // namespace

// Method and size are part of the key, so hashes of one image made with different settings can sit
// side by side in the cache.
std::string hash_cache_key(const std::string& name, SimilarityAlgorithm method, std::uint32_t hash_size) {
  return name + "\x1f" + std::string(algorithm_key_name(method)) + "\x1f" + std::to_string(hash_size);
}

std::optional<std::map<std::string, HashEntry>> parse_hash_cache(std::string_view text) {
  auto json = parse_json(text);
  if (!json || !json->is_object() || !json->contains("version") || !json->contains("entries")) return std::nullopt;
  auto version = json_u64((*json)["version"]);
  const Json& entries = (*json)["entries"];
  if (!version || *version > 0xFFFFFFFFu || !entries.is_object()) return std::nullopt;
  std::map<std::string, HashEntry> out;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    auto entry = parse_entry(it.value());
    if (!entry) return std::nullopt;
    out.emplace(it.key(), std::move(*entry));
  }
  if (*version != kHashCacheVersion) return std::nullopt;
  return out;
}

std::string hash_cache_json(const std::map<std::string, HashEntry>& entries) {
  Json list = Json::object();
  for (const auto& [key, e] : entries) {
    Json bits = Json::array();
    for (auto b : e.hash_bits) bits.push_back(b);
    list[key] = Json{{"name", e.name}, {"mtime", e.mtime}, {"algorithm", e.algorithm}, {"hashSize", e.hash_size},
                     {"hashBits", std::move(bits)}};
  }
  return to_pretty_json_text(Json{{"version", kHashCacheVersion}, {"entries", std::move(list)}});
}

HashPassResult group_by_hash(const std::vector<std::string>& paths, SimilarityAlgorithm method,
                             std::uint32_t hash_size, JobProgress& progress) {
  const std::size_t n = paths.size();
  HashPassResult result;
  if (n == 0) return result;

  std::vector<FolderHashState> folders;
  std::vector<std::size_t> folder_of(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string folder(paths::parent(paths[i]).value_or("."));
    // A linear search keeps the folders in order of first appearance. folder_of stores positions
    // rather than pointers, since push_back may move the elements.
    std::size_t f = 0;
    while (f < folders.size() && folders[f].folder != folder) ++f;
    if (f == folders.size()) folders.push_back(FolderHashState{folder, {}, {}, false});
    folders[f].indices.push_back(i);
    folder_of[i] = f;
  }
  for (auto& state : folders) state.entries = load_entries(state.folder);

  std::vector<std::optional<std::string>> names(n);
  for (std::size_t i = 0; i < n; ++i) names[i] = name_as_text(paths[i]);

  struct Pending {
    std::size_t index;
    std::uint64_t mtime;
    std::optional<Hash> hash;
  };
  std::vector<Pending> pending;
  for (std::size_t i = 0; i < n; ++i) {
    if (progress.cancelled() || !names[i]) continue;
    // Taken before the image is hashed, so that a write during the hashing is not recorded as
    // already covered by the hash.
    const std::uint64_t mtime = modified_seconds(paths[i]);
    const auto& entries = folders[folder_of[i]].entries;
    auto it = entries.find(hash_cache_key(*names[i], method, hash_size));
    // Tested for equality, not for newer: a file replaced by an older copy is hashed again too.
    if (it != entries.end() && it->second.mtime == mtime) continue;
    pending.push_back(Pending{i, mtime, std::nullopt});
  }

  std::vector<std::string> to_hash;
  for (const auto& p : pending) to_hash.push_back(paths[p.index]);
  AnalysisContext context = AnalysisContext::for_images(to_hash);
  const std::size_t m = pending.size();
  // Cached images count as done: with 100 images and 40 pending this reports 60 * 70 / 100 = 42,
  // and the last one hashed brings it to 70. The early return above keeps n from being 0.
  report_progress(progress, static_cast<std::uint8_t>((n - m) * 70 / n));

  std::atomic<std::size_t> done{n - m};
  for_each_image_in_pool(m, [&](std::size_t p) {
    if (progress.cancelled()) return;
    // pending is not resized while the pool runs, so each worker can fill its own element without
    // a lock.
    pending[p].hash = hash_image(context, paths[pending[p].index], method, hash_size);
    shell::prune_cache_throttled(context.throttle);
    const std::size_t d = done.fetch_add(1);
    report_progress(progress, static_cast<std::uint8_t>((d + 1) * 70 / n));
  });

  const std::string method_name(algorithm_json_name(method));
  for (auto& p : pending) {
    if (!p.hash) continue;
    auto& state = folders[folder_of[p.index]];
    state.entries[hash_cache_key(*names[p.index], method, hash_size)] =
        HashEntry{*names[p.index], p.mtime, method_name, hash_size, std::move(*p.hash)};
    state.changed = true;
  }
  // Drops entries whose file name is not among this pass's paths for the folder. Only the name is
  // compared, so hashes of other methods and sizes survive for the names that remain.
  for (auto& state : folders) {
    std::unordered_set<std::string> kept_names;
    for (auto i : state.indices)
      if (names[i]) kept_names.insert(*names[i]);
    for (auto it = state.entries.begin(); it != state.entries.end();) {
      if (!kept_names.count(it->second.name)) {
        // erase answers the next iterator, which is why only the other branch advances.
        it = state.entries.erase(it);
        state.changed = true;
      } else {
        ++it;
      }
    }
  }
  for (const auto& state : folders)
    if (state.changed) save_entries(state);

  // Cached and new hashes are both read from the folder maps here; an image without a name or an
  // entry keeps an empty slot, so positions still match the paths.
  result.hashes.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!names[i]) continue;
    const auto& entries = folders[folder_of[i]].entries;
    auto it = entries.find(hash_cache_key(*names[i], method, hash_size));
    if (it == entries.end()) continue;
    result.hashes[i] = it->second.hash_bits;
    ++result.hashed;
  }
  finish_analysis_pass(context);
  return result;
}

}  // namespace quorvel::analysis
