#pragma once
// The memory budget every decode is held to. Decoders check the size their
// headers declare against it before they allocate pixels, and pass the matching
// limits on to the libraries, so a lying or hostile file ends in a message.
// The whole-file limit and the reads under it come with it: every decode
// starts from a file read by them.

#include <cstdint>
#include <string>

#include "container/file_reads.h"
#include "core/result.h"
#include "libraw_entry.h"

namespace quorvel::pipeline {

inline constexpr std::uint64_t kMaxImagePixels = QUORVEL_MAX_IMAGE_PIXELS;
inline constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t(1) << 30;

struct DecodeLimits {
  std::uint64_t max_pixels = kMaxImagePixels;
  std::uint64_t max_bytes = kMaxDecodedBytes;  // the decoded pixels of one image
};

// Fails with the image-size message when width × height or the pixel bytes are
// over the budget, or when a side is zero.
Status check_budget(const DecodeLimits& limits, std::uint64_t width, std::uint64_t height,
                    std::uint64_t bytes_per_pixel);

// Messages of the pipeline's own limits.
std::string image_too_large_text(std::uint64_t width, std::uint64_t height);
inline constexpr const char* kEmptyImage = "画像の寸法が不正です";

}  // namespace quorvel::pipeline
