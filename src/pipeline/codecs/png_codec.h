#pragma once
// PNG through libpng: decoding into the file's own layout (palettes and
// transparency expanded, low bit depths widened to 8) and encoding any 8- or
// 16-bit raster in its own layout.

#include <string>
#include <string_view>

#include "core/result.h"
#include "pipeline/image/limits.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

// libpng's soname: opened on the first PNG file, not linked, so the package
// depends on it by name.
inline constexpr const char* kPngLibrary = "libpng16.so.16";

Result<Raster> decode_png(std::string_view bytes, const DecodeLimits& limits = {});

// 16-bit samples are written big-endian as PNG requires; floats are refused.
// The fast kind (cache files) is the quick writer of png_fast.h, trading size
// for speed; the standard kind uses libpng's default compression and filtering
// (exported files).
enum class PngCompression { fast, standard };
Result<std::string> encode_png(const Raster& image, PngCompression compression = PngCompression::fast);

}  // namespace quorvel::pipeline
