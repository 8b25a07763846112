/*
 * Computes a unit-length embedding of a picture with one of two models. embed_image finds and
 * decodes a readable source; embedding_of_picture then scales it to the model's input size, lays
 * it out as a tensor, runs the model and reduces and normalises the output. Failure and
 * cancellation both come back as no embedding. One model file is looked up in a resource folder
 * that is set once and guarded by a mutex, the other in the model folder, where it must pass
 * verification.
 */
#include "analysis/embeddings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "analysis/loaded_models.h"
#include "analysis/model_file.h"
#include "analysis/perceptual_hash.h"
#include "analysis/similarity_driver.h"
#include "core/file_ops.h"
#include "core/paths.h"
#include "pipeline/codecs/decode.h"
#include "pipeline/image/format.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/render/resample.h"
#include "shell/app_folders.h"

namespace quorvel::analysis {

namespace {

constexpr std::uint32_t kShortSide = 224;
constexpr std::uint32_t kLongestSide = 448;
constexpr std::uint32_t kDecodeRequest = 1024;
constexpr std::size_t kMobileNetLength = 576;
constexpr std::size_t kDinoLength = 384;
constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};

constexpr const char* kDinoPath =
    "/onnx-community/dinov2-small/resolve/8b1f705a3a7f6f062f6bdd21986c1583d3ef105d/onnx/model.onnx";
constexpr const char* kDinoServer = "https://huggingface.co";
constexpr std::uint64_t kDinoSize = 88532934;
constexpr const char* kDinoSha256 = "f22797eabf810a75e41de68d378541ebea372122b25c4ce3ef25ff618250c20a";

std::mutex g_resource_mutex;
std::optional<std::string> g_resource_folder;

bool is_present(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// MobileNetV3 output is already one vector and only its length is checked. DinoV2Small gives one
// row per token, shaped 1 × tokens × 384. A 448 × 224 input has 32 × 16 patches of 14 pixels, so
// 513 rows with the class token, and the mean runs over 512.
std::optional<Embedding> reduce_output(EmbeddingModel model, const ModelOutput& output) {
  const auto& data = output.values;
  if (model == EmbeddingModel::MobileNetV3) {
    if (data.size() != kMobileNetLength) return std::nullopt;
    return data;
  }
  const auto& shape = output.shape;
  // Checked while the dimensions are still signed, before the casts below. At least two tokens are
  // needed, or the mean would divide by zero.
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

// The source is decoded by its content: first as a JPEG at reduced scale, then in the format
// guessed from its bytes. If neither works, the original image is tried by its extension, which
// also covers a source that could not be read.
std::optional<pipeline::Raster> decode_for_embedding(const std::string& source, const std::string& image_path) {
  if (auto bytes = fs::read_file(source)) {
    if (auto picture = pipeline::decode_jpeg_scaled(*bytes, kDecodeRequest)) return picture;
    if (auto format = pipeline::guess_format(*bytes))
      if (auto picture = pipeline::decode_image(*bytes, *format)) return std::move(*picture);
  }
  return decode_file_by_extension(image_path);
}

}  // namespace

ModelSpec dinov2_small_spec() {
  ModelSpec spec{"dinov2Small", "dinov2_small.onnx", std::string(kDinoServer) + kDinoPath, kDinoSha256, kDinoSize};
  // An address from the environment replaces the built-in one and also permits plain HTTP to the
  // local machine. The digest can be replaced independently below; the expected size stays the
  // same in both cases.
  if (const char* url = std::getenv("ORBISK_MODEL_URL"); url && *url) {
    spec.download_url = url;
    spec.allow_loopback_http = true;
  }
  if (const char* digest = std::getenv("ORBISK_MODEL_SHA256"); digest && *digest) spec.expected_sha256 = digest;
  return spec;
}

// The first call wins: later ones change nothing and return false, so the folder cannot move while
// models are being looked up.
bool set_model_resource_folder(std::string folder) {
  std::lock_guard lock(g_resource_mutex);
  if (g_resource_folder) return false;
  g_resource_folder = std::move(folder);
  return true;
}

void reset_model_resource_folder_for_tests() {
  std::lock_guard lock(g_resource_mutex);
  g_resource_folder.reset();
}

// Neither lookup downloads anything. DinoV2Small has to match its specification, while the other
// model's file only has to exist.
std::optional<std::string> resolve_model_path(EmbeddingModel model) {
  if (model == EmbeddingModel::DinoV2Small) return installed_model_path(dinov2_small_spec());
  std::string path;
  {
    // The lock covers only reading the folder, not the file system check after it.
    std::lock_guard lock(g_resource_mutex);
    // Without a resource folder the model is missing: a file of that name in
    // whatever folder the program was started from is not the installed one.
    if (!g_resource_folder) return std::nullopt;
    path = paths::join(*g_resource_folder, kMobileNetFileName);
  }
  if (!is_present(path)) return std::nullopt;
  return path;
}

std::optional<std::string> installed_model_path(const ModelSpec& spec) {
  const std::string* folder = shell::model_folder();
  if (!folder) return std::nullopt;
  const std::string path = paths::join(*folder, spec.file_name);
  // A file of the right length but other content is absent, so that the next
  // download replaces it.
  if (!is_verified_model_file(path, spec)) return std::nullopt;
  return path;
}

// Scales the shorter side to 224 and rounds the longer one to a multiple of the model's step, 14
// or 32, between 224 and 448. For 1920 × 1080 the longer side comes to about 398.2: DinoV2Small
// rounds 28.4 steps to 28 and gets 392 × 224, MobileNetV3 rounds 12.4 to 12 and gets 384 × 224. At
// 3000 × 1000 it would be 672 and is cut to 448, so very long pictures are squeezed.
pipeline::Size embedding_input_size(EmbeddingModel model, std::uint32_t width, std::uint32_t height) {
  // A zero side counts as 1, which keeps the division below defined.
  const std::uint32_t shorter = std::max(std::min(width, height), 1u);
  const std::uint32_t longer = std::max(std::max(width, height), 1u);
  const float ratio = static_cast<float>(longer) * 224.0f / static_cast<float>(shorter);
  const std::uint32_t multiple = model == EmbeddingModel::DinoV2Small ? 14 : 32;
  const float steps = model == EmbeddingModel::DinoV2Small ? ratio / 14.0f : ratio * 0.03125f;
  const auto k = static_cast<std::uint64_t>(std::round(steps)) * multiple;
  // Both 224 and 448 are multiples of 14 and of 32, so neither limit breaks the step rule.
  const auto long_side = static_cast<std::uint32_t>(k < 225 ? kShortSide : std::min<std::uint64_t>(k, kLongestSide));
  if (width < height) return {kShortSide, long_side};
  return {long_side, kShortSide};
}

// Expects three bytes per pixel without row padding. The interleaved samples become three planes,
// all red values first, then green, then blue. Each is scaled to 0 to 1 and standardised per
// channel: red 255 becomes (1 - 0.485) / 0.229, about 2.25, and red 0 about -2.12.
std::vector<float> input_tensor(const pipeline::Raster& rgb8) {
  const std::size_t plane = std::size_t(rgb8.width()) * rgb8.height();
  std::vector<float> tensor(plane * 3);
  const std::uint8_t* p = rgb8.data();
  for (std::size_t i = 0; i < plane; ++i, p += 3)
    for (int c = 0; c < 3; ++c) tensor[c * plane + i] = (static_cast<float>(p[c]) / 255.0f + (-kMean[c])) / kStd[c];
  return tensor;
}

// At unit length the dot product of two embeddings is their cosine similarity. A vector of almost
// zero length stays as it is, since dividing would only magnify noise or give NaN.
void normalize_embedding(Embedding& values) {
  float sum = 0.0f;
  for (float v : values) sum += v * v;
  const float norm = std::sqrt(sum);
  if (norm > 1e-9f)
    for (auto& v : values) v /= norm;
}

std::optional<Embedding> embedding_of_picture(EmbeddingModel model, const pipeline::Raster& picture,
                                              const JobProgress* progress) {
  // The tensor and the prepared model both take their shape from this size, so the two have to
  // stay in step.
  const auto size = embedding_input_size(model, picture.width(), picture.height());
  auto resized = pipeline::resample(picture, size.width, size.height, pipeline::Filter::triangle);
  if (!resized) return std::nullopt;
  // input_tensor reads exactly three bytes per pixel, so other layouts are converted first, after
  // scaling.
  auto rgb = pipeline::to_rgb8(*resized);
  if (!rgb) return std::nullopt;
  auto tensor = input_tensor(*rgb);

  auto prepared = prepared_model(model, size.width, size.height);
  if (!prepared) return std::nullopt;
  // Last chance to stop before the model runs. Without a progress object the work cannot be
  // cancelled.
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
  // An exception from decoding or from the model costs only this image its embedding and does not
  // reach the caller.
  try {
    auto source = load_image_for_analysis(context, image_path);
    // If no source could be prepared, the image's own path is tried, as its content may still be
    // decodable.
    const auto picture = decode_for_embedding(source ? *source : image_path, image_path);
    if (!picture || progress.cancelled()) return std::nullopt;
    return embedding_of_picture(model, *picture, &progress);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quorvel::analysis
