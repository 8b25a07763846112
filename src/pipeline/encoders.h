#pragma once
// Writing a finished image as a file: the five export kinds, each written to a
// temporary file beside the target and renamed over it, so a reader never sees
// half a file and a failure leaves an existing target as it was.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "pipeline/raster.h"

namespace quorvel::pipeline {

enum class ExportFormat : std::uint8_t { jpeg = 0, png = 1, webp = 2, tiff8 = 3, tiff16 = 4 };

// "jpeg", "png", "webp", "tiff8", "tiff16".
std::string_view export_format_name(ExportFormat format);
std::optional<ExportFormat> export_format_from_name(std::string_view name);
// "jpg", "png", "webp", "tif".
std::string_view export_extension(ExportFormat format);

// 0 becomes 1, above 100 becomes 100.
int effective_jpeg_quality(std::uint8_t quality);

// The target with its extension replaced by `extension` (a name without one
// gets it appended): photo.jpg -> photo.tmp.
std::string with_extension(const std::string& target, std::string_view extension);

// JPEG (8-bit RGB, the library's default settings), PNG in the image's own
// layout, lossless WebP (8-bit only) or TIFF through `write_tiff`.
Status encode_to_file(const Raster& image, const std::string& target, ExportFormat format, std::uint8_t quality);

// Classic little-endian TIFF: uncompressed RGB strips of about a million
// bytes, 8 or 16 bits per sample, with the profile as tag 34675 when given.
Status write_tiff(const Raster& image, const std::string& target, bool sixteen_bit,
                  const std::optional<std::string>& profile);

// 16-bit RGB: alpha dropped, grey expanded, 8-bit samples × 257, floats
// clamped to 0..1 and rounded.
Result<Raster> to_rgb16(const Raster& source);

// Writes `bytes` to a new or truncated file through an 8 KiB buffer, flushed
// and closed; the system's error text on failure (the file may stay).
Status write_whole_file(const std::string& path, std::string_view bytes);

}  // namespace quorvel::pipeline
