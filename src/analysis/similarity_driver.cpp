/*
 * Runs one similarity job from image paths to groups of paths. run_similarity_job picks a branch
 * by method; the hash and embedding branches compute an optional value per image, collect capture
 * data for the pair filter, then group greedily around leaders. Groups hold indices into the path
 * list until the very end, so values, capture data and paths must keep the same order.
 * Cancellation travels as an empty optional or JobCancelled and failure as a message, while the
 * stages share one JobProgress.
 */
#include "analysis/similarity_driver.h"

#include <algorithm>
#include <bit>
#include <thread>

#include <oneapi/tbb/parallel_for.h>

#include "analysis/embedding_pass.h"
#include "analysis/embeddings.h"
#include "analysis/exact_pixels.h"
#include "analysis/hash_pass.h"
#include "analysis/leader_grouping.h"
#include "analysis/time_gps_grouping.h"

namespace quorvel::analysis {

namespace {

// Continues a message right after the number of images, so 12 paths read as 12枚中0枚.
constexpr const char* kSupportedFormats = "枚中0枚）。対応フォーマット: JPEG / PNG / WebP / TIFF / AVIF / HEIC / RAW";
constexpr const char* kMobileNetMissing = "MobileNetV3モデルが見つかりません。scripts/export_mobilenetv3 を実行してください。";
constexpr const char* kDinoMissing =
    "高精度モードのAIモデル（DINOv2-small）がダウンロードされていません。設定画面の「類似判定」タブからダウンロードしてください。";

// Greedy grouping around a leader: each candidate is compared with the leader
// only, and joins the first group whose leader accepts it.
template <class Value, class Rule>
std::optional<IndexGroups> group_by_leader(const std::vector<std::optional<Value>>& values, Rule rule,
                                           const PairFilter& filter, const std::vector<CaptureInfo>& info,
                                           JobProgress& progress) {
  const std::size_t n = values.size();
  std::vector<bool> visited(n, false);
  IndexGroups groups;
  for (std::size_t j = 0; j < n; ++j) {
    // Stays between 85 and 98: four values give 85, 88, 92 and 95. n cannot be zero inside the
    // loop.
    report_progress(progress, static_cast<std::uint8_t>(j * 14 / n + 85));
    if (progress.cancelled()) return std::nullopt;
    if (visited[j] || !values[j]) continue;
    std::vector<std::size_t> group{j};
    visited[j] = true;
    // Earlier images are settled: each has led, has joined a group or has no value.
    for (std::size_t k = j + 1; k < n; ++k) {
      if (progress.cancelled()) return std::nullopt;
      if (visited[k] || !values[k]) continue;
      if (filter.any() && !exif_pair_matches(filter, info, j, k)) continue;
      // With threshold 5 and distances A-B 4, B-C 4 and A-C 8, B joins A but C does not, although
      // it is close to B.
      if (rule(*values[j], *values[k])) {
        group.push_back(k);
        visited[k] = true;
      }
    }
    // A leader without a partner forms no group.
    if (group.size() >= 2) groups.push_back(std::move(group));
  }
  return groups;
}

using BranchOutcome = std::variant<IndexGroups, JobCancelled, Failure>;

// An empty optional means cancelled, whereas an empty list of groups is a normal result: nothing
// was similar.
BranchOutcome from_leader(std::optional<IndexGroups> groups) {
  if (!groups) return JobCancelled{};
  return std::move(*groups);
}

// Fails only when none of at least two images could be hashed. A single usable hash has nothing to
// be compared with and gives an empty result.
BranchOutcome hash_branch(const std::vector<std::string>& paths, const EffectiveOptions& options, JobProgress& progress) {
  auto pass = group_by_hash(paths, options.method, options.hash_size, progress);
  if (pass.hashed >= 2) {
    const PairFilter filter = pair_filter(options);
    auto info = collect_capture_info(paths, filter.time_window_seconds.has_value(),
                                     filter.gps_radius_meters.has_value(), 70, progress);
    // Here the threshold is a number of differing bits, not the percentage that the embedding
    // branch takes it for.
    const std::uint32_t threshold = options.threshold;
    return from_leader(group_hashes_by_leader(pass.hashes, threshold, filter, info, progress));
  }
  if (pass.hashed == 0 && paths.size() >= 2)
    return fail("画像のハッシュ計算に失敗しました（" + std::to_string(paths.size()) + kSupportedFormats);
  return IndexGroups{};
}

BranchOutcome embedding_branch(const std::vector<std::string>& paths, const EffectiveOptions& options,
                               JobProgress& progress) {
  const EmbeddingModel model =
      options.method == SimilarityAlgorithm::AiCosine ? EmbeddingModel::MobileNetV3 : EmbeddingModel::DinoV2Small;
  // Looked up before the embedding pass starts, so a missing model ends the job at once with its
  // own message.
  if (!resolve_model_path(model)) return fail(model == EmbeddingModel::MobileNetV3 ? kMobileNetMissing : kDinoMissing);
  auto embeddings = group_by_embedding(paths, model, progress);
  // Brought to one entry per path so that indices line up with the paths; an added entry is empty
  // and counts as an image without an embedding.
  embeddings.resize(paths.size());
  const bool any = std::any_of(embeddings.begin(), embeddings.end(), [](const auto& e) { return e.has_value(); });
  if (paths.size() >= 2 && !any)
    return fail("画像の特徴量の計算に失敗しました（" + std::to_string(paths.size()) + kSupportedFormats);
  const PairFilter filter = pair_filter(options);
  auto info = collect_capture_info(paths, filter.time_window_seconds.has_value(), filter.gps_radius_meters.has_value(),
                                   70, progress);
  // The percentage is held within 50 to 99 first: 30 becomes 0.50, 85 becomes 0.85 and 100 becomes
  // 0.99.
  const float limit = static_cast<float>(std::clamp<std::uint32_t>(options.threshold, 50, 99)) / 100.0f;
  return from_leader(group_embeddings_by_leader(embeddings, limit, filter, info, progress));
}

}  // namespace

// Counts differing bits and stops once the threshold is passed. The bytes 1010 and 0110 differ in
// 2 bits, so they match at threshold 2 but not at 1.
bool hashes_match(const Hash& a, const Hash& b, std::uint32_t threshold) {
  if (a.size() != b.size()) return false;
  std::uint32_t distance = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The XOR of two bytes is an int, and std::popcount accepts only unsigned types.
    distance += static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(a[i] ^ b[i])));
    if (distance > threshold) return false;
  }
  return true;
}

