#include "pipeline/previews/screen_preview.h"

#include <algorithm>

#include "pipeline/cache/cache_files.h"
#include "container/containers.h"
#include "pipeline/codecs/decode.h"
#include "pipeline/previews/display.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/image/limits.h"
#include "container/exif_orientation.h"
#include "pipeline/render/orientation.h"
#include "pipeline/render/scaler.h"

namespace quorvel::pipeline {

namespace {

constexpr const char* kCacheTag = "screen-preview-v1";
// High enough that, scaled down once more by the web view, a stand-in looks
// like the file itself.
constexpr int kQuality = 90;
// Files that are their own stand-in are decoded only to learn their size or that they decode.
constexpr std::uint64_t kSizeDecodeBytes = std::uint64_t(512) << 20;

Thumbnail shown_as(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint32_t orientation) {
  return swaps_sides(orientation) ? Thumbnail{path, height, width} : Thumbnail{path, width, height};
}

Result<std::string> encode_stand_in(Raster picture, std::uint32_t side, std::uint32_t orientation,
                                    const JpegFile& source) {
  if (std::max(picture.width(), picture.height()) > side) {
    const Size size = fit_within(picture.width(), picture.height(), side);
    picture = QV_TRY(resize_area(picture, size.width, size.height));
  }
  picture = QV_TRY(apply_orientation(std::move(picture), orientation));
  std::string jpeg = QV_TRY(encode_jpeg(picture, kQuality));
  const auto icc = source.icc_profile();
  if (!icc) return jpeg;
  JpegFile file = QV_TRY(JpegFile::parse(jpeg));
  QV_CHECK(file.set_icc_profile(*icc));
  return file.serialize();
}

}  // namespace

Result<Thumbnail> build_screen_preview(const std::string& target, const std::string& display, std::uint32_t side,
                                       bool regenerate) {
  return cached_or_made(target, regenerate, display, [&](const DisplayBytes& read) -> Result<Thumbnail> {
    if (read.format != ImageFormat::jpeg) {
      const Raster whole = QV_TRY(decode_image(read.bytes, read.format, DecodeLimits{kMaxImagePixels, kSizeDecodeBytes}));
      return shown_as(display, whole.width(), whole.height(), read.orientation);
    }
    const JpegHeader header = QV_TRY(read_jpeg_header(read.bytes));
    const JpegFile headers = QV_TRY(JpegFile::parse_headers(read.bytes));
    // CMYK and YCCK JPEGs are shown by the web view as they are.
    if (headers.frame_components() == 4) return shown_as(display, header.width, header.height, read.orientation);
    if (std::max(header.width, header.height) <= side) {
      // The web view draws a file cut short as far as it goes and says nothing: the coarsest
      // decode reads all of it, and a file it refuses answers with the full decoder's text.
      if (!decode_jpeg_scaled(read.bytes, 1))
        QV_CHECK(decode_jpeg(read.bytes, DecodeLimits{kMaxImagePixels, kSizeDecodeBytes}));
      return shown_as(display, header.width, header.height, read.orientation);
    }

    auto scaled = decode_jpeg_scaled(read.bytes, side);
    Raster picture = scaled ? std::move(*scaled) : QV_TRY(decode_jpeg(read.bytes));
    const std::string jpeg = QV_TRY(encode_stand_in(std::move(picture), side, read.orientation, headers));
    QV_CHECK(write_cache_file(target, jpeg));
    const Thumbnail record = shown_as(target, header.width, header.height, read.orientation);
    QV_CHECK(write_thumbnail_record(record));
    return record;
  });
}

Result<Thumbnail> get_screen_preview(const std::string& image_path, std::uint32_t side, bool regenerate,
                                     const shell::CacheConfig& config) {
  const std::string display = QV_TRY(decode_locked(image_path, config, nullptr, true));
  const std::string tag = std::string(kCacheTag) + "-" + std::to_string(side);
  const std::string target = QV_TRY(picture_cache_target(tag, "screen-", "jpg", image_path, display));
  Thumbnail stand_in = QV_TRY(build_screen_preview(target, display, side, regenerate));
  shell::prune_cache_if_due(config);
  return stand_in;
}

}  // namespace quorvel::pipeline
