#pragma once
// Area-averaging resampling: every output pixel is the mean of the source area
// it covers, weighted by how much of each source pixel falls inside it. Works
// for every raster layout and also enlarges.

#include <cstdint>

#include "core/result.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

Result<Raster> resize_area(const Raster& source, std::uint32_t width, std::uint32_t height);

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The size that fits within box × box keeping the aspect ratio: factor =
// min(box / width, box / height), each side round(side × factor), at least 1.
Size fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box);

}  // namespace quorvel::pipeline
