#include "pipeline/codecs/decode.h"

#include "pipeline/codecs/avif_codec.h"
#include "pipeline/codecs/heif.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/codecs/png_codec.h"
#include "pipeline/codecs/tiff_codec.h"
#include "pipeline/codecs/webp_codec.h"

namespace quorvel::pipeline {

Result<Raster> decode_image(std::string_view bytes, ImageFormat format, const DecodeLimits& limits) {
  switch (format) {
    case ImageFormat::jpeg: return decode_jpeg(bytes, limits);
    case ImageFormat::png: return decode_png(bytes, limits);
    case ImageFormat::webp: return decode_webp(bytes, limits);
    case ImageFormat::tiff: {
      TiffImage image = QV_TRY(decode_tiff_memory(bytes, limits));
      return std::move(image.raster);
    }
    case ImageFormat::avif: {
      AvifImage image = QV_TRY(decode_avif(bytes, limits));
      return std::move(image.raster);
    }
    case ImageFormat::heif: {
      HeifImage image = QV_TRY(decode_heif(bytes, limits));
      return std::move(image.raster);
    }
  }
  return fail(kUndeterminedFormat);
}

}  // namespace quorvel::pipeline
