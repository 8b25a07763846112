/*
 * Answers which images deserve a focus warning, from cached measures where possible and by scoring
 * the rest. `run_focus_evaluation` looks the images up under the store lock, releases it while
 * `score_focus` works on the pool, then takes it again to file the results and mark their folders
 * as changed. `save_focus_cache` later writes the changed folders to disk, started from here at
 * most once per five seconds. A measure is found again only under the same path and modification
 * time.
 */
#include "analysis/focus/focus.h"

#include <atomic>
#include <memory>
#include <stdexcept>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "analysis/focus/focus_score.h"
#include "browser/siblings.h"
#include "core/file_ops.h"
#include "core/guarded.h"
#include "core/paths.h"
#include "shell/cache_root.h"
#include "shell/data_dir.h"

namespace quorvel::analysis {

namespace {

// `kAnalysisLimits` in focus_score.cpp holds the same two numbers; change them together.
constexpr std::uint64_t kPruneMaxMb = 2048;
constexpr std::uint64_t kPruneMaxDays = 30;

// Cache file path (components joined by one separator, so that equal paths
// meet in one entry) → the folder's measures.
using FocusCacheStore = std::unordered_map<std::string, FolderFocusCache>;

Guarded<FocusCacheStore>& store() {
  static Guarded<FocusCacheStore> instance;
  return instance;
}

IntervalGate& autosave_gate() {
  static IntervalGate gate;
  return gate;
}

IntervalGate& prune_gate() {
  static IntervalGate gate;
  return gate;
}

// Two threads, so that browsing stays responsive while a folder is evaluated.
tbb::task_arena* focus_pool() {
  static std::unique_ptr<tbb::task_arena> pool = []() -> std::unique_ptr<tbb::task_arena> {
    try {
      auto arena = std::make_unique<tbb::task_arena>(2);
      arena->initialize();
      return arena;
    } catch (...) {
      return nullptr;
    }
  }();
  return pool.get();
}

// No separator is added after a root component: "/", "a", "b" becomes "/a/b", not "//a/b".
std::string normalized(std::string_view path) {
  std::string out;
  for (auto component : paths::components(path)) {
    if (!out.empty() && out != "/") out += '/';
    out += component;
  }
  return out;
}

// Gives both the key of the folder's entry and the path it is saved to. A path without a parent
// has no entry, so its image stays unanswered.
std::optional<std::string> cache_file_of(const std::string& image_path) {
  const auto folder = paths::parent(image_path);
  if (!folder) return std::nullopt;
  return normalized(paths::join(paths::join(*folder, shell::kDataFolderName), kFocusCacheFileName));
}

// The path must have a parent; `run_focus_evaluation` makes sure of it by calling `cache_file_of`
// first. A missing, unreadable or invalid file gives an empty cache, and the folder is measured
// anew.
FolderFocusCache load_folder_entry(const std::string& image_path) {
  const std::string folder(*paths::parent(image_path));
  auto text = fs::read_file(shell::folder_data_path(folder, kFocusCacheFileName));
  if (!text) return {};
  auto cache = parse_focus_cache(*text);
  return cache ? std::move(*cache) : FolderFocusCache{};
}

Json number_object(const std::unordered_map<std::string, double>& values) {
  Json object = Json::object();
  for (const auto& [key, value] : values) object[key] = value;
  return object;
}

// A single value that is not a number rejects the whole object.
std::optional<std::unordered_map<std::string, double>> read_number_object(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  std::unordered_map<std::string, double> values;
  for (const auto& [key, value] : object.items()) {
    if (!value.is_number()) return std::nullopt;
    values[key] = value.get<double>();
  }
  return values;
}

}  // namespace

// A missing ratio never warns by itself: sharpness 80 without a ratio gives false, while sharpness
// 120 with ratio 0.9 gives true.
bool focus_warning(double sharpness, std::optional<double> af_ratio) {
  return sharpness < 80 || (af_ratio && *af_ratio < 1);
}

std::string focus_image_key(const std::string& image_path, std::uint64_t modified_seconds) {
  return image_path + ":" + std::to_string(modified_seconds);
}

// "af_scores" may be absent, but if it is there and malformed the whole cache is refused, as it is
// for bad "scores".
std::optional<FolderFocusCache> parse_focus_cache(std::string_view text) {
  auto json = parse_json(text);
  if (!json || !json->is_object()) return std::nullopt;
  const auto version = json->find("version");
  if (version == json->end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != kFocusCacheVersion)
    return std::nullopt;
  const auto scores = json->find("scores");
  if (scores == json->end()) return std::nullopt;
  FolderFocusCache cache;
  auto read_scores = read_number_object(*scores);
  if (!read_scores) return std::nullopt;
  cache.scores = std::move(*read_scores);
  if (const auto af = json->find("af_scores"); af != json->end()) {
    auto read_af = read_number_object(*af);
    if (!read_af) return std::nullopt;
    cache.af_scores = std::move(*read_af);
  }
  return cache;
}

// The `changed` flag is not written; it concerns memory only, and a parsed cache starts out
// unchanged.
std::string serialize_focus_cache(const FolderFocusCache& cache) {
  Json json = Json::object();
  json["version"] = kFocusCacheVersion;
  json["scores"] = number_object(cache.scores);
  json["af_scores"] = number_object(cache.af_scores);
  return to_json_text(json);
}

// The elapsed time is cut to whole seconds before comparing: with a limit of 5, 4.9 seconds count
// as 4 and give false. A false answer leaves the waiting time running; only a true one restarts
// it.
bool IntervalGate::is_due(std::chrono::seconds seconds) {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (last_ && std::chrono::duration_cast<std::chrono::seconds>(now - *last_) < seconds) return false;
  last_ = now;
  return true;
}

std::map<std::string, bool> run_focus_evaluation(const std::vector<std::string>& paths, bool cached_only) {
  std::map<std::string, bool> answers;
  std::vector<FocusCandidate> to_score;
  {
    auto locked = store().lock();
    if (!locked) throw std::runtime_error(locked.error());
    auto& entries = **locked;
    for (const auto& path : paths) {
      const auto cache_file = cache_file_of(path);
      if (!cache_file) continue;
      auto entry = entries.find(*cache_file);
      // The first image of a folder loads its file. A failed load leaves an empty entry behind, so
      // the file is not read again for each further image.
      if (entry == entries.end()) entry = entries.emplace(*cache_file, load_folder_entry(path)).first;
      const auto modified = modified_seconds(path);
      if (!modified) continue;
      auto key = focus_image_key(path, *modified);
      if (const auto score = entry->second.scores.find(key); score != entry->second.scores.end()) {
        std::optional<double> ratio;
        if (const auto af = entry->second.af_scores.find(key); af != entry->second.af_scores.end()) ratio = af->second;
        answers[path] = focus_warning(score->second, ratio);
      } else if (!cached_only) {
        to_score.push_back(FocusCandidate{path, *cache_file, std::move(key), *modified});
      }
    }
  }
  if (to_score.empty()) return answers;

  std::vector<std::string> score_paths;
  for (const auto& candidate : to_score) score_paths.push_back(candidate.image_path);
  const auto siblings = browser::find_raw_jpeg_siblings(score_paths);
  // One slot per candidate: the workers write to separate elements and need no lock. A slot left
  // empty means no score.
  std::vector<std::optional<FocusScore>> scores(to_score.size());
  auto score_one = [&](std::size_t i) {
    try {
      scores[i] = score_focus(to_score[i], siblings);
    } catch (...) {
      // An image that cannot be measured stays unanswered and is tried again next time.
    }
  };
  if (auto* pool = focus_pool())
    pool->execute([&] { tbb::parallel_for(std::size_t(0), to_score.size(), score_one); });
  else
    for (std::size_t i = 0; i < to_score.size(); ++i) score_one(i);

  {
    auto locked = store().lock();
    if (!locked) throw std::runtime_error(locked.error());
    auto& entries = **locked;
    for (auto& score : scores) {
      if (!score) continue;
      // The store was unlocked during scoring and may have been cleared meanwhile, so the entry is
      // created again if it is gone.
      auto& entry = entries[score->cache_file_path];
      // Without a ratio nothing is stored for the key, and a later cache hit judges by sharpness
      // alone, as here.
      if (score->af_ratio) entry.af_scores[score->image_key] = *score->af_ratio;
      entry.scores[score->image_key] = score->sharpness;
      entry.changed = true;
      answers[score->image_path] = focus_warning(score->sharpness, score->af_ratio);
    }
  }
  // Must stay outside the block above, since `save_focus_cache` locks the store itself. A failed
  // save does not spoil the answers: the unwritten entries stay marked and a later save tries them
  // again.
  if (autosave_gate().is_due(std::chrono::seconds(5))) (void)save_focus_cache();
  if (prune_gate().is_due(std::chrono::seconds(2))) shell::prune_cache(kPruneMaxMb, kPruneMaxDays);
  return answers;
}

// The lock is held through all the writing, so evaluations wait for it. Each flag is cleared only
// after its own file is written; when a failure ends the save, that entry and those not reached
// stay marked.
Status save_focus_cache() {
  auto locked = store().lock();
  if (!locked) return std::move(locked).failure();
  for (auto& [cache_file, entry] : **locked) {
    if (!entry.changed) continue;
    const auto data_folder = paths::parent(cache_file);
    // The cache file lies two levels below the photo folder, inside the data folder, hence the two
    // steps up.
    const auto photo_folder = data_folder ? paths::parent(*data_folder) : std::nullopt;
    if (!photo_folder) return fail(kFocusCacheNoTarget);
    // Creates the data folder, or moves a legacy one into place.
    (void)QV_TRY(shell::folder_data_dir(std::string(*photo_folder)));
    QV_CHECK(fs::create_dirs(std::string(*data_folder)));
    fs::AtomicWriteOptions options;
    QV_CHECK(fs::atomic_write(cache_file, serialize_focus_cache(entry), options));
    entry.changed = false;
  }
  return {};
}

void reset_focus_cache_for_tests() {
  if (auto locked = store().lock()) (**locked).clear();
}

}  // namespace quorvel::analysis
