#pragma once
// Perceptual hashes: a short string of bits per image that changes little when
// the picture is re-encoded, resized or slightly edited, compared by the number
// of differing bits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_loader.h"
#include "analysis/similarity_options.h"
#include "pipeline/image/raster.h"
#include "pipeline/render/scaler.h"

namespace quorvel::analysis {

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
