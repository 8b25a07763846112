#pragma once
// The pixels of a non-RAW image file as the viewer and the histogram show
// them: decoded losslessly at their own depth, turned upright by the file's
// orientation, and brought into sRGB from the colour profile the file
// declares. Exports other than the high-quality JPEG and the overwrite start
// from here, so that what the user framed is what gets written.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "container/format.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

struct UprightPicture {
  Raster image;                        // upright, in the file's own layout and depth
  std::optional<std::string> profile;  // the colour profile the pixels are in; none: sRGB
};

// JPEG, PNG, WebP, TIFF, AVIF and HEIF files in memory. AVIF files carry
// their orientation in their own boxes, the others in their EXIF, read with
// the rule of what is written (an orientation that cannot be told is
// refused); libheif turns HEIF pictures upright itself.
Result<UprightPicture> decode_upright_picture(std::string_view bytes, ImageFormat format);

// decode_upright_picture with the pixels brought into sRGB.
Result<Raster> decode_upright_srgb(std::string_view bytes, ImageFormat format);

}  // namespace quorvel::pipeline
