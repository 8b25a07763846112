// Built with -O3 -fno-trapping-math (see CMakeLists.txt): the loops below are
// meant to become vector code. GCC's -O2 only vectorises loops that need no
// remainder, and with trapping math it will not turn a comparison and select
// into vector code (nothing here reads the floating-point exception flags).

#include "analysis/inference/vit_engine_kernels.h"

namespace quorvel::analysis {

// One copy per instruction set, chosen when the program is loaded.
#define QV_VECTOR_CLONES __attribute__((target_clones("default", "arch=x86-64-v3", "arch=x86-64-v4")))

namespace {

// Sums and maxima keep sixteen running lanes, so that the compiler may
// vectorise them without reordering a single chain of float additions.
constexpr std::size_t kLanes = 16;

inline float row_sum(const float* x, std::size_t n) {
  float lanes[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes)
    for (std::size_t l = 0; l < kLanes; ++l) lanes[l] += x[i + l];
  float total = 0;
  for (; i < n; ++i) total += x[i];
  for (float lane : lanes) total += lane;
  return total;
}

inline float row_squares_about(const float* x, std::size_t n, float mean) {
  float lanes[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes)
    for (std::size_t l = 0; l < kLanes; ++l) {
      const float d = x[i + l] - mean;
      lanes[l] += d * d;
    }
  float total = 0;
  for (; i < n; ++i) total += (x[i] - mean) * (x[i] - mean);
  for (float lane : lanes) total += lane;
  return total;
}

inline float row_max(const float* x, std::size_t n) {
  float lanes[kLanes];
  std::fill(lanes, lanes + kLanes, x[0]);
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes)
    for (std::size_t l = 0; l < kLanes; ++l) {
      const float v = x[i + l];
      lanes[l] = lanes[l] < v ? v : lanes[l];
    }
  float top = x[0];
  for (; i < n; ++i) top = std::max(top, x[i]);
  for (float lane : lanes) top = std::max(top, lane);
  return top;
}

inline void norm_row(const float* x, const float* gamma, const float* beta, float epsilon, std::size_t n, float* out) {
  const float mean = row_sum(x, n) / float(n);
  const float variance = row_squares_about(x, n, mean) / float(n);
  const float inverse = 1.0f / std::sqrt(variance + epsilon);
  for (std::size_t i = 0; i < n; ++i) out[i] = (x[i] - mean) * inverse * gamma[i] + beta[i];
}

}  // namespace

QV_VECTOR_CLONES
void vit_gelu_rows(float* h, const float* bias, std::size_t rows, std::size_t width, float inner, float offset,
                   float outer) {
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = h + r * width;
    for (std::size_t i = 0; i < width; ++i) {
      const float u = row[i] + bias[i];
      row[i] = u * (vit_erf(u * inner) + offset) * outer;
    }
  }
}

QV_VECTOR_CLONES
void vit_softmax_rows(float* rows_data, std::size_t rows, std::size_t columns) {
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = rows_data + r * columns;
    const float top = row_max(row, columns);
    for (std::size_t c = 0; c < columns; ++c) row[c] = vit_exp(row[c] - top);
    const float inverse = 1.0f / row_sum(row, columns);
    for (std::size_t c = 0; c < columns; ++c) row[c] *= inverse;
  }
}

QV_VECTOR_CLONES
void vit_add_bias_rows(float* y, const float* bias, std::size_t rows, std::size_t width) {
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t i = 0; i < width; ++i) y[r * width + i] += bias[i];
}

QV_VECTOR_CLONES
void vit_norm_rows(const float* x, const float* gamma, const float* beta, float epsilon, std::size_t rows,
                   std::size_t width, float* out) {
  for (std::size_t r = 0; r < rows; ++r) norm_row(x + r * width, gamma, beta, epsilon, width, out + r * width);
}

QV_VECTOR_CLONES
void vit_residual_norm_rows(float* x, const float* branch, const float* bias, const float* scale, const float* gamma,
                            const float* beta, float epsilon, std::size_t rows, std::size_t width, float* out) {
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = x + r * width;
    const float* added = branch + r * width;
    if (scale) {
      for (std::size_t i = 0; i < width; ++i) row[i] += scale[i] * (added[i] + bias[i]);
    } else {
      for (std::size_t i = 0; i < width; ++i) row[i] += added[i] + bias[i];
    }
    norm_row(row, gamma, beta, epsilon, width, out + r * width);
  }
}

}  // namespace quorvel::analysis
