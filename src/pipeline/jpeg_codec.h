#pragma once
// JPEG through libjpeg: header reading, full and DCT-scaled decoding, encoding.
// libjpeg's errors (which would otherwise end the process) come back as its own
// message texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "pipeline/limits.h"
#include "pipeline/raster.h"

namespace quorvel::pipeline {

struct JpegHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int components = 0;
};

Result<JpegHeader> read_jpeg_header(std::string_view bytes);

// Decodes at 1/8, 2/8, 4/8 or full scale: the coarsest whose long side still
// reaches `requested`. None for anything that is not a whole, decodable JPEG.
std::optional<Raster> decode_jpeg_scaled(std::string_view bytes, std::uint32_t requested);

// Full size; grey stays grey, everything else becomes 8-bit RGB (CMYK and YCCK
// included).
Result<Raster> decode_jpeg(std::string_view bytes, const DecodeLimits& limits = {});

// 8-bit RGB or grey in; quality 1..100.
Result<std::string> encode_jpeg(const Raster& image, int quality);

struct JpegEncodeOptions {
  bool force_baseline = true;  // limit the quantisation tables to 8-bit values
  bool full_chroma = false;    // 1×1 sampling of every component (4:4:4)
};
Result<std::string> encode_jpeg(const Raster& image, int quality, const JpegEncodeOptions& options);

}  // namespace quorvel::pipeline
