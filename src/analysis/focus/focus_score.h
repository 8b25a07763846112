#pragma once
// How sharp one photo is: the variance of a Laplacian over the whole picture
// fitted into 512 × 512, and for bodies that record their autofocus point, the
// ratio of fine detail to coarser gradients in a window around that point.

#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/previews/display.h"
#include "pipeline/image/raster.h"

namespace quorvel::analysis {

// An image chosen for scoring, with what its cache entry needs.
struct FocusCandidate {
  std::string image_path;
  std::string cache_file_path;
  std::string image_key;
  std::uint64_t modified_seconds = 0;  // when it was selected
};

struct FocusScore {
  std::string image_path;
  std::string cache_file_path;
  std::string image_key;
  double sharpness = 0;
  std::optional<double> af_ratio;
};

// None when the image cannot be measured or changed while it was measured.
std::optional<FocusScore> score_focus(const FocusCandidate& candidate, const pipeline::SiblingMap& siblings);

// The measures on a decoded picture (any layout); the AF point is relative.
double global_sharpness(const pipeline::Raster& picture);
std::optional<double> af_area_ratio(const pipeline::Raster& picture, double x, double y);

// Whole seconds since 1970 of the file's last write; none when unreadable or earlier.
std::optional<std::uint64_t> modified_seconds(const std::string& path);

}  // namespace quorvel::analysis
