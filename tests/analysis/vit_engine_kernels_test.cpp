// The ViT engine's own erf and exp and its row kernels against the same
// functions computed in double: float precision everywhere, the exact GELU
// (erf, not the tanh approximation), and softmax rows whose tiny values
// underflow towards zero.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "analysis/inference/vit_engine_kernels.h"

namespace quorvel::analysis {
namespace {

// The distance between `actual` and `exact` in units of float's spacing at `exact`.
double ulps(float actual, double exact) {
  const float rounded = float(exact);
  const double spacing = std::nextafter(std::abs(rounded), std::numeric_limits<float>::infinity()) - std::abs(rounded);
  return std::abs(double(actual) - exact) / spacing;
}

// Every value in [from, to] at `step`, and every power of two in range.
std::vector<float> sweep(float from, float to, float step) {
  std::vector<float> values;
  for (double v = from; v <= to; v += step) values.push_back(float(v));
  for (int e = -126; e < 4; ++e) {
    for (float sign : {-1.0f, 1.0f})
      if (const float v = sign * std::ldexp(1.0f, e); v >= from && v <= to) values.push_back(v);
  }
  return values;
}

TEST(VitKernels, ErfAndExpAreWithinAboutOneUnitInTheLastPlace) {
  double worst_erf = 0, worst_exp = 0;
  for (float x : sweep(-6.0f, 6.0f, 3e-6f)) worst_erf = std::max(worst_erf, ulps(vit_erf(x), std::erf(double(x))));
  for (float x : sweep(-87.3f, 88.0f, 6e-5f)) worst_exp = std::max(worst_exp, ulps(vit_exp(x), std::exp(double(x))));
  EXPECT_LE(worst_erf, 1.5);
  EXPECT_LE(worst_exp, 1.5);
  EXPECT_EQ(vit_erf(0.0f), 0.0f);
  EXPECT_EQ(vit_erf(1e30f), 1.0f);
  EXPECT_EQ(vit_erf(-std::numeric_limits<float>::infinity()), -1.0f);
  EXPECT_TRUE(std::isnan(vit_erf(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_EQ(vit_exp(-100.0f), 0.0f);  // below the smallest normal float
  EXPECT_EQ(vit_exp(0.0f), 1.0f);
}

TEST(VitKernels, GeluRowsAreTheExactGeluInFloatPrecision) {
  // u · (erf(u · 1/√2) + 1) · 0.5, with a bias per column, as the graph writes it.
  const std::size_t rows = 3, width = 40000;
  const float inner = float(1 / std::sqrt(2.0));
  std::vector<float> bias(width), h(rows * width);
  for (std::size_t i = 0; i < width; ++i) bias[i] = float(i % 7) * 0.125f - 0.375f;
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = -12.0f + 24.0f * float(i) / float(h.size());
  const auto u = h;
  vit_gelu_rows(h.data(), bias.data(), rows, width, inner, 1.0f, 0.5f);
  double worst = 0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    const double v = double(u[i] + bias[i % width]);
    const double exact = v * (std::erf(v * double(inner)) + 1) * 0.5;
    // The graph's form adds 1 to erf; near −1 that leaves erf's own rounding,
    // so the error is measured against the size of u.
    worst = std::max(worst, std::abs(h[i] - exact) / (std::abs(v) * 0x1p-23 + 1e-30));
  }
  EXPECT_LE(worst, 2.0);
}

TEST(VitKernels, SoftmaxRowsMatchDoubleAndUnderflowToZero) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> score(-110.0f, 30.0f);
  for (std::size_t columns : {1u, 15u, 257u, 513u}) {
    SCOPED_TRACE(columns);
    const std::size_t rows = 4;
    std::vector<float> scores(rows * columns);
    for (auto& s : scores) s = score(random);
    const auto given = scores;
    vit_softmax_rows(scores.data(), rows, columns);
    for (std::size_t r = 0; r < rows; ++r) {
      // The differences to the row's maximum are taken in float, as any float
      // softmax takes them; the rest in double.
      float top = given[r * columns];
      for (std::size_t c = 0; c < columns; ++c) top = std::max(top, given[r * columns + c]);
      double sum = 0;
      for (std::size_t c = 0; c < columns; ++c) sum += std::exp(double(given[r * columns + c] - top));
      for (std::size_t c = 0; c < columns; ++c) {
        const double exact = std::exp(double(given[r * columns + c] - top)) / sum;
        const float got = scores[r * columns + c];
        // Weights this small are below float's normal range, or near it.
        if (exact < 1e-30) {
          EXPECT_NEAR(got, exact, 1e-36);
        } else {
          EXPECT_LE(ulps(got, exact), 4.0) << c;
        }
      }
    }
  }
}

TEST(VitKernels, ResidualThenNormMatchesDouble) {
  std::mt19937 random(11);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  for (std::size_t width : {24u, 384u, 389u}) {
    SCOPED_TRACE(width);
    const std::size_t rows = 5;
    std::vector<float> x(rows * width), branch(rows * width), bias(width), scale(width), gamma(width), beta(width);
    for (auto* v : {&x, &branch, &bias, &scale, &gamma, &beta})
      for (auto& e : *v) e = normal(random);
    for (auto& e : x) e = 3.0f + 2.0f * e;  // a mean well away from zero
    for (bool scaled : {false, true}) {
      auto updated = x;
      std::vector<float> out(rows * width);
      vit_residual_norm_rows(updated.data(), branch.data(), bias.data(), scaled ? scale.data() : nullptr, gamma.data(),
                             beta.data(), 1e-6f, rows, width, out.data());
      for (std::size_t r = 0; r < rows; ++r) {
        std::vector<double> row(width);
        double mean = 0, variance = 0;
        for (std::size_t i = 0; i < width; ++i) {
          const std::size_t at = r * width + i;
          const double added = (scaled ? double(scale[i]) : 1.0) * (double(branch[at]) + bias[i]);
          row[i] = double(x[at]) + added;
          // A few roundings of the terms, which may nearly cancel.
          EXPECT_NEAR(updated[at], row[i], 3 * 0x1p-24 * (std::abs(x[at]) + 2 * std::abs(added)));
          mean += row[i] / double(width);
        }
        for (double v : row) variance += (v - mean) * (v - mean) / double(width);
        for (std::size_t i = 0; i < width; ++i) {
          const double exact = (row[i] - mean) / std::sqrt(variance + 1e-6) * gamma[i] + beta[i];
          EXPECT_NEAR(out[r * width + i], exact, 2e-6 * (std::abs(gamma[i]) + std::abs(beta[i]) + 1));
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::analysis
