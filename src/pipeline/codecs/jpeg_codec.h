#pragma once
// JPEG through libjpeg: header reading, full and DCT-scaled decoding, encoding.
// libjpeg's errors (which would otherwise end the process) come back as its own
// message texts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "pipeline/image/limits.h"
#include "pipeline/image/raster.h"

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

// The encoder of encode_jpeg fed one row at a time (8-bit RGB or grey rows,
// top to bottom), for pictures that are never whole in memory. The same rows
// give the same bytes as encode_jpeg.
class JpegRowEncoder {
 public:
  JpegRowEncoder();
  ~JpegRowEncoder();
  Status start(std::uint32_t width, std::uint32_t height, bool rgb, int quality, const JpegEncodeOptions& options);
  Status write_row(const std::uint8_t* row);
  Result<std::string> finish();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The decoder of decode_jpeg handing out 8-bit RGB rows as they come, for
// three-component (colour) JPEGs; the rows are those decode_jpeg gives.
class JpegRowDecoder {
 public:
  JpegRowDecoder();
  ~JpegRowDecoder();
  // `bytes` must outlive the decoder.
  Status open(std::string_view bytes, const DecodeLimits& limits = {});
  std::uint32_t width() const;
  std::uint32_t height() const;
  // The next `rows` rows, width() × 3 bytes each, one after another. They go
  // through the processor's caches wherever they are written.
  Status read_rows(std::uint8_t* rgb, std::uint32_t rows = 1);
  // The same into the decoder's own rows, placed where the decoder writes
  // them directly; valid until the next call.
  Result<const std::uint8_t*> next_rows(std::uint32_t rows);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quorvel::pipeline
