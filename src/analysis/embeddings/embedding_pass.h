#pragma once
// The embedding pass of a similarity job: one embedding (or none) per image,
// taken from the per-folder, per-model cache files where they are still fresh
// and computed in parallel for the rest.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/embeddings/embeddings.h"

namespace quorvel::analysis {

struct JobProgress;  // the job's progress reporter and cancel flag

// One entry per path, in the paths' order. Never fails: an image that cannot be
// embedded answers none. Reports progress from the cached share up to 70.
std::vector<std::optional<Embedding>> group_by_embedding(const std::vector<std::string>& image_paths,
                                                         EmbeddingModel model, JobProgress& progress);

// The content of one folder's cache file for one model.
struct AiEmbeddingEntry {
  std::uint64_t mtime = 0;
  Embedding embedding;
};
struct AiEmbeddingCache {
  std::uint64_t embedding_dim = 0;
  std::uint32_t preprocess_version = 0;
  std::unordered_map<std::string, AiEmbeddingEntry> entries;  // by image file name
};

const char* embedding_cache_file_name(EmbeddingModel model);
// None for a file of another shape, length or preparation version.
std::optional<AiEmbeddingCache> parse_embedding_cache(std::string_view text, EmbeddingModel model);
std::string serialize_embedding_cache(const AiEmbeddingCache& cache);

}  // namespace quorvel::analysis
