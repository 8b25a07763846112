#pragma once
// Automatic levelling: finds the straight edges of a photo that are nearly
// vertical (building edges, poles) or nearly horizontal (a horizon) and tilted
// by at most about 10°, measures their common tilt to a tenth of a degree and
// proposes the rotation that levels them. Sobel gradients vote over 201
// candidate angles in two Hough tables, one per family of edges.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "pipeline/image/raster.h"
#include "shell/cache_root.h"

namespace quorvel::pipeline {

inline constexpr std::uint32_t kHorizonSide = 1024;

// The correction in degrees (−3..3, one decimal; never −0) for an 8-bit grey
// picture; none when it is smaller than 3 × 3, no line convinces, or the
// correction would exceed 3°. Near-vertical edges are tried first.
std::optional<float> measure_horizon(const Raster& grey);

// The picture as analysed: EXIF orientation applied, fitted into 1024 × 1024
// with the triangle filter (small images enlarged), 8-bit grey.
Result<Raster> horizon_analysis_image(Raster decoded, std::uint32_t orientation);

// From the image's displayable file; the edit record plays no part.
Result<std::optional<float>> detect_horizon(const std::string& image_path, const shell::CacheConfig& config);

// The reply: the shortest text of the 32-bit value (1.2, not
// 1.2000000476837158), or null.
Json horizon_json(std::optional<float> correction);

}  // namespace quorvel::pipeline
