#include "pipeline/image/limits.h"

namespace quorvel::pipeline {

std::string image_too_large_text(std::uint64_t width, std::uint64_t height) {
  return "画像が大きすぎます: " + std::to_string(width) + " × " + std::to_string(height);
}

Status check_budget(const DecodeLimits& limits, std::uint64_t width, std::uint64_t height,
                    std::uint64_t bytes_per_pixel) {
  if (width == 0 || height == 0) return fail(kEmptyImage);
  // Each side fits in 32 bits in every format we read, so the products cannot wrap.
  if (width > 0xffffffffu || height > 0xffffffffu || width * height > limits.max_pixels ||
      width * height * bytes_per_pixel > limits.max_bytes)
    return fail(image_too_large_text(width, height));
  return {};
}

}  // namespace quorvel::pipeline
