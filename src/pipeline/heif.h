#pragma once
// HEIF and HEIC through libheif: the primary image, upright (libheif applies
// the file's rotation and mirroring), with its colour description.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "pipeline/jpeg_color.h"
#include "pipeline/limits.h"
#include "pipeline/raster.h"

namespace quorvel::pipeline {

struct HeifImage {
  Raster raster;  // RGB or RGBA; 8-bit for content up to 8 bits, else 16-bit
  ColourDescription colour;
};

Result<HeifImage> decode_heif(std::string_view bytes, const DecodeLimits& limits = {});

// The TIFF-structured EXIF block of the primary image, when there is one.
std::optional<std::string> heif_exif(std::string_view bytes);

}  // namespace quorvel::pipeline
