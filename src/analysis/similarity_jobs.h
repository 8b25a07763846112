#pragma once
// A similar-photo grouping runs as a job of the window that asked for it: the
// window gets an id first, runs the grouping under that id once, and can cancel
// it; closing the window cancels it too (the shell's window hook). The options
// of a grouping arrive as loose JSON and are normalised here before any work.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "shell/window_jobs.h"

namespace quorvel::analysis {

inline constexpr const char* kGroupingAlreadyRunning = "類似グループ化はすでに実行中です";
inline constexpr const char* kInvalidGroupingId = "類似グループ化の実行IDが無効です";

enum class SimilarityAlgorithm {
  DHash,
  AHash,
  DoubleGradient,
  VertGradient,
  AiCosine,
  DinoV2SmallCosine,
  Exact,
  ExifDateTime,
  ExifGps,
};

// Whole-text match ignoring ASCII case; anything unknown is the difference hash.
SimilarityAlgorithm parse_similarity_algorithm(std::string_view text);
// "dHash", "aHash", "doubleGradient", ... as the front end and the caches write them.
std::string_view algorithm_json_name(SimilarityAlgorithm algorithm);
// "DHash", "AHash", "DoubleGradient", ... as the hash cache keys spell them.
std::string_view algorithm_key_name(SimilarityAlgorithm algorithm);
// The exact JSON name back to the method; none for any other text.
std::optional<SimilarityAlgorithm> algorithm_from_json_name(std::string_view text);

struct EffectiveOptions {
  SimilarityAlgorithm method = SimilarityAlgorithm::DHash;
  std::uint32_t hash_size = 8;   // 8..32
  std::uint32_t threshold = 10;  // 0..99999
  std::optional<std::uint32_t> time_window_seconds;
  std::optional<std::uint32_t> gps_radius_meters;
};

// The `options` argument of group_similar_images (null, or an object whose keys
// may be absent or null) in its normalised form; a key of the wrong type fails
// with the reason, which the command reports as an argument failure.
Result<EffectiveOptions> effective_options(const Json& options);

// Registers a new job for the window and answers its id.
Result<std::uint64_t> begin_similar_grouping(shell::SimilarityJobs& jobs, const std::string& window);
// Sets the cancel flag when the window's current job has this id; nothing otherwise.
void cancel_similar_grouping(shell::SimilarityJobs& jobs, const std::string& window, std::uint64_t job_id);
// Marks the window's job with this id as started and answers its cancel flag;
// fails with "類似グループ化の実行IDが無効です" for no entry, another id or an id
// that already ran.
Result<shell::CancelFlag> start_similar_grouping(shell::SimilarityJobs& jobs, const std::string& window,
                                                 std::uint64_t job_id);
// Removes the window's entry when it still belongs to this job and has not
// started: its grouping was refused before it began (the write permit), and the
// window must be able to begin another.
void abandon_unstarted_grouping(shell::SimilarityJobs& jobs, const std::string& window, std::uint64_t job_id);
// Removes the window's entry when it still belongs to this job; an entry a newer
// job put under the same label stays.
void finish_similarity_job(shell::SimilarityJobs& jobs, const std::string& window, std::uint64_t job_id);
// Removes the window's entry and cancels its job (the window was closed).
void cancel_window_similarity_job(shell::SimilarityJobs& jobs, const std::string& window);

}  // namespace quorvel::analysis
