/*
 * Turns the loose JSON options of a grouping into one method and bounded numbers, and translates
 * methods to and from text. One table holds both spellings of each method, and the name lookups
 * and the two parsers all read it. The lenient parser serves user options and falls back to a
 * default; the exact one reports an unknown name as none. effective_options stops at the first key
 * of a wrong type, so a caller gets either a complete set or one reason.
 */
#include "analysis/similarity_options.h"

#include <algorithm>
#include <array>

#include "core/paths.h"

namespace quorvel::analysis {

namespace {

struct AlgorithmNames {
  SimilarityAlgorithm algorithm;
  std::string_view json;
  std::string_view key;
};

// The count is fixed at nine, so a new method needs its row and a larger count here; without a
// row, names_of would give it the names of the first row.
constexpr std::array<AlgorithmNames, 9> kAlgorithms{{
    {SimilarityAlgorithm::DHash, "dHash", "DHash"},
    {SimilarityAlgorithm::AHash, "aHash", "AHash"},
    {SimilarityAlgorithm::DoubleGradient, "doubleGradient", "DoubleGradient"},
    {SimilarityAlgorithm::VertGradient, "vertGradient", "VertGradient"},
    {SimilarityAlgorithm::AiCosine, "aiCosine", "AiCosine"},
    {SimilarityAlgorithm::DinoV2SmallCosine, "dinoV2SmallCosine", "DinoV2SmallCosine"},
    {SimilarityAlgorithm::Exact, "exact", "Exact"},
    {SimilarityAlgorithm::ExifDateTime, "exifDateTime", "ExifDateTime"},
    {SimilarityAlgorithm::ExifGps, "exifGps", "ExifGps"},
}};

const AlgorithmNames& names_of(SimilarityAlgorithm algorithm) {
  for (const auto& names : kAlgorithms)
    if (names.algorithm == algorithm) return names;
  return kAlgorithms[0];
}

// An unsigned 32-bit option: absent or null is none; any other non-u32 is an error.
Result<std::optional<std::uint32_t>> u32_option(const Json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::optional<std::uint32_t>{};
  // Accepts both signed and unsigned integer storage. -1 fails the sign test, 4294967296 fails the
  // range test below and 8.0 is not an integer, so all three end in the error.
  if (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
    const auto v = it->get<std::uint64_t>();
    if (v <= 0xFFFFFFFFu) return std::optional<std::uint32_t>(static_cast<std::uint32_t>(v));
  }
  return fail(std::string("`") + key + "`: expected an unsigned 32-bit integer or null");
}

}  // namespace

SimilarityAlgorithm parse_similarity_algorithm(std::string_view text) {
  const std::string lower = paths::ascii_lower(text);
  // Two extra spellings that the table does not hold: "pHash" selects DoubleGradient and "wHash"
  // selects VertGradient. algorithm_from_json_name does not accept them.
  if (lower == "phash") return SimilarityAlgorithm::DoubleGradient;
  if (lower == "whash") return SimilarityAlgorithm::VertGradient;
  for (const auto& names : kAlgorithms)
    if (lower == paths::ascii_lower(names.json)) return names.algorithm;
  return SimilarityAlgorithm::DHash;
}

std::string_view algorithm_json_name(SimilarityAlgorithm algorithm) { return names_of(algorithm).json; }
std::string_view algorithm_key_name(SimilarityAlgorithm algorithm) { return names_of(algorithm).key; }

std::optional<SimilarityAlgorithm> algorithm_from_json_name(std::string_view text) {
  for (const auto& names : kAlgorithms)
    if (text == names.json) return names.algorithm;
  return std::nullopt;
}

Result<EffectiveOptions> effective_options(const Json& options) {
  EffectiveOptions out;
  if (options.is_null()) return out;
  if (!options.is_object())
    return fail("expected an object or null");
  auto algorithm = options.find("algorithm");
  if (algorithm != options.end() && !algorithm->is_null()) {
    if (!algorithm->is_string())
      return fail("`algorithm`: expected a string or null");
    out.method = parse_similarity_algorithm(algorithm->get<std::string>());
  }
  // The condition tests presence, not value: a given 0 is clamped to 8 and 64 to 32, while an
  // absent or null key keeps the default 8.
  if (auto size = QV_TRY(u32_option(options, "hashSize"))) out.hash_size = std::clamp<std::uint32_t>(*size, 8, 32);
  if (auto threshold = QV_TRY(u32_option(options, "threshold"))) out.threshold = std::min<std::uint32_t>(*threshold, 99999);
  // Both limits are stored unclamped, so none and 0 stay distinct.
  out.time_window_seconds = QV_TRY(u32_option(options, "exifTimeWindowSeconds"));
  out.gps_radius_meters = QV_TRY(u32_option(options, "exifGpsRadiusMeters"));
  return out;
}

}  // namespace quorvel::analysis
