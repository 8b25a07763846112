#pragma once
// Grouping by identical pixels: each image gets a 64-bit digest of its size and
// 8-bit RGBA pixels; an image that cannot be decoded is keyed by its file bytes,
// so byte-identical copies of undecodable files still group.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/grouping/index_groups.h"
#include "analysis/job_progress.h"
#include "pipeline/image/raster.h"

namespace quorvel::analysis {

// SipHash-1-3 (zero keys) of width and height (4 bytes little-endian each) and
// the pixels as 8-bit RGBA, row by row.
std::optional<std::uint64_t> pixel_key(const pipeline::Raster& picture);
std::uint64_t byte_key(std::string_view file_bytes);

// Reports 0 .. 99 over the images.
IndexGroups group_by_exact_key(const std::vector<std::string>& paths, JobProgress& progress);

}  // namespace quorvel::analysis
