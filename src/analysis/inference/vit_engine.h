#pragma once
// The engine of the DINOv2-small embeddings: a vision transformer (ViT) run by
// our own forward pass on OpenBLAS. Its weights and its dimensions (width,
// depth, head count, patch size) are found in the constant-folded ONNX graph by
// the graph's structure, never by the names an exporter gave them, and the
// interpolated position embeddings are the folded graph's own numbers. A graph
// that is not such a transformer is refused with the reason, so the engine
// either computes the graph's result or none.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <onnx/onnx_pb.h>

#include "core/result.h"

namespace quorvel::analysis {

struct VitNorm {
  std::vector<float> gamma, beta;
  float epsilon = 0;
  bool operator==(const VitNorm&) const = default;
};

// y = x · weight + bias, weight row-major [in, out].
struct VitLinear {
  std::size_t in = 0, out = 0;
  std::vector<float> weight, bias;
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
  std::vector<float> layer_scale1;  // empty: none
  VitNorm norm2;
  VitLinear fc1, fc2;
  VitGelu gelu;
  std::vector<float> layer_scale2;
  bool operator==(const VitBlock&) const = default;
};

// Everything that does not depend on the input shape.
struct VitWeights {
  std::size_t width = 0, heads = 0, patch = 0;
  std::vector<float> patch_weight;  // [width, 3 · patch · patch]
  std::vector<float> patch_bias, class_token;
  std::vector<VitBlock> blocks;
  VitNorm final_norm;
  bool operator==(const VitWeights&) const = default;
};

class VitModel {
 public:
  // Folds the model for a [1, 3, height, width] input and finds the
  // transformer in it. `known` are the weights found for another shape of the
  // same file; equal weights are shared rather than kept twice.
  static Result<std::shared_ptr<const VitModel>> prepare(const onnx::ModelProto& source, std::uint32_t width,
                                                         std::uint32_t height,
                                                         const std::shared_ptr<const VitWeights>& known = nullptr);

  // Output 0 of the graph for one planar [1, 3, H, W] input: [tokens, width]
  // row-major. Safe to call from several threads at once.
  std::vector<float> run(const float* input) const;

  std::size_t tokens() const { return tokens_; }
  const std::shared_ptr<const VitWeights>& weights() const { return weights_; }

 private:
  std::shared_ptr<const VitWeights> weights_;
  std::vector<float> positions_;  // [tokens, width], interpolated for this shape
  std::uint32_t input_width_ = 0, input_height_ = 0;
  std::size_t grid_width_ = 0, grid_height_ = 0, tokens_ = 0;
};

// The transformer found in a folded graph; exposed for the engine's own tests.
struct FoundVit {
  VitWeights weights;
  std::vector<float> positions;
  std::size_t grid_width = 0, grid_height = 0;
};
Result<FoundVit> find_vit(const onnx::GraphProto& folded, const std::string& input_name, std::uint32_t width,
                          std::uint32_t height);

}  // namespace quorvel::analysis
