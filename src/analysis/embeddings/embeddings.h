#pragma once
// Image embeddings: one photo turned into a unit-length feature vector by a
// neural-network model, so that the dot product of two tells how alike they look.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/embeddings/model_file.h"
#include "pipeline/image/raster.h"
#include "pipeline/render/scaler.h"

namespace quorvel::analysis {

struct AnalysisContext;
struct JobProgress;

using Embedding = std::vector<float>;

// None for every failure; never a message.
std::optional<Embedding> embed_image(EmbeddingModel model, const std::string& image_path, AnalysisContext& context,
                                     const JobProgress& progress);

// Exposed for tests: the network input size for a decoded picture, the planar
// normalised tensor of an 8-bit RGB picture, the reduction of output 0 and the
// normalisation.
pipeline::Size embedding_input_size(EmbeddingModel model, std::uint32_t width, std::uint32_t height);
std::vector<float> input_tensor(const pipeline::Raster& rgb8);
std::optional<Embedding> embedding_of_picture(EmbeddingModel model, const pipeline::Raster& picture,
                                              const JobProgress* progress);
void normalize_embedding(Embedding& values);

}  // namespace quorvel::analysis
