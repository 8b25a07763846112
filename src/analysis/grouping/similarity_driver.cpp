/*
 * Runs one similarity job from a list of paths to groups of paths. The chosen method selects a
 * branch, and each branch answers with index groups, a cancellation or a failure message.
 * run_similarity_job settles which of these applies and turns the indices back into paths.
 */
#include "analysis/grouping/similarity_driver.h"

#include <algorithm>

#include "analysis/embeddings/embedding_pass.h"
#include "analysis/embeddings/embeddings.h"
#include "analysis/grouping/exact_pixels.h"
#include "analysis/grouping/leader_grouping.h"
#include "analysis/grouping/time_gps_grouping.h"
#include "analysis/hashing/hash_pass.h"

namespace quorvel::analysis {

namespace {

// Continues a message that ends in the number of paths, so three images read "（3枚中0枚）".
constexpr const char* kSupportedFormats = "枚中0枚）。対応フォーマット: JPEG / PNG / WebP / TIFF / AVIF / HEIC / RAW";
constexpr const char* kMobileNetMissing = "MobileNetV3モデルが見つかりません。scripts/export_mobilenetv3 を実行してください。";
constexpr const char* kDinoMissing =
    "高精度モードのAIモデル（DINOv2-small）がダウンロードされていません。設定画面の「類似判定」タブからダウンロードしてください。";

using BranchOutcome = std::variant<IndexGroups, JobCancelled, Failure>;

// None means the grouping was cancelled; an empty list is a valid result without matches.
BranchOutcome from_leader(std::optional<IndexGroups> groups) {
  if (!groups) return JobCancelled{};
  return std::move(*groups);
}

BranchOutcome hash_branch(const std::vector<std::string>& paths, const EffectiveOptions& options, JobProgress& progress) {
  auto pass = group_by_hash(paths, options.method, options.hash_size, progress);
  if (pass.hashed >= 2) {
    const PairFilter filter = pair_filter(options);
    // The two flags request capture time and GPS only when the matching filter is set.
    auto info = collect_capture_info(paths, filter.time_window_seconds.has_value(),
                                     filter.gps_radius_meters.has_value(), 70, progress);
    const std::uint32_t threshold = options.threshold;
    return from_leader(group_hashes_by_leader(pass.hashes, threshold, filter, info, progress));
  }
  // Fails only when none of two or more images could be hashed. A single hashed image has nothing
  // to be compared with and gives no groups.
  if (pass.hashed == 0 && paths.size() >= 2)
    return fail("画像のハッシュ計算に失敗しました（" + std::to_string(paths.size()) + kSupportedFormats);
  return IndexGroups{};
}

BranchOutcome embedding_branch(const std::vector<std::string>& paths, const EffectiveOptions& options,
                               JobProgress& progress) {
  const EmbeddingModel model =
      options.method == SimilarityAlgorithm::AiCosine ? EmbeddingModel::MobileNetV3 : EmbeddingModel::DinoV2Small;
  // Checked before the pass, so a missing model gets its own message instead of the general
  // failure below.
  if (!resolve_model_path(model)) return fail(model == EmbeddingModel::MobileNetV3 ? kMobileNetMissing : kDinoMissing);
  auto embeddings = group_by_embedding(paths, model, progress);
  // Gives every path a slot, empty if necessary, so that embedding indices line up with paths and
  // capture info.
  embeddings.resize(paths.size());
  const bool any = std::any_of(embeddings.begin(), embeddings.end(), [](const auto& e) { return e.has_value(); });
  if (paths.size() >= 2 && !any)
    return fail("画像の特徴量の計算に失敗しました（" + std::to_string(paths.size()) + kSupportedFormats);
  const PairFilter filter = pair_filter(options);
  auto info = collect_capture_info(paths, filter.time_window_seconds.has_value(), filter.gps_radius_meters.has_value(),
                                   70, progress);
  // Here the threshold is a percentage, not a bit count as for hashes: 85 becomes 0.85, while 30
  // is raised to 0.50 and 100 lowered to 0.99.
  const float limit = static_cast<float>(std::clamp<std::uint32_t>(options.threshold, 50, 99)) / 100.0f;
  return from_leader(group_embeddings_by_leader(embeddings, limit, filter, info, progress));
}

}  // namespace

// The indices must come from this same path list; they are used without a range check.
PathGroups groups_to_paths(const IndexGroups& groups, const std::vector<std::string>& paths) {
  PathGroups out;
  out.reserve(groups.size());
  for (const auto& group : groups) {
    std::vector<std::string> members;
    for (auto i : group) members.push_back(paths[i]);
    out.push_back(std::move(members));
  }
  return out;
}

Json groups_json(const PathGroups& groups) {
  Json out = Json::array();
  for (const auto& group : groups) out.push_back(Json(group));
  return out;
}

JobOutcome run_similarity_job(const std::vector<std::string>& paths, const EffectiveOptions& options,
                              JobProgress& progress) {
  if (progress.cancelled()) return JobCancelled{};
  report_progress(progress, 0);
  if (progress.cancelled()) return JobCancelled{};

  BranchOutcome outcome = IndexGroups{};
  switch (options.method) {
    case SimilarityAlgorithm::Exact: outcome = group_by_exact_key(paths, progress); break;
    case SimilarityAlgorithm::ExifDateTime: outcome = group_by_capture_time(paths, options, progress); break;
    case SimilarityAlgorithm::ExifGps: outcome = group_by_gps_distance(paths, options, progress); break;
    case SimilarityAlgorithm::AiCosine:
    case SimilarityAlgorithm::DinoV2SmallCosine: outcome = embedding_branch(paths, options, progress); break;
    // Methods not named above are treated as hash algorithms.
    default: outcome = hash_branch(paths, options, progress); break;
  }

  // Cancellation is tested before the outcome, because a pass cut short can look like a failure or
  // return groups built from only some of the images.
  if (progress.cancelled()) return JobCancelled{};
  if (auto* message = std::get_if<Failure>(&outcome)) return *message;
  if (std::holds_alternative<JobCancelled>(outcome)) return JobCancelled{};
  // 100 is reported only for a job that succeeded.
  report_progress(progress, 100);
  return groups_to_paths(std::get<IndexGroups>(outcome), paths);
}

}  // namespace quorvel::analysis
