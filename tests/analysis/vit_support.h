#pragma once
// Shared by the ViT engine tests: the committed stand-ins written by
// tests/fixtures/vit/make_vit_fixtures.py, the deterministic picture their
// PyTorch references were computed for, and the token mean of an output.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "pipeline/image/raster.h"
#include "support/temp_dir.h"

namespace quorvel::testing::vit {

inline std::string fixture(const std::string& name) { return std::string(QUORVEL_VIT_FIXTURES) + "/" + name; }

inline Json references() { return *parse_json(read_all(fixture("references.json"))); }

// 8-bit RGB samples from a 32-bit LCG, as the generator makes them.
inline pipeline::Raster lcg_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  auto picture = pipeline::Raster::allocate(width, height, pipeline::Channels::rgb, pipeline::Sample::u8);
  std::uint32_t state = seed;
  std::uint8_t* p = picture->data();
  for (std::size_t i = 0; i < std::size_t(width) * height * 3; ++i) {
    state = state * 1664525u + 1013904223u;
    p[i] = std::uint8_t(state >> 24);
  }
  return std::move(*picture);
}

// The mean of tokens 2..T of a [T, D] output, summed in float in row order.
inline std::vector<float> token_mean(const std::vector<float>& output, std::size_t tokens, std::size_t width) {
  std::vector<float> sum(width, 0.0f);
  for (std::size_t t = 1; t < tokens; ++t)
    for (std::size_t d = 0; d < width; ++d) sum[d] += output[t * width + d];
  for (auto& v : sum) v /= float(tokens - 1);
  return sum;
}

// max |a − b| / max |b|
inline double relative_error(const std::vector<float>& actual, const std::vector<float>& expected) {
  double diff = 0, scale = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    diff = std::max(diff, std::abs(double(actual[i]) - expected[i]));
    scale = std::max(scale, std::abs(double(expected[i])));
  }
  return diff / scale;
}

}  // namespace quorvel::testing::vit
