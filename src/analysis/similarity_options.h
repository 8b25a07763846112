#pragma once
// The options of a similar-photo grouping: the method and its parameters. They
// arrive as loose JSON and are normalised here before any work; the passes and
// their caches name the methods as written here.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace quorvel::analysis {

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

}  // namespace quorvel::analysis
