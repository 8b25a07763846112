#pragma once
// WebP through libwebp: still images, and the first frame of an animation
// composed onto its canvas.

#include <string_view>

#include "core/result.h"
#include "pipeline/image/limits.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

// 8-bit RGB, or RGBA when the file has alpha (animations are always RGBA).
Result<Raster> decode_webp(std::string_view bytes, const DecodeLimits& limits = {});

}  // namespace quorvel::pipeline
