#pragma once
// Bringing decoded pixels into sRGB with Little CMS (relative colorimetric
// intent with black-point compensation) from the colour profile their file
// declares, so that a wide-gamut picture keeps its colours in a file that
// carries no profile.

#include <string_view>

#include "core/result.h"
#include "pipeline/raster.h"

namespace quorvel::pipeline {

// 16-bit RGB in place, with the messages of the JPEG road for a profile that
// cannot be used.
Status convert_to_srgb(Raster& rgb16, std::string_view profile);

// Any RGB or RGBA raster (8-bit, 16-bit or float) in place, its layout and
// alpha kept. A profile that maps onto sRGB itself leaves the pixels exactly
// as they are; grey pictures and profiles that are not RGB stay unconverted.
Status bring_into_srgb(Raster& image, std::string_view profile);

}  // namespace quorvel::pipeline
