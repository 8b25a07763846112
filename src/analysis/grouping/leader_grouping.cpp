/*
 * Groups images by one value each, a hash or an embedding. Both public grouping functions hand
 * their match rule to the same greedy loop, which takes the next ungrouped image as leader and
 * tests the later ones against it. The result therefore depends on input order: if A matches B and
 * B matches C but A does not match C, C stays out of A's group.
 */
#include "analysis/grouping/leader_grouping.h"

#include <bit>

namespace quorvel::analysis {

namespace {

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
    // Runs from 85 to 98: with n = 100, the last j gives 99 * 14 / 100 = 13, plus 85.
    report_progress(progress, static_cast<std::uint8_t>(j * 14 / n + 85));
    if (progress.cancelled()) return std::nullopt;
    if (visited[j] || !values[j]) continue;
    std::vector<std::size_t> group{j};
    visited[j] = true;
    // Starting after the leader keeps the members ascending.
    for (std::size_t k = j + 1; k < n; ++k) {
      if (progress.cancelled()) return std::nullopt;
      if (visited[k] || !values[k]) continue;
      // The capture info is consulted only when a filter is set.
      if (filter.any() && !exif_pair_matches(filter, info, j, k)) continue;
      if (rule(*values[j], *values[k])) {
        group.push_back(k);
        visited[k] = true;
      }
    }
    if (group.size() >= 2) groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace

// Counts differing bits with XOR and stops once the threshold is passed. Elements 0x0F and 0x0C
// differ in 2 bits, so they match at threshold 2 but not at 1. Two empty hashes match.
bool hashes_match(const Hash& a, const Hash& b, std::uint32_t threshold) {
  if (a.size() != b.size()) return false;
  std::uint32_t distance = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    distance += static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(a[i] ^ b[i])));
    if (distance > threshold) return false;
  }
  return true;
}

// The dot product equals the cosine only for vectors of length 1; nothing is normalised here.
// {0.6, 0.8} and {0.8, 0.6} give about 0.96.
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

}  // namespace quorvel::analysis
