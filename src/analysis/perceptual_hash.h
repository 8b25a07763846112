#pragma once
// Perceptual hashes: a short string of bits per image that changes little when
// the picture is re-encoded, resized or slightly edited, compared by the number
// of differing bits. Also the analysis loader every decoding pass shares, which
// finds a file the codecs can read (a RAW file goes through its same-stem JPEG
// or a display rendering in the cache).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/similarity_jobs.h"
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
// After the last image of a pass: one full prune when the pass wrote into the cache.
void finish_analysis_pass(AnalysisContext& context);
// Writes a file of the photo folder's data directory (created, or moved from
// its legacy place, first) in one step: a unique temporary renamed over it, so
// that readers, other passes over the folder and a kill never find it empty
// or cut short.
Status save_folder_data_file(const std::string& photo_folder, std::string_view file_name, std::string_view text);

// Packed hash bits, bit k in byte k / 8 at position k % 8.
using Hash = std::vector<std::uint8_t>;

// The hash of a decoded picture (any layout); none when it cannot be converted.
std::optional<Hash> hash_picture(const pipeline::Raster& picture, SimilarityAlgorithm method, std::uint32_t hash_size);
// The hash of an image file; none when it cannot be decoded.
std::optional<Hash> hash_image(AnalysisContext& context, const std::string& image_path, SimilarityAlgorithm method,
                               std::uint32_t hash_size);

// Exposed for tests: the fit into 512 × 512, and the Lanczos3 reduction of a
// grey image (vertical pass first, 8-bit in between).
pipeline::Size analysis_fit(std::uint32_t width, std::uint32_t height);
std::vector<std::uint8_t> lanczos3_grey(const std::vector<std::uint8_t>& grey, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t new_width, std::uint32_t new_height);

}  // namespace quorvel::analysis
