#pragma once
// The prepared models of the embedding passes (`LoadedModels`): one per model
// kind and input shape, prepared on first need under one lock, shared by the
// workers that run them and dropped when the pass ends.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "analysis/embeddings/model_engines.h"
#include "analysis/embeddings/model_file.h"

namespace quorvel::analysis {

// The model of this kind for a width × height input, prepared now when the
// pass has not met that shape yet; none when the model is missing or cannot be
// prepared (the reason is logged once, and the pass does not try that shape,
// or a file that cannot be read or folded, again).
std::shared_ptr<PreparedModel> prepared_model(EmbeddingModel model, std::uint32_t width, std::uint32_t height);

// Drops the prepared models of one kind (a run in progress keeps its own).
void release_loaded_models(EmbeddingModel model);
// Exposed for tests: the count of prepared models held.
std::size_t loaded_model_count(EmbeddingModel model);

}  // namespace quorvel::analysis
