#pragma once
// Reading the source of an export: its pixels, and the colour space they are
// in, which decides whether an exact conversion to sRGB is possible. The
// colour reader looks at container structures only and decodes no pixels.

#include <optional>
#include <string>

#include "core/result.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

// None: the pixels are taken as sRGB. Otherwise an RGB ICC profile that Little
// CMS opens. A failure is the reason a colour-exact JPEG cannot be made.
Result<std::optional<std::string>> source_icc_profile(const std::string& path);

// The pixels as stored: HEIF files (by extension) as 16-bit RGB, every other
// file by the decoder its extension names.
Result<Raster> load_export_source(const std::string& path);

// The high-quality HEIF decode: the primary image as 16-bit RGB, every bit
// depth scaled to the full range with rounding.
Result<Raster> decode_heif_rgb16(const std::string& path);

// An RGB profile must open in Little CMS; the profile's bytes unchanged.
Status validate_rgb_profile(std::string_view profile);

}  // namespace quorvel::pipeline
