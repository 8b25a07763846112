// The ViT forward pass: the patch embedding as one matrix product over the
// picture's patches, then per block a layer normalisation, multi-head attention
// (a product per head for the scores and for the weighted values), the MLP with
// the exact GELU, layer scales and residual additions, and the final
// normalisation. Matrix products run on oneDNN's sgemm with one thread: the
// pass runs several pictures at once, one per worker.

#include "analysis/inference/vit_engine.h"

#include <dnnl.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "analysis/inference/onnx_fold.h"
#include "analysis/inference/onnx_graph.h"
#include "analysis/inference/vit_engine_kernels.h"

namespace quorvel::analysis {

namespace {

// Float weights from this size on are read in place from the loaded file
// rather than copied for each input shape: the matrices, the position
// embeddings and most vectors. The few values that shape inference reads
// (interpolation scales, at most a handful of floats) stay far below it.
constexpr std::size_t kInPlaceBytes = 1024;

// Every matrix product of a run, row-major: c[m, n] = alpha · a[m, k] · b, b
// being [k, n] or, transposed, [n, k]. oneDNN chooses its kernels by the
// instruction sets the processor has (AVX-512 where there is one, which
// OpenBLAS 0.3.21 leaves unused on AMD processors). Its products would each
// start a team of OpenMP threads; a run keeps them to the calling thread, and
// gives the thread back its own setting afterwards (LibRaw uses OpenMP too).
class Products {
 public:
  Products() : threads_before_(omp_get_max_threads()) { omp_set_num_threads(1); }
  ~Products() { omp_set_num_threads(threads_before_); }
  Products(const Products&) = delete;
  Products& operator=(const Products&) = delete;

  void operator()(bool transposed_b, std::size_t m, std::size_t n, std::size_t k, float alpha, const float* a,
                  std::size_t lda, const float* b, std::size_t ldb, float* c, std::size_t ldc) {
    const auto status = dnnl_sgemm('N', transposed_b ? 'T' : 'N', dnnl_dim_t(m), dnnl_dim_t(n), dnnl_dim_t(k), alpha,
                                   a, dnnl_dim_t(lda), b, dnnl_dim_t(ldb), 0.0f, c, dnnl_dim_t(ldc));
    failed_ = failed_ || status != dnnl_success;
  }

  // out[rows, l.out] = in[rows, l.in] · weight; the bias is left to the pass
  // that reads the product next.
  void multiply(const VitLinear& l, const float* in, std::size_t rows, float* out) {
    (*this)(false, rows, l.out, l.in, 1.0f, in, l.in, l.weight.data(), l.out, out, l.out);
  }
  // out[rows, l.out] = in[rows, l.in] · weight + bias
  void apply(const VitLinear& l, const float* in, std::size_t rows, float* out) {
    multiply(l, in, rows, out);
    vit_add_bias_rows(out, l.bias.data(), rows, l.out);
  }

  // Only when out of memory, the shapes being the engine's own.
  bool failed() const { return failed_; }

