#pragma once
// The analysis loader every decoding pass shares: finds a file the codecs can
// read for an image (a RAW file goes through its same-stem JPEG or a display
// rendering in the cache) and decodes it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "pipeline/previews/display.h"
#include "pipeline/image/raster.h"
#include "pipeline/render/scaler.h"
#include "shell/cache_root.h"

namespace quorvel::analysis {

// Shared by all workers of one pass: the RAW → JPEG siblings of the pass's
// images, and the throttle of the cache pruning they cause.
struct AnalysisContext {
  explicit AnalysisContext(pipeline::SiblingMap siblings) : siblings(std::move(siblings)) {}
  // The siblings of `paths` (one folder listing per folder).
  static AnalysisContext for_images(const std::vector<std::string>& paths);

  pipeline::SiblingMap siblings;
  shell::PruneThrottle throttle;
};

// The path of a file to decode for `image_path`, or the image pipeline's message.
Result<std::string> load_image_for_analysis(AnalysisContext& context, const std::string& image_path);
// Decodes a file with the format its extension names (ASCII case ignored); none
// for an unknown extension or an unreadable or damaged file.
std::optional<pipeline::Raster> decode_file_by_extension(const std::string& path);
// The size a pass wants a decoded picture of this size at.
using FitRule = std::function<pipeline::Size(std::uint32_t width, std::uint32_t height)>;
// decode_file_by_extension, then reduced with the area average to the size
// `fit` answers (its own size: the picture as decoded). A colour JPEG is
// reduced row by row while it is decoded, to the same samples.
std::optional<pipeline::Raster> decode_file_fitted(const std::string& path, const FitRule& fit);
// After the last image of a pass: one full prune when the pass wrote into the cache.
void finish_analysis_pass(AnalysisContext& context);

}  // namespace quorvel::analysis
