#pragma once
// EXIF orientation applied to pixels, so a picture shows upright.

#include <cstdint>

#include "core/result.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

// 2 mirror horizontally; 3 rotate 180°; 4 mirror vertically; 5 rotate 90°
// clockwise, then mirror horizontally; 6 rotate 90° clockwise; 7 rotate 270°
// clockwise, then mirror horizontally; 8 rotate 270° clockwise; any other value
// keeps the raster as it is.
Result<Raster> apply_orientation(Raster raster, std::uint32_t orientation);

}  // namespace quorvel::pipeline
