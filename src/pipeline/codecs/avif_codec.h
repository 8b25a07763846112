#pragma once
// AVIF through libavif (dav1d or aom inside): the primary image with its colour
// description and its rotation and mirroring expressed as an EXIF orientation.

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "pipeline/colour/jpeg_color.h"
#include "pipeline/image/limits.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

struct AvifImage {
  Raster raster;  // RGB or RGBA, 8-bit for 8-bit content, else 16-bit
  ColourDescription colour;
  std::uint32_t orientation = 1;  // rows as coded; the orientation is not applied
};

// libavif's soname: opened on the first AVIF file, not linked, so the package
// depends on it by name.
inline constexpr const char* kAvifLibrary = "libavif.so.15";

Result<AvifImage> decode_avif(std::string_view bytes, const DecodeLimits& limits = {});

// The EXIF orientation equal to an 'irot' angle (quarter turns anticlockwise,
// applied first) followed by an optional 'imir' mirror (mode 0: top and bottom
// exchanged, mode 1: left and right exchanged; -1: none).
std::uint32_t orientation_from_irot_imir(int quarter_turns, int mirror_mode);

}  // namespace quorvel::pipeline