 private:
  int threads_before_;
  bool failed_ = false;
};

const float* or_null(const VitValues& values) { return values.empty() ? nullptr : values.data(); }

}  // namespace

Result<std::shared_ptr<VitFile>> VitFile::load(onnx::ModelProto model) {
  // Fold with the input's shape unknown, so that only what holds for every
  // input shape is computed now.
  auto& graph = *model.mutable_graph();
  std::set<std::string> initializers;
  for (const auto& tensor : graph.initializer()) initializers.insert(tensor.name());
  for (auto& input : *graph.mutable_input())
    if (!initializers.count(input.name()) && input.type().has_tensor_type())
      input.mutable_type()->mutable_tensor_type()->clear_shape();
  QV_CHECK(fold_constants(model));

  // The outline: the folded model with every large float weight reduced to its
  // name, type and dimensions, which is all that shape inference reads of it;
  // the small constants, which inference and folding read, are copied whole.
  auto file = std::make_shared<VitFile>();
  google::protobuf::RepeatedPtrField<onnx::TensorProto> weights;
  weights.Swap(graph.mutable_initializer());
  file->outline_ = model;  // without the weights: a small copy
  weights.Swap(graph.mutable_initializer());
  file->model_ = std::make_shared<const onnx::ModelProto>(std::move(model));
  auto& outline = *file->outline_.mutable_graph();
  for (const auto& tensor : file->model_->graph().initializer()) {
    auto& copy = *outline.add_initializer();
    if (tensor.data_type() != onnx::TensorProto::FLOAT || tensor.raw_data().size() < kInPlaceBytes) {
      copy = tensor;
      continue;
    }
    copy.set_name(tensor.name());
    copy.set_data_type(tensor.data_type());
    *copy.mutable_dims() = tensor.dims();
    file->large_[tensor.name()] = &tensor;
  }
  return file;
}

Result<std::shared_ptr<const VitModel>> VitFile::prepare(std::uint32_t width, std::uint32_t height) {
  onnx::ModelProto model = outline_;
  const std::string input = QV_TRY(pin_input(*model.mutable_graph(), width, height));
  QV_CHECK(fold_constants(model, large_));
  auto found = QV_TRY(find_vit(model.graph(), input, width, height, large_));
  found.weights.file = model_;
  const auto& w = found.weights;
  if (w.width % w.heads) return fail("the width is not a multiple of the head count");
  auto prepared = std::make_shared<VitModel>();
  prepared->weights_ = weights_ && *weights_ == w ? weights_ : std::make_shared<const VitWeights>(std::move(found.weights));
  weights_ = prepared->weights_;
  prepared->positions_ = std::move(found.positions);
  prepared->input_width_ = width;
  prepared->input_height_ = height;
  prepared->grid_width_ = found.grid_width;
  prepared->grid_height_ = found.grid_height;
  prepared->tokens_ = found.grid_width * found.grid_height + 1;
  return std::shared_ptr<const VitModel>(std::move(prepared));
}

Result<std::shared_ptr<const VitModel>> VitModel::prepare(const onnx::ModelProto& source, std::uint32_t width,
                                                          std::uint32_t height) {
  auto file = QV_TRY(VitFile::load(source));
  return file->prepare(width, height);
}

std::vector<float> VitModel::run(const float* input) const {
  const VitWeights& w = *weights_;
  const std::size_t D = w.width, T = tokens_, p = w.patch, K = 3 * p * p;
  const std::size_t N = T - 1, heads = w.heads, head = D / heads;
  const std::size_t plane = std::size_t(input_width_) * input_height_;
  std::size_t wide = K;  // the widest rows of `hidden`: the patches or the MLP
  for (const auto& b : w.blocks) wide = std::max(wide, b.fc1.out);

  // One block of working memory, not filled: every pass writes before it reads.
  const std::unique_ptr<float[]> memory(new float[7 * T * D + T * T + T * wide]);
  float* next = memory.get();
  auto take = [&next](std::size_t size) { return std::exchange(next, next + size); };
  float *x = take(T * D), *normed = take(T * D), *q = take(T * D), *k = take(T * D), *v = take(T * D);
  float *context = take(T * D), *branch = take(T * D), *scores = take(T * T), *hidden = take(T * wide);

  // Patch embedding: one row of 3·p·p samples per patch, in the weight's
  // [channel, y, x] order, times the weight; then the class token before the
  // patch tokens and the position embeddings added.
  for (std::size_t gy = 0; gy < grid_height_; ++gy)
    for (std::size_t gx = 0; gx < grid_width_; ++gx) {
      float* row = hidden + (gy * grid_width_ + gx) * K;
      for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t y = 0; y < p; ++y) {
          const float* src = input + c * plane + (gy * p + y) * input_width_ + gx * p;
          std::copy(src, src + p, row + (c * p + y) * p);
        }
    }
  Products product;
  product(true, N, D, K, 1.0f, hidden, K, w.patch_weight.data(), K, x + D, D);
  vit_add_bias_rows(x + D, w.patch_bias.data(), N, D);
  std::copy(w.class_token.begin(), w.class_token.end(), x);
  vit_add_bias_rows(x, positions_.data(), 1, T * D);

  // Each block's residual additions are fused with the normalisation that
  // follows them: the block's second, the next block's first, the final one.
  std::vector<float> out(T * D);
  const VitNorm& first = w.blocks.empty() ? w.final_norm : w.blocks.front().norm1;
  vit_norm_rows(x, first.gamma.data(), first.beta.data(), first.epsilon, T, D, w.blocks.empty() ? out.data() : normed);
  for (std::size_t i = 0; i < w.blocks.size(); ++i) {
    const VitBlock& b = w.blocks[i];
    product.apply(b.query, normed, T, q);
    product.apply(b.key, normed, T, k);
    product.apply(b.value, normed, T, v);
    for (std::size_t h = 0; h < heads; ++h) {
      product(true, T, T, head, b.score_scale, q + h * head, D, k + h * head, D, scores, T);
      vit_softmax_rows(scores, T, T);
      product(false, T, head, T, 1.0f, scores, T, v + h * head, D, context + h * head, D);
    }
    product.multiply(b.output, context, T, branch);
    vit_residual_norm_rows(x, branch, b.output.bias.data(), or_null(b.layer_scale1), b.norm2.gamma.data(),
                           b.norm2.beta.data(), b.norm2.epsilon, T, D, normed);

    product.multiply(b.fc1, normed, T, hidden);
    vit_gelu_rows(hidden, b.fc1.bias.data(), T, b.fc1.out, b.gelu.inner, b.gelu.offset, b.gelu.outer);
    product.multiply(b.fc2, hidden, T, branch);
    const bool last = i + 1 == w.blocks.size();
    const VitNorm& then = last ? w.final_norm : w.blocks[i + 1].norm1;
    vit_residual_norm_rows(x, branch, b.fc2.bias.data(), or_null(b.layer_scale2), then.gamma.data(), then.beta.data(),
                           then.epsilon, T, D, last ? out.data() : normed);
  }
  if (product.failed()) out.clear();
  return out;
}

}  // namespace quorvel::analysis
