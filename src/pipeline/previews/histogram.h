#pragma once
// The histogram of an image as it looks with its current edits: for each of
// red, green and blue, how many pixels have each 8-bit value. The image is
// decoded once, shrunk to at most 512 × 512 and kept in memory, so that a
// repeated request (a slider moving) only renders the edits onto that small
// copy and counts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "pipeline/image/raster.h"
#include "records/sidecar.h"

namespace quorvel::pipeline {

inline constexpr std::uint32_t kHistogramSide = 512;

struct Histogram {
  std::array<std::uint32_t, 256> r{}, g{}, b{};
  bool operator==(const Histogram&) const = default;
};

// {"r": [256 counts], "g": [...], "b": [...]}
Json histogram_json(const Histogram& histogram);

// Every pixel's 8-bit RGB value: 16-bit samples as (v + 128) / 257, floats
// clamped to 0..1 and rounded, grey in all three, alpha ignored.
Histogram count_histogram(const Raster& image);

// `sidecar` none: the image is counted without edits. A NEF or NRW file is
// counted from its displayable file (as shot) or a preview render of its Nikon
// settings, with only its transform applied on top. The EXIF orientation of the
// decoded file is applied first, so a crop is taken in the orientation shown.
Result<Histogram> compute_histogram(const std::string& image_path, const std::optional<records::Sidecar>& sidecar);

// Tests: empty or poison the memo of decoded sources.
void forget_histogram_memo_for_tests();
void poison_histogram_memo_for_tests();

}  // namespace quorvel::pipeline
