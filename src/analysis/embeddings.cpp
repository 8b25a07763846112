#include "analysis/embeddings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "analysis/onnx_graph.h"
#include "analysis/perceptual_hash.h"
#include "analysis/similarity_driver.h"
#include "core/file_ops.h"
#include "core/paths.h"
#include "pipeline/decode.h"
#include "pipeline/format.h"
#include "pipeline/jpeg_codec.h"
#include "pipeline/resample.h"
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

std::mutex g_resource_mutex;
std::optional<std::string> g_resource_folder;

bool is_present(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// One model prepared for one input shape. OpenCV networks are not safe to run
// from two threads at once, so each concurrent run takes a network of its own,
// built from the same prepared graph and kept for the next run.
class PreparedModel {
 public:
  PreparedModel(PreparedGraph graph, cv::dnn::Net first) : graph_(std::move(graph)) { idle_.push_back(std::move(first)); }

  std::optional<cv::Mat> run(const cv::Mat& input) {
    cv::dnn::Net net = take();
    if (net.empty()) return std::nullopt;
    std::optional<cv::Mat> output;
    try {
      net.setInput(input, graph_.input_name);
      cv::Mat out = net.forward(graph_.output_name);
      output = out.clone();  // the network reuses its output buffer
    } catch (const std::exception&) {
      return std::nullopt;  // a network that failed is not reused
    }
    give_back(std::move(net));
    return output;
  }

  static std::optional<cv::dnn::Net> load(const PreparedGraph& graph) {
    try {
      cv::dnn::Net net = cv::dnn::readNetFromONNX(graph.model.data(), graph.model.size());
      if (net.empty()) return std::nullopt;
      net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
      net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
      return net;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  const PreparedGraph& graph() const { return graph_; }

 private:
  cv::dnn::Net take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        cv::dnn::Net net = std::move(idle_.back());
        idle_.pop_back();
        return net;
      }
    }
    auto net = load(graph_);
    return net ? *net : cv::dnn::Net();
  }
  void give_back(cv::dnn::Net net) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(net));
  }

  PreparedGraph graph_;
  std::mutex mutex_;
  std::vector<cv::dnn::Net> idle_;
};

using ModelKey = std::tuple<std::uint32_t, EmbeddingModel, std::uint32_t>;  // (W, kind, H)

struct LoadedModels {
  std::mutex mutex;
  std::map<ModelKey, std::shared_ptr<PreparedModel>> models;
};

LoadedModels& loaded_models() {
  static LoadedModels instance;
  return instance;
}

cv::Mat blob_of(std::vector<float>& tensor, std::uint32_t width, std::uint32_t height) {
  const int sizes[] = {1, 3, int(height), int(width)};
  return cv::Mat(4, sizes, CV_32F, tensor.data());
}

// Loads, types and prepares the model for one shape; a trial run with a blank
// input makes every shape and layer problem show now rather than mid-pass.
std::shared_ptr<PreparedModel> prepare_model(EmbeddingModel model, const std::string& path, std::uint32_t width,
                                             std::uint32_t height) {
  auto bytes = fs::read_file(path);
  if (!bytes) return nullptr;
  auto graph = prepare_onnx_graph(*bytes, width, height, model == EmbeddingModel::DinoV2Small);
  if (!graph) return nullptr;
  auto net = PreparedModel::load(*graph);
  if (!net) return nullptr;
  try {
    std::vector<float> blank(std::size_t(3) * width * height, 0.0f);
    net->setInput(blob_of(blank, width, height), graph->input_name);
    (void)net->forward(graph->output_name);
  } catch (const std::exception&) {
    return nullptr;
  }
  return std::make_shared<PreparedModel>(std::move(*graph), std::move(*net));
}

std::shared_ptr<PreparedModel> prepared_model(EmbeddingModel model, std::uint32_t width, std::uint32_t height) {
  auto& loaded = loaded_models();
  // Held across the preparation, so that a shape is prepared once while the
  // other workers wait for it.
  std::lock_guard lock(loaded.mutex);
  const ModelKey key{width, model, height};
  if (auto found = loaded.models.find(key); found != loaded.models.end()) return found->second;
  const auto path = resolve_model_path(model);
  if (!path) return nullptr;
  auto prepared = prepare_model(model, *path, width, height);
  if (prepared) loaded.models.emplace(key, prepared);
  return prepared;
}

