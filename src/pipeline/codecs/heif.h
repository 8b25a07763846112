#pragma once
// HEIF and HEIC through libheif: the primary image, upright (libheif applies
// the file's rotation and mirroring), with its colour description.

#include <string>
#include <string_view>

#include "core/result.h"
#include "pipeline/colour/jpeg_color.h"
#include "pipeline/image/limits.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

struct HeifImage {
  Raster raster;  // RGB or RGBA; 8-bit for content up to 8 bits, else 16-bit
  ColourDescription colour;
};

// Samples of more than 8 bits: kept (16-bit rasters), or narrowed to 8 bits by
// libheif for a caller that shows 8 bits anyway, which halves the memory of
// the decode.
enum class DeepSamples { kept, narrowed };

Result<HeifImage> decode_heif(std::string_view bytes, const DecodeLimits& limits = {},
                              DeepSamples deep_samples = DeepSamples::kept);

}  // namespace quorvel::pipeline
