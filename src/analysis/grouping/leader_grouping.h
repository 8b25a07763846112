#pragma once
// Greedy grouping around a leader, for the methods that give each image one
// value (a hash or an embedding): every later ungrouped image is compared with
// the leader only and joins the first group whose leader accepts it.

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/embeddings/embeddings.h"
#include "analysis/grouping/index_groups.h"
#include "analysis/grouping/time_gps_grouping.h"
#include "analysis/hashing/perceptual_hash.h"
#include "analysis/job_progress.h"

namespace quorvel::analysis {

// At most `threshold` differing bits; hashes of different length never match.
bool hashes_match(const Hash& a, const Hash& b, std::uint32_t threshold);
// Equal, non-empty lengths and a dot product of at least `limit`.
bool embeddings_match(const Embedding& a, const Embedding& b, float limit);

// Reports 85 .. 98; none when cancelled.
std::optional<IndexGroups> group_hashes_by_leader(const std::vector<std::optional<Hash>>& hashes,
                                                  std::uint32_t threshold, const PairFilter& filter,
                                                  const std::vector<CaptureInfo>& info, JobProgress& progress);
std::optional<IndexGroups> group_embeddings_by_leader(const std::vector<std::optional<Embedding>>& embeddings,
                                                      float limit, const PairFilter& filter,
                                                      const std::vector<CaptureInfo>& info, JobProgress& progress);

}  // namespace quorvel::analysis
