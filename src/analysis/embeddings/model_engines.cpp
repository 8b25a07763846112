// The model engines module: MobileNetV3 on OpenCV's dnn module, DINOv2-small
// on the ViT engine. Only this module sees either; the program reaches it
// through the one entry of model_engines.h.

#include "analysis/embeddings/model_engines.h"

#include <mutex>
#include <optional>
#include <vector>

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

Result<std::shared_ptr<PreparedModel>> prepare_mobilenet(const std::string& path, ModelFileState& file, std::uint32_t width,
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

Result<std::shared_ptr<PreparedModel>> prepare_vit(const std::string& path, ModelFileState& file, std::uint32_t width,
                                                   std::uint32_t height) {
  auto vit = std::static_pointer_cast<VitFile>(file.parsed);
  if (!vit) {
    auto parsed = read_onnx_model(path);
    auto loaded = parsed ? VitFile::load(std::move(*parsed)) : Result<std::shared_ptr<VitFile>>(fail(parsed.error()));
    if (!loaded) {
      file.unusable = true;
      return fail(loaded.error());
    }
    vit = std::move(*loaded);
    file.parsed = vit;
  }
  auto model = QV_TRY(vit->prepare(width, height));
  return std::shared_ptr<PreparedModel>(std::make_shared<VitPrepared>(std::move(model)));
}

}  // namespace

}  // namespace quorvel::analysis

// Every other symbol of the module stays hidden.
quorvel::Result<std::shared_ptr<quorvel::analysis::PreparedModel>> quorvel_prepare_model(quorvel::analysis::EmbeddingModel model, const std::string& path, std::uint32_t width,
                      std::uint32_t height, quorvel::analysis::ModelFileState& file) {
  using namespace quorvel::analysis;
  return model == EmbeddingModel::DinoV2Small ? prepare_vit(path, file, width, height)
                                              : prepare_mobilenet(path, file, width, height);
}
