#pragma once
// The element-wise work of the ViT forward pass, between its matrix products:
// layer normalisation, residual additions with layer scales, the exact GELU and
// the attention softmax, each one pass over rows that are still in the cache.
//
// erf and exp are our own polynomials rather than the C library's: written
// without branches, so that the compiler turns the row loops into vector code
// (the library calls are scalar, and were half the forward pass's own time).
// Both stay within about one unit in the last place of float: erf is
// x + x·P(x²) below 0.875 and 1 − exp(Q(x)) above (the exact erf, not the tanh
// approximation of GELU), exp is 2^k · e^r with a degree-6 polynomial for e^r.
// The coefficients are weighted minimax fits (tests/analysis/vit_engine_kernels_fit.py).
//
// The row kernels are built for baseline x86-64 (SSE2) and again for AVX2+FMA
// and AVX-512 (x86-64-v3 and -v4); the loader picks the widest the processor
// has, so one binary runs on any x86-64.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace quorvel::analysis {

inline float vit_exp(float x) {
  // Below this e^x is under the smallest normal float and is answered as 0;
  // above 88 it would overflow.
  constexpr float kLowest = -87.33654f, kHighest = 88.0f;
  constexpr float kLog2e = 1.44269502f, kLn2Hi = 0.693359375f, kLn2Lo = -2.12194440e-4f;
  constexpr float kRound = 12582912.0f;  // 1.5 · 2^23: adding it rounds to an integer
  const float clamped = std::min(std::max(x, kLowest), kHighest);
  const float shifted = clamped * kLog2e + kRound;
  const float k = shifted - kRound;
  // k as an integer from the bits of `shifted`, where adding kRound left it
  // (no float-to-int conversion, which a NaN would make undefined).
  const std::uint32_t n = std::bit_cast<std::uint32_t>(shifted) - std::bit_cast<std::uint32_t>(kRound);
  const float scale = std::bit_cast<float>((n + 127u) << 23);
  const float r = (clamped - k * kLn2Hi) - k * kLn2Lo;
  float p = 0.00138146128f;
  p = p * r + 0.00836871006f;
  p = p * r + 0.041668389f;
  p = p * r + 0.166665211f;
  p = p * r + 0.49999994f;
  const float e = (1.0f + (r + r * r * p)) * scale;
  return x < kLowest ? 0.0f : e;
}

inline float vit_erf(float x) {
  constexpr float kSplit = 0.875f;
  // erf(4) rounds to 1 in float, and so does everything above it.
  const float a = std::min(std::abs(x), 4.0f);
  const float a2 = a * a;
  float p = -0.000620328879f;
  p = p * a2 + 0.00503218872f;
  p = p * a2 + -0.0267914683f;
  p = p * a2 + 0.112824552f;
  p = p * a2 + -0.376125515f;
  p = p * a2 + 0.128379151f;  // 2/√π − 1: the leading term a is added exactly
  const float near = a + a * p;
  const float t = a - kSplit;
  float q = 0.000199901435f;  // log erfc on [0.875, 4]
  q = q * t + -0.00203251396f;
  q = q * t + 0.0111930408f;
  q = q * t + -0.0468347631f;
  q = q * t + -0.826553881f;
  q = q * t + -2.43021894f;
  q = q * t + -1.5328244f;
  const float far = 1.0f - vit_exp(q);
  return std::copysign(a < kSplit ? near : far, x);
}

// h = g(h + bias) row by row, g(u) = u · (erf(u · inner) + offset) · outer:
// the exact GELU in the graph's own constants.
void vit_gelu_rows(float* h, const float* bias, std::size_t rows, std::size_t width, float inner, float offset,
                   float outer);

// Each row replaced by its softmax.
void vit_softmax_rows(float* rows_data, std::size_t rows, std::size_t columns);

// y = x + bias, row by row.
void vit_add_bias_rows(float* y, const float* bias, std::size_t rows, std::size_t width);

// out = (x − mean) / √(variance + epsilon) · gamma + beta, over each row.
void vit_norm_rows(const float* x, const float* gamma, const float* beta, float epsilon, std::size_t rows,
                   std::size_t width, float* out);

// x += scale ⊙ (branch + bias) (scale null: none), then out = the normalised
// x, row by row: a block's residual addition fused with the normalisation
// that follows it.
void vit_residual_norm_rows(float* x, const float* branch, const float* bias, const float* scale, const float* gamma,
                            const float* beta, float epsilon, std::size_t rows, std::size_t width, float* out);

}  // namespace quorvel::analysis
