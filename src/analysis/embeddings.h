#pragma once
// Image embeddings: one photo turned into a unit-length feature vector by a
// neural-network model, so that the dot product of two tells how alike they look.
// Also where the two model files are found, and the prepared models kept while
// an embedding pass runs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/image/raster.h"
#include "pipeline/render/scaler.h"

namespace quorvel::analysis {

struct AnalysisContext;
struct JobProgress;

enum class EmbeddingModel { MobileNetV3, DinoV2Small };

using Embedding = std::vector<float>;

inline constexpr const char* kMobileNetFileName = "mobilenetv3_features.onnx";

// The one downloadable model, with the digest of the file at the pinned
// revision built in. Tests replace the address and the digest with the
// environment variables ORBISK_MODEL_URL and ORBISK_MODEL_SHA256.
struct ModelSpec {
  std::string id;
  std::string file_name;
  std::string download_url;
  std::string expected_sha256;  // 64 lower-case hex digits
  std::uint64_t expected_size = 0;
  // Plain HTTP to a test server on this machine's loopback address; set only
  // for an address given by ORBISK_MODEL_URL (the built-in one is HTTPS).
  bool allow_loopback_http = false;
};
ModelSpec dinov2_small_spec();

// The application's resource folder, where the MobileNetV3 file is installed;
// set once per process (false when already set).
bool set_model_resource_folder(std::string folder);
void reset_model_resource_folder_for_tests();

std::optional<std::string> resolve_model_path(EmbeddingModel model);
// The downloaded file in the model folder, only when its length and SHA-256
// digest are the expected ones.
std::optional<std::string> installed_model_path(const ModelSpec& spec);

// None for every failure; never a message.
std::optional<Embedding> embed_image(EmbeddingModel model, const std::string& image_path, AnalysisContext& context,
                                     const JobProgress& progress);
// Drops the prepared models of one kind (a run in progress keeps its own).
void release_loaded_models(EmbeddingModel model);

// Exposed for tests: the network input size for a decoded picture, the planar
// normalised tensor of an 8-bit RGB picture, the reduction of output 0 and the
// normalisation; and the count of prepared models held.
pipeline::Size embedding_input_size(EmbeddingModel model, std::uint32_t width, std::uint32_t height);
std::vector<float> input_tensor(const pipeline::Raster& rgb8);
std::optional<Embedding> embedding_of_picture(EmbeddingModel model, const pipeline::Raster& picture,
                                              const JobProgress* progress);
void normalize_embedding(Embedding& values);
std::size_t loaded_model_count(EmbeddingModel model);

}  // namespace quorvel::analysis
