#pragma once
// AVIF: the primary picture (or a sequence's first frame) with its colour
// description, cropped to its clean aperture, and its rotation and mirroring
// either applied or expressed as an EXIF orientation. Still pictures go
// through libheif, like HEIF files; libavif reads what libheif does not.

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "pipeline/codecs/heif.h"
#include "pipeline/colour/jpeg_color.h"
#include "pipeline/image/limits.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

struct AvifImage {
  Raster raster;  // RGB or RGBA, 8-bit for 8-bit content, else 16-bit
  ColourDescription colour;
  std::uint32_t orientation = 1;  // still to be applied to the rows (1 when they are upright)
};

// libavif's soname: opened on the first AVIF file, not linked, so the package
// depends on it by name.
inline constexpr const char* kAvifLibrary = "libavif.so.15";

Result<AvifImage> decode_avif(std::string_view bytes, const DecodeLimits& limits = {},
                              DeepSamples deep_samples = DeepSamples::kept);

// The EXIF orientation equal to an 'irot' angle (quarter turns anticlockwise,
// applied first) followed by an optional 'imir' mirror (mode 0: top and bottom
// exchanged, mode 1: left and right exchanged; -1: none).
std::uint32_t orientation_from_irot_imir(int quarter_turns, int mirror_mode);

}  // namespace quorvel::pipeline
