// The ViT forward pass: the patch embedding as one matrix product over the
// picture's patches, then per block a layer normalisation, multi-head attention
// (a product per head for the scores and for the weighted values), the MLP with
// the exact GELU, layer scales and residual additions, and the final
// normalisation. Matrix products run on OpenBLAS with one thread: the pass runs
// several pictures at once, one per worker.

#include "analysis/inference/vit_engine.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "analysis/inference/onnx_fold.h"
#include "analysis/inference/onnx_graph.h"

namespace quorvel::analysis {

namespace {

void use_one_blas_thread() {
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

// out[rows, l.out] = in[rows, l.in] · weight + bias
void apply(const VitLinear& l, const float* in, std::size_t rows, float* out) {
  for (std::size_t r = 0; r < rows; ++r) std::copy(l.bias.begin(), l.bias.end(), out + r * l.out);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(rows), int(l.out), int(l.in), 1.0f, in, int(l.in),
              l.weight.data(), int(l.out), 1.0f, out, int(l.out));
}

void normalise(const VitNorm& norm, const float* in, std::size_t rows, std::size_t width, float* out) {
  for (std::size_t r = 0; r < rows; ++r) {
    const float* x = in + r * width;
    float* y = out + r * width;
    double sum = 0;
    for (std::size_t i = 0; i < width; ++i) sum += x[i];
    const float mean = float(sum / double(width));
    double squares = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const float d = x[i] - mean;
      squares += double(d) * d;
    }
    const float deviation = std::sqrt(float(squares / double(width)) + norm.epsilon);
    for (std::size_t i = 0; i < width; ++i) y[i] = (x[i] - mean) / deviation * norm.gamma[i] + norm.beta[i];
  }
}

// x += [scale ⊙] branch, row by row.
void add_branch(float* x, const float* branch, const std::vector<float>& scale, std::size_t rows, std::size_t width) {
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t i = 0; i < width; ++i)
      x[r * width + i] += scale.empty() ? branch[r * width + i] : branch[r * width + i] * scale[i];
}

void softmax_rows(float* scores, std::size_t rows, std::size_t columns) {
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = scores + r * columns;
    const float top = *std::max_element(row, row + columns);
    double sum = 0;
    for (std::size_t c = 0; c < columns; ++c) {
      row[c] = std::exp(row[c] - top);
      sum += row[c];
    }
    const float inverse = float(1.0 / sum);
    for (std::size_t c = 0; c < columns; ++c) row[c] *= inverse;
  }
}

}  // namespace

Result<std::shared_ptr<const VitModel>> VitModel::prepare(const onnx::ModelProto& source, std::uint32_t width,
                                                          std::uint32_t height,
                                                          const std::shared_ptr<const VitWeights>& known) {
  use_one_blas_thread();
  onnx::ModelProto model = source;
  const std::string input = QV_TRY(pin_input(*model.mutable_graph(), width, height));
  QV_CHECK(fold_constants(model));
  auto found = QV_TRY(find_vit(model.graph(), input, width, height));
  const auto& w = found.weights;
  if (w.width % w.heads) return fail("the width is not a multiple of the head count");
  auto prepared = std::make_shared<VitModel>();
  prepared->weights_ = known && *known == w ? known : std::make_shared<const VitWeights>(std::move(found.weights));
  prepared->positions_ = std::move(found.positions);
  prepared->input_width_ = width;
  prepared->input_height_ = height;
  prepared->grid_width_ = found.grid_width;
  prepared->grid_height_ = found.grid_height;
  prepared->tokens_ = found.grid_width * found.grid_height + 1;
  return std::shared_ptr<const VitModel>(std::move(prepared));
}

std::vector<float> VitModel::run(const float* input) const {
  const VitWeights& w = *weights_;
  const std::size_t D = w.width, T = tokens_, p = w.patch, K = 3 * p * p;
  const std::size_t N = T - 1, heads = w.heads, head = D / heads;
  const std::size_t plane = std::size_t(input_width_) * input_height_;

  // Patch embedding: one row of 3·p·p samples per patch, in the weight's
  // [channel, y, x] order, times the weight.
  std::vector<float> patches(N * K);
  for (std::size_t gy = 0; gy < grid_height_; ++gy)
    for (std::size_t gx = 0; gx < grid_width_; ++gx) {
      float* row = patches.data() + (gy * grid_width_ + gx) * K;
      for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t y = 0; y < p; ++y) {
          const float* src = input + c * plane + (gy * p + y) * input_width_ + gx * p;
          std::copy(src, src + p, row + (c * p + y) * p);
        }
    }
  std::vector<float> x(T * D);
  for (std::size_t n = 0; n < N; ++n) std::copy(w.patch_bias.begin(), w.patch_bias.end(), x.data() + (n + 1) * D);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(N), int(D), int(K), 1.0f, patches.data(), int(K),
              w.patch_weight.data(), int(K), 1.0f, x.data() + D, int(D));
  std::copy(w.class_token.begin(), w.class_token.end(), x.begin());
  for (std::size_t i = 0; i < T * D; ++i) x[i] += positions_[i];

  std::size_t hidden_width = 0;
  for (const auto& b : w.blocks) hidden_width = std::max(hidden_width, b.fc1.out);
  std::vector<float> normed(T * D), q(T * D), k(T * D), v(T * D), context(T * D), branch(T * D);
  std::vector<float> scores(T * T), hidden(T * hidden_width);

  for (const auto& b : w.blocks) {
    normalise(b.norm1, x.data(), T, D, normed.data());
    apply(b.query, normed.data(), T, q.data());
    apply(b.key, normed.data(), T, k.data());
    apply(b.value, normed.data(), T, v.data());
    for (std::size_t h = 0; h < heads; ++h) {
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(T), int(T), int(head), b.score_scale, q.data() + h * head,
                  int(D), k.data() + h * head, int(D), 0.0f, scores.data(), int(T));
      softmax_rows(scores.data(), T, T);
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(T), int(head), int(T), 1.0f, scores.data(), int(T),
                  v.data() + h * head, int(D), 0.0f, context.data() + h * head, int(D));
    }
    apply(b.output, context.data(), T, branch.data());
    add_branch(x.data(), branch.data(), b.layer_scale1, T, D);

    normalise(b.norm2, x.data(), T, D, normed.data());
    apply(b.fc1, normed.data(), T, hidden.data());
    const std::size_t F = b.fc1.out;
    for (std::size_t i = 0; i < T * F; ++i) {
      const float u = hidden[i];
      hidden[i] = u * (std::erf(u * b.gelu.inner) + b.gelu.offset) * b.gelu.outer;
    }
    apply(b.fc2, hidden.data(), T, branch.data());
    add_branch(x.data(), branch.data(), b.layer_scale2, T, D);
  }
  std::vector<float> out(T * D);
  normalise(w.final_norm, x.data(), T, D, out.data());
  return out;
}

}  // namespace quorvel::analysis