std::optional<Embedding> reduce_output(EmbeddingModel model, const cv::Mat& output) {
  if (output.empty() || output.depth() != CV_32F || output.channels() != 1) return std::nullopt;
  const auto* data = output.ptr<float>();
  if (model == EmbeddingModel::MobileNetV3) {
    if (output.total() != kMobileNetLength) return std::nullopt;
    return Embedding(data, data + kMobileNetLength);
  }
  if (output.dims != 3 || output.size[0] != 1 || output.size[1] < 2 || output.size[2] < 1) return std::nullopt;
  const std::size_t tokens = output.size[1], width = output.size[2];
  if (width != kDinoLength) return std::nullopt;
  // The mean of the patch tokens; the first row, the class token, is left out.
  Embedding sum(width, 0.0f);
  for (std::size_t t = 1; t < tokens; ++t)
    for (std::size_t d = 0; d < width; ++d) sum[d] += data[t * width + d];
  const float count = static_cast<float>(tokens - 1);
  for (auto& v : sum) v /= count;
  return sum;
}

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
  ModelSpec spec{"dinov2Small", "dinov2_small.onnx", std::string(kDinoServer) + kDinoPath, "", kDinoSize};
  if (const char* url = std::getenv("ORBISK_MODEL_URL"); url && *url) spec.download_url = url;
  if (const char* digest = std::getenv("ORBISK_MODEL_SHA256"); digest && *digest) spec.expected_sha256 = digest;
  return spec;
}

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

std::optional<std::string> resolve_model_path(EmbeddingModel model) {
  if (model == EmbeddingModel::DinoV2Small) return installed_model_path(dinov2_small_spec());
  std::string path;
  {
    std::lock_guard lock(g_resource_mutex);
    path = g_resource_folder ? paths::join(*g_resource_folder, kMobileNetFileName) : kMobileNetFileName;
  }
  if (!is_present(path)) return std::nullopt;
  return path;
}

std::optional<std::string> installed_model_path(const ModelSpec& spec) {
  const std::string* folder = shell::model_folder();
  if (!folder) return std::nullopt;
  const std::string path = paths::join(*folder, spec.file_name);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || std::uint64_t(info.st_size) != spec.expected_size) return std::nullopt;
  return path;
}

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

std::vector<float> input_tensor(const pipeline::Raster& rgb8) {
  const std::size_t plane = std::size_t(rgb8.width()) * rgb8.height();
  std::vector<float> tensor(plane * 3);
  const std::uint8_t* p = rgb8.data();
  for (std::size_t i = 0; i < plane; ++i, p += 3)
    for (int c = 0; c < 3; ++c) tensor[c * plane + i] = (static_cast<float>(p[c]) / 255.0f + (-kMean[c])) / kStd[c];
  return tensor;
}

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
  if (progress && progress->cancelled()) return std::nullopt;
  const auto output = prepared->run(blob_of(tensor, size.width, size.height));
  if (!output) return std::nullopt;
  auto embedding = reduce_output(model, *output);
  if (!embedding) return std::nullopt;
  normalize_embedding(*embedding);
  return embedding;
}

std::optional<Embedding> embed_image(EmbeddingModel model, const std::string& image_path, AnalysisContext& context,
                                     const JobProgress& progress) {
  try {
    auto source = load_image_for_analysis(context, image_path);
    const auto picture = decode_for_embedding(source ? *source : image_path, image_path);
    if (!picture || progress.cancelled()) return std::nullopt;
    return embedding_of_picture(model, *picture, &progress);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void release_loaded_models(EmbeddingModel model) {
  auto& loaded = loaded_models();
  std::lock_guard lock(loaded.mutex);
  std::erase_if(loaded.models, [model](const auto& entry) { return std::get<1>(entry.first) == model; });
}

std::size_t loaded_model_count(EmbeddingModel model) {
  auto& loaded = loaded_models();
  std::lock_guard lock(loaded.mutex);
  return std::size_t(std::count_if(loaded.models.begin(), loaded.models.end(),
                                   [model](const auto& entry) { return std::get<1>(entry.first) == model; }));
}

}  // namespace quorvel::analysis
