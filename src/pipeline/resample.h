#pragma once
// Separable resampling to an exact size: each axis in turn, every output sample
// a normalised weighted sum of the source samples under the filter, whose
// support widens with the reduction factor so that a reduction averages
// instead of skipping. Straight (not premultiplied) alpha; the layout stays.

#include <cstdint>

#include "core/result.h"
#include "pipeline/raster.h"
#include "pipeline/scaler.h"

namespace quorvel::pipeline {

enum class Filter {
  nearest,   // the source pixel under the output pixel's centre
  triangle,  // linear, support 1
  lanczos3,  // windowed sinc, support 3
};

// A new raster of width × height (a plain copy when the size is unchanged).
Result<Raster> resample(const Raster& source, std::uint32_t width, std::uint32_t height, Filter filter);

// The size that fits into box × box keeping the aspect ratio, in 32-bit
// floats: ratio = min(box / width, box / height), each side round(side ×
// ratio), at least 1. Small images are enlarged.
Size fit_box(std::uint32_t width, std::uint32_t height, std::uint32_t box);

}  // namespace quorvel::pipeline
