#pragma once
// Focus warnings for culling: each image's measures from focus scoring, kept in
// a process-wide cache with one entry per photo folder, backed by the folder's
// "focus_scores.json", and turned into a yes/no warning.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace quorvel::analysis {

inline constexpr const char* kFocusCacheFileName = "focus_scores.json";
inline constexpr const char* kFocusCacheNoTarget = "評価キャッシュの保存先がありません";
inline constexpr std::uint32_t kFocusCacheVersion = 3;

// Below 80 sharpness, or an AF-area ratio below 1.
bool focus_warning(double sharpness, std::optional<double> af_ratio);

struct FolderFocusCache {
  std::unordered_map<std::string, double> scores;
  std::unordered_map<std::string, double> af_scores;
  bool changed = false;
};

// The compact file form; none for anything that is not a version-3 cache.
std::optional<FolderFocusCache> parse_focus_cache(std::string_view text);
std::string serialize_focus_cache(const FolderFocusCache& cache);

// "<path as sent>:<last-write seconds>".
std::string focus_image_key(const std::string& image_path, std::uint64_t modified_seconds);

// Path → warning; images that cannot be answered are absent. With `cached_only`
// nothing is decoded.
std::map<std::string, bool> run_focus_evaluation(const std::vector<std::string>& paths, bool cached_only);

// Writes every changed folder entry; the first failure ends the save.
Status save_focus_cache();

// True at the first call and whenever `seconds` whole seconds passed since the
// last true.
class IntervalGate {
 public:
  bool is_due(std::chrono::seconds seconds);

 private:
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

void reset_focus_cache_for_tests();

}  // namespace quorvel::analysis
