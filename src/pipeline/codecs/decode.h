#pragma once
// Decoding a whole image file held in memory, whichever supported format its
// first bytes announce.

#include <string_view>

#include "core/result.h"
#include "container/format.h"
#include "pipeline/image/limits.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

// Pixels as stored: no orientation applied, no colour conversion.
Result<Raster> decode_image(std::string_view bytes, ImageFormat format, const DecodeLimits& limits = {});

}  // namespace quorvel::pipeline
