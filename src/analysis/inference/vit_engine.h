#pragma once
// The engine of the DINOv2-small embeddings: a vision transformer (ViT) run by
// our own forward pass on oneDNN's matrix products. Its weights and its
// dimensions (width, depth, head count, patch size) are found in the
// constant-folded ONNX graph by the graph's structure, never by the names an
// exporter gave them, and the interpolated position embeddings are the folded
// graph's own numbers. A graph that is not such a transformer is refused with
// the reason, so the engine either computes the graph's result or none.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <onnx/onnx_pb.h>

#include "analysis/inference/onnx_fold.h"
#include "core/result.h"

namespace quorvel::analysis {

// The float values of a weight, immutable: read in place from the loaded
// model file when they are large (the DINOv2-small file's 88 MB are not
// copied), else held here.
class VitValues {
 public:
  VitValues() = default;
  explicit VitValues(std::vector<float> owned)
      : owned_(std::make_shared<const std::vector<float>>(std::move(owned))),
        data_(owned_->data()),
        size_(owned_->size()) {}
  VitValues(const float* in_place, std::size_t size) : data_(in_place), size_(size) {}

  const float* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const float* begin() const { return data_; }
  const float* end() const { return data_ + size_; }
  bool operator==(const VitValues& other) const {
    return size_ == other.size_ && (data_ == other.data_ || std::equal(begin(), end(), other.begin()));
  }

 private:
  std::shared_ptr<const std::vector<float>> owned_;  // none when read in place
  const float* data_ = nullptr;
  std::size_t size_ = 0;
};

struct VitNorm {
  VitValues gamma, beta;
  float epsilon = 0;
  bool operator==(const VitNorm&) const = default;
};

// y = x · weight + bias, weight row-major [in, out].
struct VitLinear {
  std::size_t in = 0, out = 0;
  VitValues weight, bias;
  bool operator==(const VitLinear&) const = default;
};

// The exact GELU as the graph writes it: u · (erf(u · inner) + offset) · outer.
struct VitGelu {
  float inner = 0, offset = 0, outer = 0;
  bool operator==(const VitGelu&) const = default;
};

struct VitBlock {
  VitNorm norm1;
  VitLinear query, key, value, output;
  float score_scale = 1;            // every scalar factor on the Q, K and score paths
  VitValues layer_scale1;           // empty: none
  VitNorm norm2;
  VitLinear fc1, fc2;
  VitGelu gelu;
  VitValues layer_scale2;
  bool operator==(const VitBlock&) const = default;
};

// Everything that does not depend on the input shape.
struct VitWeights {
  std::shared_ptr<const onnx::ModelProto> file;  // holds the values read in place
  std::size_t width = 0, heads = 0, patch = 0;
  VitValues patch_weight;  // [width, 3 · patch · patch]
  VitValues patch_bias, class_token;
  std::vector<VitBlock> blocks;
  VitNorm final_norm;
  bool operator==(const VitWeights&) const = default;
};

class VitModel {
 public:
  // The model for a [1, 3, height, width] input, straight from a parsed file
  // (VitFile::load, then prepare).
  static Result<std::shared_ptr<const VitModel>> prepare(const onnx::ModelProto& source, std::uint32_t width,
                                                         std::uint32_t height);

  // Output 0 of the graph for one planar [1, 3, H, W] input: [tokens, width]
  // row-major; empty when a matrix product failed (out of memory). Safe to
  // call from several threads at once.
  std::vector<float> run(const float* input) const;

  std::size_t tokens() const { return tokens_; }
  const std::shared_ptr<const VitWeights>& weights() const { return weights_; }

 private:
  friend class VitFile;
  std::shared_ptr<const VitWeights> weights_;
  std::vector<float> positions_;  // [tokens, width], interpolated for this shape
  std::uint32_t input_width_ = 0, input_height_ = 0;
  std::size_t grid_width_ = 0, grid_height_ = 0, tokens_ = 0;
};

// One model file made ready for any input shape. Loading folds, once, what
// does not depend on the input shape (every weight-only expression, such as
// the transposed weights of an export without constant folding). Each shape
// then folds a copy of the graph without the bytes of its large weights, which
// are read from the loaded file in place, and shares the weights of the first
// shape: a new shape costs its position embeddings, not another copy of the file.
class VitFile {
 public:
  static Result<std::shared_ptr<VitFile>> load(onnx::ModelProto model);

  // Not to be called from two threads at once (the embedding pass holds its
  // model lock); the models it answers are immutable.
  Result<std::shared_ptr<const VitModel>> prepare(std::uint32_t width, std::uint32_t height);

 private:
  std::shared_ptr<const onnx::ModelProto> model_;  // folded for any shape
  onnx::ModelProto outline_;                       // model_ with its large weights as shapes only
  WeightIndex large_;                              // those weights, in model_
  std::shared_ptr<const VitWeights> weights_;      // found for the first shape
};

// The transformer found in a folded graph; exposed for the engine's own tests.
// Weights named in `lasting` (whose tensors outlive the result) are read in
// place, and stand for the graph's initializers of the same names.
struct FoundVit {
  VitWeights weights;
  std::vector<float> positions;
  std::size_t grid_width = 0, grid_height = 0;
};
Result<FoundVit> find_vit(const onnx::GraphProto& folded, const std::string& input_name, std::uint32_t width,
                          std::uint32_t height, const WeightIndex& lasting = {});

}  // namespace quorvel::analysis
