#pragma once
// TIFF through libtiff: the first directory's image in its own layout (8- or
// 16-bit grey or colour with optional alpha, 32-bit float), anything else that
// libtiff can render as 8-bit RGBA, plus its ICC profile.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "pipeline/image/limits.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

struct TiffImage {
  Raster raster;  // rows as stored; the caller reads the EXIF orientation
  std::string icc;  // empty when the file has none
};

struct TiffDirectory {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t samples_per_pixel = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t photometric = 0;
  std::uint16_t sample_format = 1;
  std::string icc;             // tag 34675; empty when absent
};

// libtiff's soname: opened on the first TIFF file, not linked, so the package
// depends on it by name.
inline constexpr const char* kTiffLibrary = "libtiff.so.6";

Result<TiffImage> decode_tiff_file(const std::string& path, const DecodeLimits& limits = {});
Result<TiffImage> decode_tiff_memory(std::string_view bytes, const DecodeLimits& limits = {});
// The first directory's description, without decoding it.
Result<TiffDirectory> read_tiff_directory(std::string_view bytes);

}  // namespace quorvel::pipeline
