#include "analysis/embeddings/loaded_models.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "analysis/inference/onnx_graph.h"
#include "analysis/inference/vit_engine.h"

namespace quorvel::analysis {

namespace {

cv::Mat blob_of(std::vector<float>& tensor, std::uint32_t width, std::uint32_t height) {
  const int sizes[] = {1, 3, int(height), int(width)};
  return cv::Mat(4, sizes, CV_32F, tensor.data());
}

// MobileNetV3 on OpenCV. OpenCV networks are not safe to run from two threads
// at once, so each concurrent run takes a network of its own, built from the
// same prepared graph and kept for the next run.
class OpenCvModel : public PreparedModel {
 public:
  OpenCvModel(PreparedGraph graph, cv::dnn::Net first, std::uint32_t width, std::uint32_t height)
      : graph_(std::move(graph)), width_(width), height_(height) {
    idle_.push_back(std::move(first));
  }

  std::optional<ModelOutput> run(std::vector<float>& tensor) override {
    cv::dnn::Net net = take();
    if (net.empty()) return std::nullopt;
    ModelOutput output;
    try {
      net.setInput(blob_of(tensor, width_, height_), graph_.input_name);
      const cv::Mat out = net.forward(graph_.output_name);
      if (out.empty() || out.depth() != CV_32F || out.channels() != 1) return std::nullopt;
      for (int i = 0; i < out.dims; ++i) output.shape.push_back(out.size[i]);
      const auto* data = out.ptr<float>();
      output.values.assign(data, data + out.total());  // the network reuses its output buffer
    } catch (const std::exception&) {
      return std::nullopt;  // a network that failed is not reused
    }
    give_back(std::move(net));
    return output;
  }

  static Result<cv::dnn::Net> load(const PreparedGraph& graph) {
    try {
      cv::dnn::Net net = cv::dnn::readNetFromONNX(graph.model.data(), graph.model.size());
      if (net.empty()) return fail("OpenCV loaded no network");
      net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
      net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
      return net;
    } catch (const std::exception& error) {
      return fail(error.what());
    }
  }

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
  std::uint32_t width_, height_;
  std::mutex mutex_;
  std::vector<cv::dnn::Net> idle_;
};

// DINOv2-small on the ViT engine: immutable once prepared, so runs share it.
class VitPrepared : public PreparedModel {
 public:
  explicit VitPrepared(std::shared_ptr<const VitModel> model) : model_(std::move(model)) {}
  std::optional<ModelOutput> run(std::vector<float>& tensor) override {
    ModelOutput output;
    output.values = model_->run(tensor.data());
    if (output.values.empty()) return std::nullopt;
    output.shape = {1, std::int64_t(model_->tokens()), std::int64_t(model_->weights()->width)};
    return output;
  }

 private:
  std::shared_ptr<const VitModel> model_;
};

using ModelKey = std::tuple<std::uint32_t, EmbeddingModel, std::uint32_t>;  // (W, kind, H)

// What a pass learnt about one model file: the DINOv2-small file loaded for
// every shape, or that the file itself cannot be used.
struct ModelFile {
  std::shared_ptr<VitFile> vit;
  bool unusable = false;
};

struct LoadedModels {
  std::mutex mutex;
  std::map<ModelKey, std::shared_ptr<PreparedModel>> models;
  // Shapes that failed to prepare: the rest of the pass does not try again
  // (each attempt reads the whole file); the next pass does.
  std::set<ModelKey> failed;
  std::map<EmbeddingModel, ModelFile> files;
};

LoadedModels& loaded_models() {
  static LoadedModels instance;
  return instance;
}

const char* model_label(EmbeddingModel model) {
  return model == EmbeddingModel::DinoV2Small ? "DINOv2-small" : "MobileNetV3";
}

void log_unusable(EmbeddingModel model, std::uint32_t width, std::uint32_t height, const std::string& reason) {
  std::fprintf(stderr, "orbisk: the %s model cannot be prepared for %u x %u pictures, which get no embedding: %s\n",
               model_label(model), unsigned(width), unsigned(height), reason.c_str());
}

Result<std::shared_ptr<PreparedModel>> prepare_mobilenet(const std::string& path, ModelFile& file, std::uint32_t width,
                                                         std::uint32_t height) {
  auto parsed = read_onnx_model(path);
  auto graph = parsed ? prepare_onnx_graph(std::move(*parsed), width, height) : Result<PreparedGraph>(fail(parsed.error()));
  if (!graph) {
    file.unusable = true;
    return fail(graph.error());
  }
  auto net = QV_TRY(OpenCvModel::load(*graph));
  // A trial run with a blank input makes every shape and layer problem show
  // now rather than mid-pass.
  try {
    std::vector<float> blank(std::size_t(3) * width * height, 0.0f);
    net.setInput(blob_of(blank, width, height), graph->input_name);
    (void)net.forward(graph->output_name);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  return std::shared_ptr<PreparedModel>(std::make_shared<OpenCvModel>(std::move(*graph), std::move(net), width, height));
}

Result<std::shared_ptr<PreparedModel>> prepare_vit(const std::string& path, ModelFile& file, std::uint32_t width,
                                                   std::uint32_t height) {
  if (!file.vit) {
    auto parsed = read_onnx_model(path);
    auto loaded = parsed ? VitFile::load(std::move(*parsed)) : Result<std::shared_ptr<VitFile>>(fail(parsed.error()));
    if (!loaded) {
      file.unusable = true;
      return fail(loaded.error());
    }
    file.vit = std::move(*loaded);
  }
  auto model = QV_TRY(file.vit->prepare(width, height));
  return std::shared_ptr<PreparedModel>(std::make_shared<VitPrepared>(std::move(model)));
}

}  // namespace

std::shared_ptr<PreparedModel> prepared_model(EmbeddingModel model, std::uint32_t width, std::uint32_t height) {
  auto& loaded = loaded_models();
  // Held across the preparation, so that a shape is prepared once while the
  // other workers wait for it.
  std::lock_guard lock(loaded.mutex);
  const ModelKey key{width, model, height};
  if (auto found = loaded.models.find(key); found != loaded.models.end()) return found->second;
  auto& file = loaded.files[model];
  if (file.unusable || loaded.failed.count(key)) return nullptr;
  const auto path = resolve_model_path(model);
  if (!path) return nullptr;
  auto prepared = model == EmbeddingModel::DinoV2Small ? prepare_vit(*path, file, width, height)
                                                       : prepare_mobilenet(*path, file, width, height);
  if (!prepared) {
    log_unusable(model, width, height, prepared.error());
    loaded.failed.insert(key);
    return nullptr;
  }
  loaded.models.emplace(key, *prepared);
  return *prepared;
}

void release_loaded_models(EmbeddingModel model) {
  auto& loaded = loaded_models();
  std::lock_guard lock(loaded.mutex);
  std::erase_if(loaded.models, [model](const auto& entry) { return std::get<1>(entry.first) == model; });
  std::erase_if(loaded.failed, [model](const ModelKey& key) { return std::get<1>(key) == model; });
  loaded.files.erase(model);
}

std::size_t loaded_model_count(EmbeddingModel model) {
  auto& loaded = loaded_models();
  std::lock_guard lock(loaded.mutex);
  return std::size_t(std::count_if(loaded.models.begin(), loaded.models.end(),
                                   [model](const auto& entry) { return std::get<1>(entry.first) == model; }));
}

}  // namespace quorvel::analysis