// The dot product equals the cosine only for vectors of unit length, as nothing is divided by the
// norms here. (0.6, 0.8) against (1, 0) gives 0.6, which passes a limit of 0.5 but not 0.7.
bool embeddings_match(const Embedding& a, const Embedding& b, float limit) {
  if (a.empty() || a.size() != b.size()) return false;
  float dot = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) dot += a[i] * b[i];
  return dot >= limit;
}

std::optional<IndexGroups> group_hashes_by_leader(const std::vector<std::optional<Hash>>& hashes,
                                                  std::uint32_t threshold, const PairFilter& filter,
                                                  const std::vector<CaptureInfo>& info, JobProgress& progress) {
  return group_by_leader(
      hashes, [threshold](const Hash& a, const Hash& b) { return hashes_match(a, b, threshold); }, filter, info,
      progress);
}

std::optional<IndexGroups> group_embeddings_by_leader(const std::vector<std::optional<Embedding>>& embeddings,
                                                      float limit, const PairFilter& filter,
                                                      const std::vector<CaptureInfo>& info, JobProgress& progress) {
  return group_by_leader(
      embeddings, [limit](const Embedding& a, const Embedding& b) { return embeddings_match(a, b, limit); }, filter,
      info, progress);
}

// Either argument may be empty: without a channel percentages are only recorded, and without a
// flag the job never counts as cancelled.
JobProgress::JobProgress(std::shared_ptr<platform::Channel> channel, shell::CancelFlag cancel)
    : channel_(std::move(channel)), cancel_(std::move(cancel)) {}

void report_progress(JobProgress& progress, std::uint8_t percent) {
  // A shortcut that spares workers the lock once the job is cancelled.
  if (progress.cancelled()) return;
  std::lock_guard lock(progress.mutex_);
  // Checked again under the lock: a worker that waited here must not send after the cancel.
  if (progress.cancelled()) return;
  // Workers can report out of order: after 40, a late 38 or a second 40 is dropped. The first
  // report passes whatever its value, 0 included.
  if (progress.last_sent_ && percent <= *progress.last_sent_) return;
  progress.last_sent_ = percent;
  // Sent with the lock held, so two workers cannot deliver their percentages in reverse order.
  if (progress.channel_) progress.channel_->send(Json(percent));
}

std::unique_ptr<tbb::task_arena> build_similarity_pool() {
  unsigned threads = std::thread::hardware_concurrency();
  threads = threads == 0 ? 4 : std::min(threads, 6u);
  try {
    return std::make_unique<tbb::task_arena>(static_cast<int>(threads));
  } catch (...) {
    return nullptr;
  }
}

void for_each_image_in_pool(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  // body runs concurrently and in no fixed order, so it must guard whatever state its calls share.
  auto run = [&] { tbb::parallel_for(std::size_t(0), count, [&](std::size_t i) { body(i); }); };
  if (auto pool = build_similarity_pool())
    pool->execute(run);
  else
    run();
}

// Keeps the order of groups and members, so a leader stays first. Each index must be below
// paths.size(), since the lookup is unchecked.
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
    // Any method not named above is treated as a hash method, so a new method of another kind
    // needs its own case.
    default: outcome = hash_branch(paths, options, progress); break;
  }

  // Asked before the outcome is read: a cancelled pass may have left no values and so look like a
  // failure, whose message must not replace the cancellation.
  if (progress.cancelled()) return JobCancelled{};
  if (auto* message = std::get_if<Failure>(&outcome)) return *message;
  if (std::holds_alternative<JobCancelled>(outcome)) return JobCancelled{};
  // Sent only when the branch delivered groups, even if there are none; a failed job ends without
  // reaching 100.
  report_progress(progress, 100);
  return groups_to_paths(std::get<IndexGroups>(outcome), paths);
}

}  // namespace quorvel::analysis
