/*
 * Turns one picture file into a unit-length vector. embed_image decodes the file, then
 * embedding_of_picture chooses a network input size, resamples to it, builds the tensor, runs the
 * model prepared for exactly that size, reduces the output and normalises it. A step that fails
 * ends the chain with none, and cancellation is checked before the costly stages.
 */
#include "analysis/embeddings/embeddings.h"

#include <algorithm>
#include <cmath>

#include "analysis/analysis_loader.h"
#include "analysis/embeddings/loaded_models.h"
#include "analysis/job_progress.h"
#include "core/file_ops.h"
#include "pipeline/codecs/decode.h"
#include "container/format.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/render/resample.h"

namespace quorvel::analysis {

namespace {

constexpr std::uint32_t kShortSide = 224;
constexpr std::uint32_t kLongestSide = 448;
constexpr std::uint32_t kDecodeRequest = 1024;
constexpr std::size_t kMobileNetLength = 576;
constexpr std::size_t kDinoLength = 384;
// Per-channel mean and deviation in R, G, B order, for values already scaled to 0..1.
constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};

// MobileNetV3 output is taken as it is if it has 576 values. DINOv2 output must be {1, tokens,
// 384} with at least two tokens, or the mean would divide by zero. For {1, 3, 384}, rows 1 and 2
// are added and halved.
std::optional<Embedding> reduce_output(EmbeddingModel model, const ModelOutput& output) {
  const auto& data = output.values;
  if (model == EmbeddingModel::MobileNetV3) {
    if (data.size() != kMobileNetLength) return std::nullopt;
    return data;
  }
  const auto& shape = output.shape;
  if (shape.size() != 3 || shape[0] != 1 || shape[1] < 2 || shape[2] < 1) return std::nullopt;
  const std::size_t tokens = std::size_t(shape[1]), width = std::size_t(shape[2]);
  if (width != kDinoLength || data.size() != tokens * width) return std::nullopt;
  // The mean of the patch tokens; the first row, the class token, is left out.
  Embedding sum(width, 0.0f);
  for (std::size_t t = 1; t < tokens; ++t)
    for (std::size_t d = 0; d < width; ++d) sum[d] += data[t * width + d];
  const float count = static_cast<float>(tokens - 1);
  for (auto& v : sum) v /= count;
  return sum;
}

// Falls from a scaled JPEG decode to the format guessed from the bytes, and last to the original
// path, also when source cannot be read.
std::optional<pipeline::Raster> decode_for_embedding(const std::string& source, const std::string& image_path) {
  if (auto bytes = fs::read_file(source)) {
    if (auto picture = pipeline::decode_jpeg_scaled(*bytes, kDecodeRequest)) return picture;
    if (auto format = pipeline::guess_format(*bytes))
      if (auto picture = pipeline::decode_image(*bytes, *format)) return std::move(*picture);
  }
  return decode_file_by_extension(image_path);
}

}  // namespace

// The shorter side becomes 224 and the longer one the nearest multiple of 32 or 14, from 224 to
// 448. For 4000 x 3000 the ratio is 298.67, giving 288 x 224 for MobileNetV3 and 294 x 224 for
// DINOv2. Both limits are multiples of 32 and 14, so clamping keeps the rule; pictures longer than
// 2:1 are squeezed.
pipeline::Size embedding_input_size(EmbeddingModel model, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t shorter = std::max(std::min(width, height), 1u);
  const std::uint32_t longer = std::max(std::max(width, height), 1u);
  const float ratio = static_cast<float>(longer) * 224.0f / static_cast<float>(shorter);
  const std::uint32_t multiple = model == EmbeddingModel::DinoV2Small ? 14 : 32;
  const float steps = model == EmbeddingModel::DinoV2Small ? ratio / 14.0f : ratio * 0.03125f;
  const auto k = static_cast<std::uint64_t>(std::round(steps)) * multiple;
  const auto long_side = static_cast<std::uint32_t>(k < 225 ? kShortSide : std::min<std::uint64_t>(k, kLongestSide));
  if (width < height) return {kShortSide, long_side};
  return {long_side, kShortSide};
}

// Interleaved pixels become three whole planes: in a 2 x 2 picture, green of pixel 1 lands at 1 *
// 4 + 1 = 5. A red byte of 255 becomes (1 - 0.485) / 0.229, about 2.25.
std::vector<float> input_tensor(const pipeline::Raster& rgb8) {
  const std::size_t plane = std::size_t(rgb8.width()) * rgb8.height();
  std::vector<float> tensor(plane * 3);
  const std::uint8_t* p = rgb8.data();
  for (std::size_t i = 0; i < plane; ++i, p += 3)
    for (int c = 0; c < 3; ++c) tensor[c * plane + i] = (static_cast<float>(p[c]) / 255.0f + (-kMean[c])) / kStd[c];
  return tensor;
}

// {3, 4} becomes {0.6, 0.8}; a vector of almost no length stays unchanged instead of being divided
// by nearly zero.
void normalize_embedding(Embedding& values) {
  float sum = 0.0f;
  for (float v : values) sum += v * v;
  const float norm = std::sqrt(sum);
  if (norm > 1e-9f)
    for (auto& v : values) v /= norm;
}

std::optional<Embedding> embedding_of_picture(EmbeddingModel model, const pipeline::Raster& picture,
                                              const JobProgress* progress) {
  const auto size = embedding_input_size(model, picture.width(), picture.height());
  auto resized = pipeline::resample(picture, size.width, size.height, pipeline::Filter::triangle);
  if (!resized) return std::nullopt;
  auto rgb = pipeline::to_rgb8(*resized);
  if (!rgb) return std::nullopt;
  auto tensor = input_tensor(*rgb);

  auto prepared = prepared_model(model, size.width, size.height);
  if (!prepared) return std::nullopt;
  // Checked again because preparing a model, or waiting for another worker to do so, can take
  // long.
  if (progress && progress->cancelled()) return std::nullopt;
  const auto output = prepared->run(tensor);
  if (!output) return std::nullopt;
  auto embedding = reduce_output(model, *output);
  if (!embedding) return std::nullopt;
  normalize_embedding(*embedding);
  return embedding;
}

std::optional<Embedding> embed_image(EmbeddingModel model, const std::string& image_path, AnalysisContext& context,
                                     const JobProgress& progress) {
  // Standard exceptions end here as none, so one bad picture does not stop the worker's pass.
  try {
    auto source = load_image_for_analysis(context, image_path);
    const auto picture = decode_for_embedding(source ? *source : image_path, image_path);
    if (!picture || progress.cancelled()) return std::nullopt;
    return embedding_of_picture(model, *picture, &progress);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quorvel::analysis
