#include "picture.h"

#include <algorithm>
#include <cmath>

namespace nkstandin {
namespace {

float srgb_encode(float linear) {
  float v = std::clamp(linear, 0.0f, 1.0f);
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
}

}  // namespace

double noise_reduction_strength(std::uint32_t code) {
  switch (code) {
    case 4: return 0.25;
    case 2: return 0.5;
    case 3: return 0.75;
    default: return 0;  // none, or as shot
  }
}

double d_lighting_strength(std::uint32_t code) {
  switch (code) {
    case 3: return 0.5;
    case 4: return 1.0;
    case 5: return 1.5;
    case 6: return 2.0;
    case 7: return 2.5;
    default: return 0;  // none, or as shot
  }
}

Look picture_control_look(std::uint32_t code) {
  switch (code) {
    case 3: return {0.85, 0.8};    // neutral
    case 4: return {1.15, 1.35};   // vivid
    case 5: return {1.0, 0.0};     // monochrome
    case 6: return {0.7, 0.75};    // flat
    case 7: return {1.05, 1.1};    // auto
    case 1158: return {0.95, 0.9}; // portrait
    case 1223: return {1.1, 1.2};  // landscape
    case 1171: return {1.0, 0.95}; // rich tone portrait
    default: return {1.0, 1.0};    // standard, or as shot
  }
}

void scale_channels(Picture& picture, const std::array<double, 3>& gains) {
  for (std::size_t i = 0; i < picture.rgb.size(); ++i) picture.rgb[i] *= static_cast<float>(gains[i % 3]);
}

void reduce_noise(Picture& picture, double strength) {
  if (strength <= 0) return;
  Picture blurred = picture;
  const auto w = static_cast<std::int64_t>(picture.width), h = static_cast<std::int64_t>(picture.height);
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      float sum[3] = {0, 0, 0};
      int n = 0;
      for (std::int64_t yy = std::max<std::int64_t>(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy) {
        for (std::int64_t xx = std::max<std::int64_t>(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) {
          const float* p = picture.at(static_cast<std::uint32_t>(xx), static_cast<std::uint32_t>(yy));
          for (int c = 0; c < 3; ++c) sum[c] += p[c];
          ++n;
        }
      }
      float* out = blurred.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      const float* in = picture.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(in[c] + strength * (sum[c] / n - in[c]));
    }
  }
  picture = std::move(blurred);
}

Picture turn_upright(const Picture& picture, int orientation) {
  if (orientation < 2 || orientation > 8) return picture;
  const bool swapped = orientation >= 5;
  Picture out{swapped ? picture.height : picture.width, swapped ? picture.width : picture.height,
              std::vector<float>(picture.rgb.size())};
  const std::uint32_t w = picture.width, h = picture.height;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      // The stored pixel that lands at (x, y).
      std::uint32_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
      }
      const float* from = picture.at(sx, sy);
      std::copy(from, from + 3, out.at(x, y));
    }
  }
  return out;
}

Picture resample(const Picture& picture, std::uint32_t width, std::uint32_t height) {
  if (width == picture.width && height == picture.height) return picture;
  Picture out{width, height, std::vector<float>(std::size_t{width} * height * 3)};
  auto span = [](std::uint32_t i, std::uint32_t to, std::uint32_t from) {
    auto first = static_cast<std::uint32_t>(std::uint64_t{i} * from / to);
    auto last = static_cast<std::uint32_t>((std::uint64_t{i + 1} * from + to - 1) / to);
    return std::pair{first, std::max(first + 1, std::min(last, from))};
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    auto [y0, y1] = span(y, height, picture.height);
    for (std::uint32_t x = 0; x < width; ++x) {
      auto [x0, x1] = span(x, width, picture.width);
      double sum[3] = {0, 0, 0};
      for (std::uint32_t yy = y0; yy < y1; ++yy)
        for (std::uint32_t xx = x0; xx < x1; ++xx)
          for (int c = 0; c < 3; ++c) sum[c] += picture.at(xx, yy)[c];
      double n = double(y1 - y0) * (x1 - x0);
      for (int c = 0; c < 3; ++c) out.at(x, y)[c] = static_cast<float>(sum[c] / n);
    }
  }
  return out;
}

void lift_shadows(Picture& picture, double strength) {
  if (strength <= 0) return;
  for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
    float* p = &picture.rgb[i];
    double luma = std::clamp(0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2], 0.0, 1.0);
    if (luma <= 0) continue;
    double lifted = luma * (1 + strength) / (1 + strength * luma);
    for (int c = 0; c < 3; ++c) p[c] = static_cast<float>(p[c] * lifted / luma);
  }
}

void encode(const Picture& picture, const Look& look, std::uint32_t bytes_per_sample, std::uint8_t* out) {
  const double scale = bytes_per_sample == 2 ? 65535.0 : 255.0;
  for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
    double v[3];
    for (int c = 0; c < 3; ++c) v[c] = srgb_encode(picture.rgb[i + c]);
    double luma = 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
    for (int c = 0; c < 3; ++c) {
      double s = luma + (v[c] - luma) * look.saturation;
      s = 0.5 + (s - 0.5) * look.contrast;
      auto q = static_cast<std::uint32_t>(std::lround(std::clamp(s, 0.0, 1.0) * scale));
      if (bytes_per_sample == 2) {
        *out++ = static_cast<std::uint8_t>(q & 0xFF);
        *out++ = static_cast<std::uint8_t>(q >> 8);
      } else {
        *out++ = static_cast<std::uint8_t>(q);
      }
    }
  }
}

}  // namespace nkstandin
