#pragma once
// The first stage of a hash grouping: one perceptual hash per image, kept per
// photo folder in "hashes.json" of its data directory and checked against the
// file's last-write time, so that grouping a folder again only hashes new and
// changed images.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysis/hashing/perceptual_hash.h"
#include "analysis/job_progress.h"
#include "analysis/similarity_options.h"

namespace quorvel::analysis {

inline constexpr const char* kHashCacheFileName = "hashes.json";
inline constexpr std::uint32_t kHashCacheVersion = 4;

struct HashEntry {
  std::string name;
  std::uint64_t mtime = 0;
  std::string algorithm;  // the method's JSON name
  std::uint32_t hash_size = 0;
  Hash hash_bits;
};

// Cache key -> entry. None for a file that is not a valid cache of this version.
std::optional<std::map<std::string, HashEntry>> parse_hash_cache(std::string_view text);
std::string hash_cache_json(const std::map<std::string, HashEntry>& entries);
// file name, U+001F, the method's key name, U+001F, the hash size in decimal.
std::string hash_cache_key(const std::string& name, SimilarityAlgorithm method, std::uint32_t hash_size);

struct HashPassResult {
  std::vector<std::optional<Hash>> hashes;  // one per path
  std::size_t hashed = 0;                   // entries that have a hash
};

// Reports progress from the cached share up to 70.
HashPassResult group_by_hash(const std::vector<std::string>& paths, SimilarityAlgorithm method,
                             std::uint32_t hash_size, JobProgress& progress);

}  // namespace quorvel::analysis
