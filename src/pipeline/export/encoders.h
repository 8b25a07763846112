#pragma once
// Writing a finished image as a file: the five export kinds, each written to a
// unique hidden temporary file beside the target and renamed over it, so a
// reader never sees half a file, no file of the user's is ever clobbered and a
// failure leaves an existing target as it was.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

enum class ExportFormat : std::uint8_t { jpeg = 0, png = 1, webp = 2, tiff8 = 3, tiff16 = 4 };

// "jpeg", "png", "webp", "tiff8", "tiff16".
std::string_view export_format_name(ExportFormat format);
std::optional<ExportFormat> export_format_from_name(std::string_view name);
// "jpg", "png", "webp", "tif".
std::string_view export_extension(ExportFormat format);

// 0 becomes 1, above 100 becomes 100.
int effective_jpeg_quality(std::uint8_t quality);

// The encoded file in memory: JPEG (8-bit RGB, the library's default
// settings), PNG in the image's own layout or lossless WebP (8-bit only).
Result<std::string> encode_image(const Raster& image, ExportFormat format, std::uint8_t quality);

// encode_image written with fs::atomic_write, or TIFF through `write_tiff`.
Status encode_to_file(const Raster& image, const std::string& target, ExportFormat format, std::uint8_t quality);

// Classic little-endian TIFF: uncompressed RGB strips of about a million
// bytes, 8 or 16 bits per sample, with the profile as tag 34675 when given.
Status write_tiff(const Raster& image, const std::string& target, bool sixteen_bit,
                  const std::optional<std::string>& profile);

}  // namespace quorvel::pipeline
