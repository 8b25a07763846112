#pragma once
// Pictures of straight lines for the horizon tests: dark poles and a dark
// ground on a light sky, turned clockwise by a given tilt, anti-aliased.

#include <math.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "pipeline/image/raster.h"

namespace quorvel::pipeline_testing {

// Dark bands on a light ground, turned clockwise by `tilt` degrees (a pole's
// top moves right, a horizon's right end moves down), anti-aliased.
struct Scene {
  std::uint32_t width = 1024, height = 683;
  int poles = 0;            // near-vertical bands across the width
  bool horizon = false;     // one near-horizontal edge: dark ground below
  double pole_tilt = 0, horizon_tilt = 0;
  double pole_length = 1.0;     // fraction of the height the poles span
  double horizon_length = 1.0;  // fraction of the width the horizon spans, its
                                // ends fading out so that they make no edge
  int contrast = 160;
};

inline double coverage(double lo, double hi, double pixel) {
  return std::clamp(std::min(hi, pixel + 0.5) - std::max(lo, pixel - 0.5), 0.0, 1.0);
}

inline pipeline::Raster draw(const Scene& s) {
  pipeline::Raster r = *pipeline::Raster::allocate(s.width, s.height, pipeline::Channels::grey, pipeline::Sample::u8);
  const double bg = 200;
  for (std::uint32_t y = 0; y < s.height; ++y)
    for (std::uint32_t x = 0; x < s.width; ++x) {
      double dark = 0;
      const bool on_pole = std::abs(double(y) - s.height / 2.0) <= s.pole_length * s.height / 2.0;
      for (int i = 0; on_pole && i < s.poles; ++i) {
        const double x0 = (i + 0.5) * s.width / s.poles;
        const double xc = x0 - std::tan(s.pole_tilt * (M_PI / 180.0)) * (double(y) - s.height / 2.0);
        dark = std::max(dark, coverage(xc - 4, xc + 4, x));
      }
      if (s.horizon) {
        const double half = s.horizon_length * s.width / 2.0;
        const double fade = s.horizon_length < 1.0 ? std::clamp((half - std::abs(double(x) - s.width / 2.0)) / 150.0, 0.0, 1.0) : 1.0;
        const double yc = s.height / 2.0 + std::tan(s.horizon_tilt * (M_PI / 180.0)) * (double(x) - s.width / 2.0);
        dark = std::max(dark, fade * coverage(yc, 1e9, y));
      }
      r.row(y)[x] = static_cast<std::uint8_t>(std::lround(bg - s.contrast * dark));
    }
  return r;
}

}  // namespace quorvel::pipeline_testing
